/*
 * Tests the about box, the download-complete notice, and the warning dialogs built from
 * WarningDialog data. It checks texts, fonts, the OK button, sizes in dialog units converted by
 * DluToPixels, and closing by Enter and Escape. Warnings come from the fixture's two entries and
 * from every row of ModelTable, built by MakeWarningDialog, with line labels looked up by the
 * names line0, line1 and so on.
 */
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "device/model.h"
#include "ui/qt_test_main.h"
#include "ui/warning_fixture.h"
#include "ui/small_dialogs.h"

namespace quorvan {
namespace {

// Builds QStrings from UTF-8 bytes for the Hangul and Cyrillic expected texts.
QString U(const char* text) { return QString::fromUtf8(text); }

// Labels with empty text, such as the about box's pixmap-only icon, are skipped so only the
// written texts compare.
QStringList LabelTexts(const QDialog& dialog) {
  QStringList texts;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

// Every dialog here names its OK button "1", so one lookup serves all of them.
QPushButton* Ok(const QDialog& dialog) { return dialog.findChild<QPushButton*>("1"); }

// Enter presses the default OK (accepted), Escape cancels (rejected).
void ExpectClosesOnEnterAndEscape(QDialog& dialog) {
  // open() shows the dialog without blocking, and sendEvent delivers the key at once, so
  // visibility and result can be read right after. The dialog is reopened for the second key.
  for (auto [key, result] : {std::pair{Qt::Key_Return, QDialog::Accepted}, std::pair{Qt::Key_Escape, QDialog::Rejected}}) {
    dialog.open();
    ASSERT_TRUE(dialog.isVisible());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), result);
  }
}

// Beyond texts and sizes, the font must contain Hangul so the OK button's text can show, and each
// label must be wide enough for its text.
TEST(AboutBox, TextsHangulFontAndLayout) {
  CAboutDlg about;
  EXPECT_EQ(about.windowTitle(), "About Quorvan");
  EXPECT_EQ(LabelTexts(about), (QStringList{"Quorvan Version 0.1c", "Copyright (C) Quorvan authors"}));
  ASSERT_NE(Ok(about), nullptr);
  EXPECT_EQ(Ok(about)->text(), U("확인"));
  EXPECT_TRUE(Ok(about)->isDefault());
  // "굴림" stands in with a face that has Hangul.
  EXPECT_TRUE(QFontMetrics(about.font()).inFontUcs4(0xD655));  // 확
  EXPECT_EQ(about.size(), DluToPixels(about.Units(), 235, 49));
  EXPECT_EQ(Ok(about)->geometry(), DluToPixels(about.Units(), 178, 7, 50, 14));
  for (QLabel* label : about.findChildren<QLabel*>()) {
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
  }
  QLabel* icon = about.findChild<QLabel*>("icon");
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->pixmap().isNull());
  ExpectClosesOnEnterAndEscape(about);
}

TEST(DownloadCompleteNotice, TextsInLargeTimesNewRoman) {
  CNameDlg notice;
  EXPECT_EQ(notice.windowTitle(), "STATUS");
  EXPECT_EQ(LabelTexts(notice), QStringList{U("Загрузка OK!!!")});
  EXPECT_EQ(Ok(notice)->text(), "OK");
  EXPECT_EQ(notice.font().pixelSize(), 37);  // 28 pt at 96 dpi
  // The requested Times New Roman face is expected to resolve to Liberation Serif here.
  EXPECT_EQ(QFontInfo(notice.font()).family(), "Liberation Serif");
  EXPECT_EQ(notice.size(), DluToPixels(notice.Units(), 54, 20));
  EXPECT_EQ(Ok(notice)->geometry(), DluToPixels(notice.Units(), 16, 11, 22, 7));
  ExpectClosesOnEnterAndEscape(notice);
}

// The fixture's two warnings differ in font size (16 and 29 px) and in line alignment. Each window
// must be at least its template size in dialog units.
TEST(WarningDialogs, CaptionLinesAlignmentAndFontFromTheData) {
  struct Case {
    const WarningDialog& data;
    int pixel_size;
    Qt::Alignment horizontal;
  };
  for (const Case& c : {Case{quorvan::testing::kCheckK310, 16, Qt::AlignHCenter},
                        Case{quorvan::testing::kDifferentN30Vex, 29, Qt::AlignLeft}}) {
    SCOPED_TRACE(std::string(c.data.class_name));
    std::unique_ptr<CWarningDlg> dialog = MakeWarningDialog(c.data);
    EXPECT_EQ(dialog->objectName(), QString::fromUtf8(c.data.class_name.data(), c.data.class_name.size()));
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.data.caption.data(), c.data.caption.size()));
    EXPECT_EQ(dialog->font().pixelSize(), c.pixel_size);
    const QSize template_size = DluToPixels(dialog->Units(), c.data.width, c.data.height);
    EXPECT_GE(dialog->width(), template_size.width());
    EXPECT_GE(dialog->height(), template_size.height());

    // Bottom edge of the previous line label, so each line must sit below the one before it and OK
    // below them all.
    int bottom = 0;
    for (size_t i = 0; i < c.data.lines.size(); ++i) {
      QLabel* line = dialog->findChild<QLabel*>(QString("line%1").arg(i));
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->text().toStdString(), c.data.lines[i]);
      EXPECT_EQ(line->alignment() & Qt::AlignHorizontal_Mask, c.horizontal);
      EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text()));  // nothing cut off
      EXPECT_GT(line->y(), bottom - 1);
      bottom = line->geometry().bottom();
    }
    QPushButton* ok = Ok(*dialog);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_GT(ok->y(), bottom);
    // OK must lie wholly inside the dialog.
    EXPECT_LE(ok->geometry().bottom(), dialog->height());
    ExpectClosesOnEnterAndEscape(*dialog);
  }
}

// Every model's two warnings, as the window shows them: the row's caption
// and lines, each line whole in the font its row asks for.
TEST(WarningDialogs, EveryModelsWarningsShowTheirLinesWhole) {
  // Both warnings of every model row. The probe for one label past the last line at 473 shows no
  // extra label is made.
  for (const ModelRow& row : ModelTable()) {
    for (const WarningDialog* warning : {&row.check, &row.mismatch}) {
      SCOPED_TRACE(std::string(warning->class_name));
      std::unique_ptr<CWarningDlg> dialog = MakeWarningDialog(*warning);
      EXPECT_EQ(dialog->objectName(), Utf8(warning->class_name));
      EXPECT_EQ(dialog->windowTitle(), Utf8(warning->caption));
      QStringList shown;
      for (size_t i = 0; i < warning->lines.size(); ++i) {
        QLabel* line = dialog->findChild<QLabel*>(QString("line%1").arg(i));
        ASSERT_NE(line, nullptr);
        shown << line->text();
        EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text())) << line->text().toStdString();
      }
      QStringList expected;
      for (std::string_view text : warning->lines) expected << Utf8(text);
      EXPECT_EQ(shown, expected);
      EXPECT_EQ(dialog->findChild<QLabel*>(QString("line%1").arg(warning->lines.size())), nullptr);
    }
  }
}

// The object names come from the data's class_name, as for dialogs made by MakeWarningDialog.
TEST(WarningDialogs, ClassNamesNameTheOneGenericDialog) {
  CCheckK310 check(quorvan::testing::kCheckK310);
  CDifferentN30Vex different(quorvan::testing::kDifferentN30Vex);
  EXPECT_EQ(check.objectName(), "CCheckK310");
  EXPECT_EQ(different.objectName(), "CDifferentN30Vex");
}

}  // namespace
}  // namespace quorvan
