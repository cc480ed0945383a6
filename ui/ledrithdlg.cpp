#include "ui/ledrithdlg.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

#include "device/identity.h"
#include "device/settings.h"
#include "platform/system.h"
#include "ui/gradientprogressctrl.h"
#include "ui/group_box.h"
#include "ui/ledrithdlg_layout.h"
#include "ui/messages.h"
#include "ui/resources.h"
#include "ui/small_dialogs.h"
#include "ui/status_log.h"

namespace quorvan {

IconOrigin MinimisedIconOrigin(int client_width, int client_height, int icon_width, int icon_height) {
  return IconOrigin{(client_width - icon_width + 1) / 2, (client_height - icon_height + 1) / 2};
}

QString WrapToWidth(const QString& text, const QFontMetrics& metrics, int max_width) {
  const QStringList words = text.split(' ');
  QStringList lines;
  QString line;
  for (const QString& word : words) {
    const QString candidate = line.isEmpty() ? word : line + ' ' + word;
    if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > max_width) {
      lines << line;
      line = word;  // a single word wider than the limit keeps its own line
    } else {
      line = candidate;
    }
  }
  lines << line;
  return lines.join('\n');
}

CLedrithDlg::CLedrithDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      app_icon_(ApplicationIcon()),
      close_action_([this] { platform::ThisSystem().StartSoundTool(controller_->UpdateFolder()); }),
      bridge_(new CGuiThreadBridge(this)),
      controller_(std::make_unique<DetectorController>(platform::ThisSystem().MakeSerialPort())) {
  setObjectName("CLedrithDlg");
  setWindowTitle(Utf8(ui_messages::kMainDialogCaption));
  const QFont font = TimesNewRoman(kMainDialogFontPoints);
  setFont(font);
  units_ = BaseUnitsOf(font);
  setFixedSize(DluToPixels(units_, kMainDialogWidthDu, kMainDialogHeightDu));
  BuildControls();
  setContextMenuPolicy(Qt::ActionsContextMenu);
  // On the job's worker, or wherever a transfer was ended.
  controller_->SetOnTransferEnded([this] { bridge_->Post([this] { CloseRefusal(); }); });
}

CLedrithDlg::~CLedrithDlg() {
  controller_->EndSession();
  // The monitor or a worker may be waiting for this thread right now; let
  // them go before waiting for them.
  StopServingOtherThreads();
  // Closing the port ends a running job's waits at once (the window closes
  // only after the job, but it may be destroyed without closing), so the
  // join is short.
  controller_.reset();
}

void CLedrithDlg::SetDetectorLink(SessionLink link, System* history) {
  if (controller_->HasSessionLink()) return;
  // Queued on the GUI thread from any thread, and dropped once the
  // controller is gone (the window lets go of it first).
  controller_->SetSessionLink(std::move(link),
                              [this](std::function<void()> call) {
                                QMetaObject::invokeMethod(
                                    this,
                                    [this, call = std::move(call)] {
                                      if (controller_) call();
                                    },
                                    Qt::QueuedConnection);
                              },
                              history);
  connect(this, &CLedrithDlg::DownloadClicked, this, &CLedrithDlg::StartDownload);
  connect(this, &CLedrithDlg::ListActivated, this,
          [this](int list_id, int pos) { controller_->SelectSetting(list_id, pos); });
  connect(this, &CLedrithDlg::SettingsCheckClicked, this,
          [this](bool ticked) { controller_->SetApplySettings(*this, ticked); });
}

void CLedrithDlg::setVisible(bool visible) {
  // The original's dialog initialisation: once, after the window exists and
  // before it is first shown. Its modal warnings run from here.
  if (visible && controller_->HasSessionLink() && !controller_->Opened()) RunOpening();
  QDialog::setVisible(visible);
}

void CLedrithDlg::RunOpening() {
  AddAboutEntry(ui_messages::kAboutEntryText);
  SetupProgressBar(ProgressBarSetup{});
  PrepareWindow();
  controller_->OpenSession(*this, this);
}

void CLedrithDlg::StartDownload() {
  // A detector that did not answer is written to only when the user says it
  // is one whose last update stopped halfway; otherwise the click does nothing.
  if (!controller_->AskToRecover(*this)) return;
  // One download per run; the button stays disabled after it.
  controller_->StartDownload(*this, UpdateJobOptions{controller_->UpdateFolder(), {}},
                             [this](const JobResult&) {
                               // After everything the job drew.
                               bridge_->Post([this] { emit DownloadFinished(); });
                             });
}

void CLedrithDlg::BuildControls() {
  for (const ControlTemplate& t : MainDialogControls()) {
    const QRect geometry = DluToPixels(units_, t.x, t.y, t.w, t.h);
    const QString text = Utf8(t.text);
    QWidget* widget = nullptr;
    switch (t.kind) {
      case ControlKind::GroupBox:
        widget = new CGroupBox(text, this);
        break;
      case ControlKind::Picture: {
        auto* picture = new QLabel(this);
        picture->setFrameStyle(QFrame::Box | QFrame::Plain);
        picture->setAlignment(Qt::AlignCenter);
        EnsureResources();
        picture->setPixmap(QPixmap(":/product.png"));
        picture->setObjectName("picture");
        widget = picture;
        break;
      }
      case ControlKind::Label: {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
      }
      case ControlKind::InfoBox:
      case ControlKind::StatusLog: {
        auto* list = new QListWidget(this);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setTextElideMode(Qt::ElideNone);  // clipped, as a list box does
        list->setFocusPolicy(Qt::StrongFocus);
        if (t.kind == ControlKind::StatusLog) {
          // Its lines wrap, so they differ in height.
          list->setItemDelegate(new CLogLineDelegate(list));
          status_log_ = list;
        } else {
          list->setUniformItemSizes(true);
        }
        widget = list;
        break;
      }
      case ControlKind::CheckBox: {
        settings_check_ = new QCheckBox(text, this);
        settings_check_->setFocusPolicy(Qt::ClickFocus);
        connect(settings_check_, &QCheckBox::clicked, this, &CLedrithDlg::SettingsCheckClicked);
        widget = settings_check_;
        break;
      }
      case ControlKind::ProgressBar:
        progress_ = new CGradientProgressCtrl(this);
        progress_->setFocusPolicy(Qt::NoFocus);
        widget = progress_;
        break;
      case ControlKind::PushButton:
        download_ = new QPushButton(text, this);
        // Enter on the focused button presses it, as a dialog's button does.
        download_->setAutoDefault(true);
        connect(download_, &QPushButton::clicked, this, &CLedrithDlg::DownloadClicked);
        widget = download_;
        break;
      case ControlKind::List: {
        auto* list = new QComboBox(this);
        list->setEditable(true);
        list->setInsertPolicy(QComboBox::NoInsert);
        list->setFocusPolicy(Qt::StrongFocus);
        const int id = t.id;
        connect(list, &QComboBox::activated, this, [this, id](int pos) { emit ListActivated(id, pos); });
        dropped_height_px_[t.id] = geometry.height();
        widget = list;
        break;
      }
    }
    if (t.kind == ControlKind::List) {
      // The template's height is the list's height when dropped down; closed,
      // it is as high as its edit field.
      widget->setGeometry(geometry.x(), geometry.y(), geometry.width(), widget->sizeHint().height());
    } else {
      widget->setGeometry(geometry);
    }
    if (t.id != kNoId) {
      widget->setObjectName(QString::number(t.id));
      controls_[t.id] = widget;
    }
  }
  QWidget* previous = nullptr;
  for (int id : MainDialogTabOrder()) {
    QWidget* widget = controls_.at(id);
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
  status_log_->setFocus();
}

QWidget* CLedrithDlg::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QComboBox* CLedrithDlg::List(int id) const { return qobject_cast<QComboBox*>(Control(id)); }

QListWidget* CLedrithDlg::InfoBox(int id) const {
  if (id < kIdInfoModel || id > kIdInfoLoader) return nullptr;
  return qobject_cast<QListWidget*>(Control(id));
}

void CLedrithDlg::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CLedrithDlg::AddAboutEntry(std::string_view text_view) {
  bridge_->Post([this, text = std::string(text_view)] {
    if (text.empty()) return;
    // Qt gives no system menu here; the entry goes in the window's context
    // menu, with the separator that leads it in a system menu.
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    about_action_ = new QAction(Utf8(text), this);
    about_action_->setObjectName("about");
    connect(about_action_, &QAction::triggered, this, &CLedrithDlg::ShowAbout);
    addAction(about_action_);
  });
}

void CLedrithDlg::SetupProgressBar(const ProgressBarSetup& setup) {
  bridge_->Post([this, setup] {
    progress_->SetBarRange(setup.lower, setup.upper);
    progress_->SetBarPos(setup.pos);
    progress_->ShowPercent(setup.show_percent ? 1 : 0);
    progress_->SetStartColour(setup.start_colour);
    progress_->SetEndColour(setup.end_colour);
    progress_->SetPercentColour(setup.percent_colour);
  });
}

void CLedrithDlg::PrepareWindow() {
  bridge_->Post([this] {
    setWindowIcon(app_icon_);
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);  // hides a shown window
    move(0, 0);
    if (visible) show();
    raise();
    activateWindow();
  });
}

// A list shows a passing line as any other: the line that replaces it
// takes it out when its time comes.
void CLedrithDlg::ShowStatus(const StatusLine& line) {
  bridge_->Post([this, text = Utf8(line.text), replaces = line.replaces] {
    if (replaces && status_log_->count() > 0) delete status_log_->takeItem(status_log_->count() - 1);
    status_log_->addItem(text);
    // Keep the newest line in view; the update's progress lines come last.
    status_log_->scrollToBottom();
  });
}

void CLedrithDlg::DeleteLastLog() {
  bridge_->Post([this] {
    if (status_log_->count() > 0) delete status_log_->takeItem(status_log_->count() - 1);
  });
}

void CLedrithDlg::ClearLog() {
  bridge_->Post([this] { status_log_->clear(); });
}

void CLedrithDlg::ShowIdentity(const IdentityTexts& identity) {
  bridge_->Post([this, texts = QStringList{Utf8(identity.model), Utf8(identity.firmware), Utf8(identity.database),
                                           Utf8(identity.loader)}] {
    for (int i = 0; i < 4; ++i) InfoBox(kIdInfoModel + i)->insertItem(0, texts[i]);
  });
}

void CLedrithDlg::ClearInfoBoxes() {
  bridge_->Post([this] {
    for (int id = kIdInfoModel; id <= kIdInfoLoader; ++id) InfoBox(id)->clear();
  });
}

void CLedrithDlg::DisableInfoBoxes() {
  bridge_->Post([this] {
    for (int id = kIdInfoModel; id <= kIdInfoLoader; ++id) InfoBox(id)->setEnabled(false);
  });
}

void CLedrithDlg::SetProgress(int32_t pos) {
  bridge_->Post([this, pos] { progress_->SetBarPos(pos); });
}

void CLedrithDlg::RepaintProgress() {
  bridge_->Post([this] { progress_->update(); });
}

void CLedrithDlg::DisableDownloadButton() {
  bridge_->Post([this] { download_->setEnabled(false); });
}

void CLedrithDlg::FillList(int list_id, const std::vector<std::string>& items) {
  bridge_->Post([this, list_id, items] {
    QComboBox* list = List(list_id);
    if (list == nullptr) return;
    const QSignalBlocker quiet(list);
    list->clear();
    for (const std::string& item : items) list->addItem(Utf8(item));
    // As many rows as the template's dropped-down height holds.
    const int row = std::max(1, list->view()->sizeHintForRow(0));
    list->setMaxVisibleItems(std::max(1, (dropped_height_px_[list_id] - list->height()) / row));
  });
}

void CLedrithDlg::SelectListItem(int list_id, int pos) {
  bridge_->Post([this, list_id, pos] {
    QComboBox* list = List(list_id);
    if (list == nullptr) return;
    const QSignalBlocker quiet(list);
    list->setCurrentIndex(pos >= 0 && pos < list->count() ? pos : -1);
  });
}

void CLedrithDlg::EnableList(int list_id, bool enabled) {
  bridge_->Post([this, list_id, enabled] {
    if (QComboBox* list = List(list_id)) list->setEnabled(enabled);
  });
}

void CLedrithDlg::SetTooltip(int control_id, std::string_view tip) {
  bridge_->Post([this, control_id, text = Utf8(tip)] {
    QWidget* widget = Control(control_id);
    if (widget == nullptr) return;
    widget->setToolTip(WrapToWidth(text, QFontMetrics(QToolTip::font()), kTooltipMaxWidthPx));
  });
}

void CLedrithDlg::ShowMessageBox(std::string_view text, std::string_view caption, bool owned) {
  bridge_->Call([&] {
    QMessageBox box(QMessageBox::NoIcon, Utf8(caption), Utf8(text), QMessageBox::Ok, owned ? this : nullptr);
    // The main window stays on top; a box it does not own must too, or it
    // could open behind the window it blocks, out of the user's reach.
    if (!owned) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
  });
}

bool CLedrithDlg::AskYesNo(std::string_view text, std::string_view caption) {
  bool yes = false;
  bridge_->Call([&] {
    QMessageBox box(QMessageBox::Warning, Utf8(caption), Utf8(text), QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName("question");
    box.setDefaultButton(QMessageBox::No);
    yes = box.exec() == QMessageBox::Yes;
  });
  return yes;
}

void CLedrithDlg::ShowWarning(const ModelWarning& which) {
  const WarningDialog* dialog = DialogFor(which);
  if (dialog == nullptr) return;
  bridge_->Call([&] {
    CWarningDlg warning(*dialog, this);
    warning.exec();
  });
}

void CLedrithDlg::ShowDownloadComplete() {
  bridge_->Call([&] {
    CloseRefusal();  // every byte is out: there is nothing left to wait for
    CNameDlg notice(this);
    notice.exec();
  });
}

void CLedrithDlg::OnCommText(std::span<const uint8_t> text) {
  bridge_->Call([&] { controller_->KeepReceivedText(text); });
}

QString CLedrithDlg::ReceivedText() const {
  const std::string& text = controller_->ReceivedText();
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

void CLedrithDlg::OnCommLost(const Error& error) {
  bridge_->Post([this, text = QString::fromStdString(error.Message())] {
    status_log_->addItem(text);
  });
}

void CLedrithDlg::CloseRefusal() {
  if (close_refused_) close_refused_->close();
}

void CLedrithDlg::done(int result) {
  if (controller_->TransferRunning()) {
    // Closing mid-write can leave the detector without a working firmware.
    if (close_refused_) {  // asked again: the same box, not one more
      close_refused_->raise();
      close_refused_->activateWindow();
      return;
    }
    close_refused_ = new QMessageBox(QMessageBox::Warning, Utf8(kCloseRefusedCaption), Utf8(kCloseRefusedText),
                                     QMessageBox::Ok, this);
    close_refused_->setObjectName("closeRefused");
    close_refused_->setAttribute(Qt::WA_DeleteOnClose);
    close_refused_->open();
    return;
  }
  QDialog::done(result);
  if (!ended_) {
    ended_ = true;
    controller_->EndSession();
    if (close_action_) close_action_();
  }
}

void CLedrithDlg::keyPressEvent(QKeyEvent* event) {
  const bool plain = event->modifiers() == Qt::NoModifier ||
                     (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // No push button has the focus (a focused one takes Enter itself): Enter
    // is the dialog's OK.
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CLedrithDlg::paintEvent(QPaintEvent* event) {
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  const int icon = style()->pixelMetric(QStyle::PM_LargeIconSize);
  const IconOrigin at = MinimisedIconOrigin(width(), height(), icon, icon);
  app_icon_.paint(&painter, QRect(at.x, at.y, icon, icon));
}

}  // namespace quorvan
