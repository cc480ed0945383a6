#pragma once
// The short modal dialogs: the About box (template 100), the download-complete
// notice (template 160) and the model warnings (templates 164 to 173). Each
// closes on OK, Enter, Escape or the close box and does nothing else.

#include <QDialog>
#include <QIcon>
#include <memory>
#include <string_view>

#include "device/warnings.h"
#include "ui/dialog_units.h"

class QLabel;
class QPushButton;

namespace quorvan {

// The application icon (resource 153), in all its sizes.
QIcon ApplicationIcon();

// Common frame: caption, system menu, close box, fixed size, modal.
class CSmallDialog : public QDialog {
  Q_OBJECT
 public:
  CSmallDialog(QWidget* parent, std::string_view caption, const QFont& font);
  const DialogBaseUnits& Units() const { return units_; }

 protected:
  QLabel* AddLabel(std::string_view text, const QRect& geometry, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);
  // The default push button, id 1.
  QPushButton* AddOkButton(std::string_view text, const QRect& geometry);

  DialogBaseUnits units_;
};

class CAboutDlg : public CSmallDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

class CNameDlg : public CSmallDialog {
  Q_OBJECT
 public:
  explicit CNameDlg(QWidget* parent = nullptr);
};

// One class for all ten warnings: the data says caption, size, font size,
// alignment and lines. The object name is the warning's class name.
class CWarningDlg : public CSmallDialog {
  Q_OBJECT
 public:
  explicit CWarningDlg(const WarningDialog& dialog, QWidget* parent = nullptr);
  const WarningDialog& Dialog() const { return dialog_; }

 private:
  const WarningDialog& dialog_;
};

// The warning dialogs by their class names; each shows the WarningDialog it is
// made with.
using CCheckK310 = CWarningDlg;
using CCheckK410 = CWarningDlg;
using CCheckK510 = CWarningDlg;
using CCheckN30Vex = CWarningDlg;
using CCheckN40Vex = CWarningDlg;
using CDifferentK310 = CWarningDlg;
using CDifferentK410 = CWarningDlg;
using CDifferentK510 = CWarningDlg;
using CDifferentN30Vex = CWarningDlg;
using CDifferentN40Vex = CWarningDlg;

std::unique_ptr<CWarningDlg> MakeWarningDialog(const WarningDialog& dialog, QWidget* parent = nullptr);

// UTF-8 text to QString.
inline QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace quorvan
