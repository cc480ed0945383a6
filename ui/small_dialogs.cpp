/*
 * Builds the program's small modal Qt dialogs from layouts given in dialog units. CSmallDialog
 * sets the caption, font and modality, and it derives base units from that font. The About and
 * name dialogs then place an icon, labels and an OK button at fixed rectangles. CWarningDlg sizes
 * itself from a WarningDialog record and grows past its template where the measured text or button
 * would not fit. Every OK button is the default button and accepts the dialog. ApplicationIcon
 * registers the embedded resources before it reads the icon images.
 */
#include "ui/small_dialogs.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "ui/messages.h"
#include "ui/resources.h"

namespace quorvan {

namespace {

// Margins of the warning dialogs, whose templates give only the client size:
// the usual 7 units around, and the standard 50 x 14 OK button.
constexpr int kMarginDu = 7;
// Vertical dialog units between the last text line and the OK button; it is used only in the
// warning dialog's minimum height.
constexpr int kLineGapDu = 4;
constexpr int kButtonWidthDu = 50;
constexpr int kButtonHeightDu = 14;

// "굴림" is rarely installed outside Korean Windows; these carry Hangul too.
const QStringList kGulimFamilies = {"Gulim", "굴림", "NanumGothic", "NanumBarunGothic", "UnDotum"};

}  // namespace

// EnsureResources must run first, or the ":/" paths find nothing; its static local makes the
// registration happen only once however often this is called. Each of the 16, 32 and 48 pixel
// images is added under its own size, so the icon can hand out the closest one.
QIcon ApplicationIcon() {
  EnsureResources();
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addFile(QString(":/quorvan-%1.png").arg(size), QSize(size, size));
  return icon;
}

// units_ is derived after setFont, from the same font, so that the subclasses' constructor bodies
// can lay out their controls with it.
CSmallDialog::CSmallDialog(QWidget* parent, std::string_view caption, const QFont& font)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle(Utf8(caption));
  setFont(font);
  setModal(true);
  units_ = BaseUnitsOf(font);
}

// PlainText makes a label show its text literally, even when it looks like rich text.
QLabel* CSmallDialog::AddLabel(std::string_view text, const QRect& geometry, Qt::Alignment alignment) {
  auto* label = new QLabel(Utf8(text), this);
  label->setGeometry(geometry);
  label->setAlignment(alignment);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Clicking, and Enter through setDefault, both end the dialog through accept.
QPushButton* CSmallDialog::AddOkButton(std::string_view text, const QRect& geometry) {
  auto* button = new QPushButton(Utf8(text), this);
  button->setObjectName("1");
  button->setGeometry(geometry);
  button->setDefault(true);
  connect(button, &QPushButton::clicked, this, &QDialog::accept);
  return button;
}

// Every rectangle is converted from dialog units through units_, so the layout scales with the
// font's base units.
CAboutDlg::CAboutDlg(QWidget* parent) : CSmallDialog(parent, ui_messages::kAboutCaption, DialogFont(kGulimFamilies, 9)) {
  setObjectName("CAboutDlg");
  setFixedSize(DluToPixels(units_, 235, 49));
  auto* icon = new QLabel(this);
  icon->setObjectName("icon");
  icon->setGeometry(DluToPixels(units_, 11, 14, 20, 20));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  icon->setPixmap(ApplicationIcon().pixmap(32, 32));
  AddLabel(ui_messages::kAboutVersion, DluToPixels(units_, 40, 14, 119, 8));
  AddLabel(ui_messages::kAboutMaker, DluToPixels(units_, 40, 25, 119, 8));
  AddOkButton(ui_messages::kAboutOk, DluToPixels(units_, 178, 7, 50, 14));
}

CNameDlg::CNameDlg(QWidget* parent) : CSmallDialog(parent, ui_messages::kNameCaption, TimesNewRoman(28)) {
  setObjectName("CNameDlg");
  setFixedSize(DluToPixels(units_, 54, 20));
  AddOkButton(ui_messages::kOkText, DluToPixels(units_, 16, 11, 22, 7));
  AddLabel(ui_messages::kNameText, DluToPixels(units_, 4, 0, 50, 9));
}

// Sizes are converted from dialog units as in dialog templates: a quarter of the base width per
// unit across and an eighth of the base height down. For example, with base units 8 by 16, the
// margins come to 14 by 14 pixels, the gap to 8 pixels and the button to 100 by 28 pixels.
CWarningDlg::CWarningDlg(const WarningDialog& dialog, QWidget* parent)
    : CSmallDialog(parent, dialog.caption, TimesNewRoman(dialog.font_points)), dialog_(dialog) {
  setObjectName(Utf8(dialog.class_name));
  const QFontMetrics metrics(font());
  const int margin_x = MulDiv(kMarginDu, units_.cx, 4);
  const int margin_y = MulDiv(kMarginDu, units_.cy, 8);
  const int gap = MulDiv(kLineGapDu, units_.cy, 8);
  const QSize button = DluToPixels(units_, kButtonWidthDu, kButtonHeightDu);
  const int line_height = metrics.height();

  // The template's size, widened or heightened only where a line would not
  // fit in this platform's font.
  int text_width = 0;
  // The widest line is measured in the dialog's own font, because a template's width may not hold
  // it in the font this platform supplies.
  for (std::string_view line : dialog.lines) text_width = std::max(text_width, metrics.horizontalAdvance(Utf8(line)));
  const QSize template_size = DluToPixels(units_, dialog.width, dialog.height);
  const int lines = static_cast<int>(dialog.lines.size());
  // The width is the largest of the template width, the widest line plus both margins, and the
  // button plus both margins. For example, a template 200 pixels wide with a line of 230 pixels
  // and 14-pixel margins gives 258.
  const int width = std::max({template_size.width(), text_width + 2 * margin_x, button.width() + 2 * margin_x});
  // For example, three 16-pixel lines with the numbers above need 14 + 48 + 8 + 28 + 14 = 112
  // pixels; the template's height wins only if it is larger.
  const int height = std::max(template_size.height(), margin_y + lines * line_height + gap + button.height() + margin_y);
  setFixedSize(width, height);

  const Qt::Alignment alignment = (dialog.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
  int y = margin_y;
  int index = 0;
  for (std::string_view line : dialog.lines) {
    // Each label spans the full inner width, so centring within it centres the line in the dialog.
    QLabel* label = AddLabel(line, QRect(margin_x, y, width - 2 * margin_x, line_height), alignment);
    label->setObjectName(QString("line%1").arg(index++));
    y += line_height;
  }
  // The button is centred horizontally and rests one margin above the bottom, whatever the number
  // of lines.
  AddOkButton(ui_messages::kOkText, QRect((width - button.width()) / 2, height - margin_y - button.height(), button.width(),
                             button.height()));
}

std::unique_ptr<CWarningDlg> MakeWarningDialog(const WarningDialog& dialog, QWidget* parent) {
  return std::make_unique<CWarningDlg>(dialog, parent);
}

}  // namespace quorvan
