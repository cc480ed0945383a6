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
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "comm/clock.h"
#include "device/session.h"
#include "device/settings.h"
#include "platform/system.h"
#include "ui/gradientprogressctrl.h"
#include "ui/group_box.h"
#include "ui/ledrithdlg_layout.h"
#include "ui/resources.h"
#include "ui/small_dialogs.h"
#include "ui/status_log.h"

namespace quorvan {

IconOrigin MinimisedIconOrigin(int client_width, int client_height, int icon_width, int icon_height) {
  return IconOrigin{(client_width - icon_width + 1) / 2, (client_height - icon_height + 1) / 2};
}

QString ReceivedChunkText(std::span<const uint8_t> text) {
  const size_t limit = std::min(text.size(), kReceivedChunkChars);
  const auto end = std::find(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(limit), uint8_t{0});
  return QString::fromLatin1(reinterpret_cast<const char*>(text.data()), end - text.begin());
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

// A blocking queued call that the GUI thread can cancel: when it is about to
// wait for the calling thread itself, it releases the caller instead of
// serving it, and neither waits for the other. `work` runs on the GUI thread
// or not at all; it may use the caller's arguments, which live until the
// caller returns: a released call's work never starts, and the GUI thread
// releases calls only between events, when no work of theirs is running, or
// from inside a modal window's loop, after the window has taken its texts.
template <typename F>
void CLedrithDlg::OnGuiThread(F work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  auto call = std::make_shared<HandOver>();
  {
    std::lock_guard lock(hand_over_mutex_);
    if (!serving_other_threads_) return;
    waiting_.insert(call);
  }
  QMetaObject::invokeMethod(
      this,
      [this, call, work = std::move(work)]() mutable {
        {
          std::lock_guard lock(hand_over_mutex_);
          if (call->released) return;
        }
        DrainDrawing();  // what the caller drew before comes first
        work();
        std::lock_guard lock(hand_over_mutex_);
        call->done = true;
        waiting_.erase(call);
        hand_over_changed_.notify_all();
      },
      Qt::QueuedConnection);
  // Unbounded on purpose: a modal window holds its caller until the user
  // closes it. StopServingOtherThreads() ends the wait when the GUI thread
  // needs the caller to finish.
  std::unique_lock lock(hand_over_mutex_);
  hand_over_changed_.wait(lock, [&] { return call->done || call->released; });
}

template <typename F>
void CLedrithDlg::PostToGuiThread(F work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  {
    std::lock_guard lock(hand_over_mutex_);
    if (!serving_other_threads_) return;
    drawing_.emplace_back(std::move(work));
    if (drain_posted_) return;
    drain_posted_ = true;
  }
  QMetaObject::invokeMethod(this, &CLedrithDlg::ScheduleDrain, Qt::QueuedConnection);
}

void CLedrithDlg::ScheduleDrain() {
  const qint64 wait_ms = kDrawingBatchMs.count() - since_drain_.elapsed();
  if (wait_ms <= 0) {
    DrainDrawing();
  } else if (!drain_timer_->isActive()) {
    drain_timer_->start(static_cast<int>(wait_ms));
  }
}

void CLedrithDlg::DrainDrawing() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(hand_over_mutex_);
    batch.swap(drawing_);
    drain_posted_ = false;
  }
  if (batch.empty()) return;
  for (const std::function<void()>& work : batch) work();
  since_drain_.restart();
}

void CLedrithDlg::StopServingOtherThreads() {
  std::lock_guard lock(hand_over_mutex_);
  serving_other_threads_ = false;
  drawing_.clear();
  for (const std::shared_ptr<HandOver>& call : waiting_) call->released = true;
  waiting_.clear();
  hand_over_changed_.notify_all();
}

size_t CLedrithDlg::WaitingCalls() const {
  std::lock_guard lock(hand_over_mutex_);
  return waiting_.size();
}

CLedrithDlg::CLedrithDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      app_icon_(ApplicationIcon()),
      close_action_([] { platform::ThisSystem().StartSoundTool(); }),
      comm_(std::make_unique<CComm>(platform::ThisSystem().MakeSerialPort(), ports_)),
      session_(std::make_unique<DetectorSession>(*comm_, ports_)) {
  setObjectName("CLedrithDlg");
  setWindowTitle(Utf8(kMainDialogCaption));
  const QFont font = TimesNewRoman(kMainDialogFontPoints);
  setFont(font);
  units_ = BaseUnitsOf(font);
  setFixedSize(DluToPixels(units_, kMainDialogWidthDu, kMainDialogHeightDu));
  BuildControls();
  setContextMenuPolicy(Qt::ActionsContextMenu);
  drain_timer_ = new QTimer(this);
  drain_timer_->setSingleShot(true);
  connect(drain_timer_, &QTimer::timeout, this, &CLedrithDlg::DrainDrawing);
  since_drain_.start();
}

CLedrithDlg::~CLedrithDlg() {
  // The monitor or a worker may be waiting for this thread right now; let
  // them go before waiting for them.
  StopServingOtherThreads();
  // Closing the port ends a running job's waits at once (the window closes
  // only after the job, but it may be destroyed without closing), so the join
  // below is short.
  comm_->Shutdown();
  job_.reset();
  session_.reset();
  comm_.reset();
}

void CLedrithDlg::SetDetectorLink(DetectorLinkSetup setup) {
  const bool first = !link_.has_value();
  link_ = std::move(setup);
  if (!first) return;
  connect(this, &CLedrithDlg::DownloadClicked, this, &CLedrithDlg::StartDownload);
  connect(this, &CLedrithDlg::ListActivated, this,
          [this](int list_id, int pos) { OnSettingSelected(*session_, list_id, pos); });
  connect(this, &CLedrithDlg::SettingsCheckClicked, this,
          [this](bool ticked) { OnSettingsCheckClicked(*session_, *this, ticked); });
}

void CLedrithDlg::setVisible(bool visible) {
  // The original's dialog initialisation: once, after the window exists and
  // before it is first shown. Its modal warnings run from here.
  if (visible && link_ && !opened_) {
    opened_ = true;
    RunOpening();
  }
  QDialog::setVisible(visible);
}

void CLedrithDlg::RunOpening() {
  for (const std::string& line : link_->startup_lines) AppendLog(line);
  OpeningOptions options;
  options.find_port = link_->find_port;
  options.owner = this;
  options.clock = link_->clock;
  opening_ = RunOpeningSequence(*session_, *this, options);
  // A port that was there but would not open: say why (the message box only
  // says that it failed).
  if (session_->DetectorPort.load() != 0 && !opening_.port_open) {
    if (Error why = comm_->LinkError()) {
      session_->LogLineAdded();
      AppendLog(why.Message());
    }
  }
}

void CLedrithDlg::StartDownload() {
  if (job_) return;  // one download per run; the button stays disabled after it
  Clock& clock = link_->clock != nullptr ? *link_->clock : SystemClock();
  job_ = std::make_unique<UpdateJob>(*session_, *this, clock, UpdateJobOptions{link_->update_folder, {}});
  job_->SetOnFinished([this](const JobResult& result) {
    // On the job's worker (or here, when it ends before it starts one);
    // after everything the job drew.
    PostToGuiThread([this, result] {
      download_result_ = result;
      SetTransferRunning(false);
      emit DownloadFinished();
    });
  });
  SetTransferRunning(true);
  job_->StartDownload();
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
  PostToGuiThread([this, text = std::string(text_view)] {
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
  PostToGuiThread([this, setup] {
    progress_->SetBarRange(setup.lower, setup.upper);
    progress_->SetBarPos(setup.pos);
    progress_->ShowPercent(setup.show_percent ? 1 : 0);
    progress_->SetStartColour(setup.start_colour);
    progress_->SetEndColour(setup.end_colour);
    progress_->SetPercentColour(setup.percent_colour);
  });
}

void CLedrithDlg::PrepareWindow() {
  PostToGuiThread([this] {
    setWindowIcon(app_icon_);
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);  // hides a shown window
    move(0, 0);
    if (visible) show();
    raise();
    activateWindow();
  });
}

void CLedrithDlg::AppendLog(std::string_view line) {
  PostToGuiThread([this, text = Utf8(line)] {
    status_log_->addItem(text);
    // Keep the newest line in view; the update's progress lines come last.
    status_log_->scrollToBottom();
  });
}

void CLedrithDlg::DeleteLastLog() {
  PostToGuiThread([this] {
    if (status_log_->count() > 0) delete status_log_->takeItem(status_log_->count() - 1);
  });
}

void CLedrithDlg::ClearLog() {
  PostToGuiThread([this] { status_log_->clear(); });
}

void CLedrithDlg::InsertInfo(int box_id, std::string_view line) {
  PostToGuiThread([this, box_id, text = Utf8(line)] {
    if (QListWidget* box = InfoBox(box_id)) box->insertItem(0, text);
  });
}

void CLedrithDlg::DisableInfoBoxes() {
  PostToGuiThread([this] {
    for (int id = kIdInfoModel; id <= kIdInfoLoader; ++id) InfoBox(id)->setEnabled(false);
  });
}

void CLedrithDlg::SetProgress(int32_t pos) {
  PostToGuiThread([this, pos] { progress_->SetBarPos(pos); });
}

void CLedrithDlg::RepaintProgress() {
  PostToGuiThread([this] { progress_->update(); });
}

void CLedrithDlg::DisableDownloadButton() {
  PostToGuiThread([this] { download_->setEnabled(false); });
}

void CLedrithDlg::FillList(int list_id, const std::vector<std::string>& items) {
  PostToGuiThread([this, list_id, items] {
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
  PostToGuiThread([this, list_id, pos] {
    QComboBox* list = List(list_id);
    if (list == nullptr) return;
    const QSignalBlocker quiet(list);
    list->setCurrentIndex(pos >= 0 && pos < list->count() ? pos : -1);
  });
}

void CLedrithDlg::EnableList(int list_id, bool enabled) {
  PostToGuiThread([this, list_id, enabled] {
    if (QComboBox* list = List(list_id)) list->setEnabled(enabled);
  });
}

void CLedrithDlg::SetTooltip(int control_id, std::string_view tip) {
  PostToGuiThread([this, control_id, text = Utf8(tip)] {
    QWidget* widget = Control(control_id);
    if (widget == nullptr) return;
    widget->setToolTip(WrapToWidth(text, QFontMetrics(QToolTip::font()), kTooltipMaxWidthPx));
  });
}

void CLedrithDlg::ShowMessageBox(std::string_view text, std::string_view caption, bool owned) {
  OnGuiThread([&] {
    QMessageBox box(QMessageBox::NoIcon, Utf8(caption), Utf8(text), QMessageBox::Ok, owned ? this : nullptr);
    // The main window stays on top; a box it does not own must too, or it
    // could open behind the window it blocks, out of the user's reach.
    if (!owned) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
  });
}

void CLedrithDlg::ShowWarning(const WarningDialog& dialog) {
  OnGuiThread([&] {
    CWarningDlg warning(dialog, this);
    warning.exec();
  });
}

void CLedrithDlg::ShowDownloadComplete() {
  OnGuiThread([&] {
    CloseRefusal();  // every byte is out: there is nothing left to wait for
    CNameDlg notice(this);
    notice.exec();
  });
}

void CLedrithDlg::OnCommText(std::span<const uint8_t> text) {
  OnGuiThread([&] {
    received_text_ += ReceivedChunkText(text);
    if (received_text_.size() > kReceivedTextKeptChars) {
      received_text_.remove(0, received_text_.size() - kReceivedTextKeptChars);
    }
  });
}

void CLedrithDlg::OnCommLost(const Error& error) {
  if (session_) session_->LogLineAdded();
  PostToGuiThread([this, text = QString::fromStdString(error.Message())] { status_log_->addItem(text); });
}

void CLedrithDlg::SetTransferRunning(bool running) {
  transfer_running_.store(running);
  if (!running) PostToGuiThread([this] { CloseRefusal(); });
}

void CLedrithDlg::CloseRefusal() {
  if (close_refused_) close_refused_->close();
}

void CLedrithDlg::done(int result) {
  if (transfer_running_.load()) {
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
