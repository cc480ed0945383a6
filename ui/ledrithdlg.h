#pragma once
// CLedrithDlg: the main window. It draws what the core asks through View and
// receives the serial monitor's text through CommOwner; it holds no protocol
// logic. User actions leave it as signals for the core's handlers.
//
// The detector side is a DetectorController (app/controller.h), which the
// window owns and only forwards to: once SetDetectorLink() has been called,
// the opening sequence runs when the window is first shown (before it
// appears), and the download button, the settings lists and the check box go
// to the controller. Without it the window is only the widgets (the widget
// tests use it so). While the controller says a transfer runs, the window
// refuses to close.
//
// Threads: View and CommOwner calls may come from any thread; other threads'
// calls reach the widgets through a CGuiThreadBridge (ui/gui_thread_bridge.h):
// one that only draws returns at once and is carried out in a batch; one that
// shows a modal window, and a received text, is a blocking hand-over. Before
// it waits for a worker or the serial monitor to end (the controller's
// shutdown), the GUI thread calls StopServingOtherThreads(): every call still
// waiting returns at once, undone, and later ones are dropped.
//
// With no detector open after the opening (none found, or one that went away
// while no transfer ran), the controller waits for one and opens it when it
// comes; the window only carries the controller's looks to the GUI thread.

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/controller.h"
#include "app/session_start.h"
#include "comm/comm_owner.h"
#include "device/messages.h"
#include "device/settings.h"
#include "device/view.h"
#include "ui/control_ids.h"
#include "ui/window_setup.h"
#include "ui/dialog_units.h"
#include "ui/gui_thread_bridge.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QMessageBox;
class QPushButton;

namespace quorvan {

class CGradientProgressCtrl;
// Where the icon goes in a minimised window's client area:
// ((w - iw + 1) / 2, (h - ih + 1) / 2), rounding toward zero.
struct IconOrigin {
  int x, y;
  bool operator==(const IconOrigin&) const = default;
};
IconOrigin MinimisedIconOrigin(int client_width, int client_height, int icon_width, int icon_height);

// Tooltip lines longer than kTooltipMaxWidthPx (device/settings.h) wrap at spaces.
QString WrapToWidth(const QString& text, const QFontMetrics& metrics, int max_width);

class CLedrithDlg : public QDialog, public View, public CommOwner {
  Q_OBJECT
 public:
  explicit CLedrithDlg(QWidget* parent = nullptr);
  ~CLedrithDlg() override;

  // The control with this id (nullptr for an unknown id).
  QWidget* Control(int id) const;
  const DialogBaseUnits& Units() const { return units_; }
  QIcon AppIcon() const { return app_icon_; }
  // The controller's received text, a byte a character.
  QString ReceivedText() const;

  // While the controller says a transfer runs the window refuses to close.
  // When it ends, the box that refused closes itself: what it asked to wait
  // for is over. Any thread.
  bool TransferRunning() const { return controller_->TransferRunning(); }

  // What runs once when the window has ended (the sound-update tool by
  // default; tests put in their own).
  void SetCloseAction(std::function<void()> action) { close_action_ = std::move(action); }

  void ShowAbout();

  // GUI thread, before the window is first shown. Downloads are recorded in
  // `history`'s history; null: nowhere.
  void SetDetectorLink(SessionLink link, System* history = nullptr);
  DetectorController& Controller() { return *controller_; }
  PortTable& Ports() { return controller_->Ports(); }
  DetectorSession& Session() { return controller_->Session(); }
  // Whether the opening sequence has run, and what it found.
  bool Opened() const { return controller_->Opened(); }
  const OpeningResult& Opening() const { return controller_->Opening(); }
  // The update job's outcome once it has ended (status Running before).
  JobResult DownloadResult() const { return controller_->DownloadResult(); }

  // The opening sequence runs here, the first time the window is shown.
  void setVisible(bool visible) override;

  // GUI thread. Releases every call of another thread that waits for the GUI
  // thread, and drops the calls that come later. The destructor does it too.
  void StopServingOtherThreads() { bridge_->StopServing(); }
  // Blocking calls of other threads posted and not yet done or released.
  size_t WaitingCalls() const { return bridge_->WaitingCalls(); }

  // The window's own preparation, before the opening shows anything in it
  // (each carried out on the GUI thread, in the order called): the About
  // entry, none for an empty text; the bar's range and colours; icons,
  // topmost, top-left and foreground.
  void AddAboutEntry(std::string_view text);
  void SetupProgressBar(const ProgressBarSetup& setup);
  void PrepareWindow();

  // View
  void ShowStatus(const StatusLine& line) override;
  void DeleteLastLog() override;
  void ClearLog() override;
  void ShowIdentity(const IdentityTexts& identity) override;
  void ClearInfoBoxes() override;
  void DisableInfoBoxes() override;
  void SetProgress(int32_t pos) override;
  void RepaintProgress() override;
  void DisableDownloadButton() override;
  void FillList(int list_id, const std::vector<std::string>& items) override;
  void SelectListItem(int list_id, int pos) override;
  void EnableList(int list_id, bool enabled) override;
  void SetTooltip(int control_id, std::string_view text) override;
  void ShowMessageBox(std::string_view text, std::string_view caption, bool owned) override;
  bool AskYesNo(std::string_view text, std::string_view caption) override;
  void ShowWarning(const ModelWarning& warning) override;
  void ShowDownloadComplete() override;

  // CommOwner
  void OnCommText(std::span<const uint8_t> text) override;
  void OnCommLost(const Error& error) override;

  void done(int result) override;

 signals:
  void DownloadClicked();
  void ListActivated(int list_id, int pos);  // a selection the user made
  void SettingsCheckClicked(bool checked);
  // The update job has ended (GUI thread, after the job's last call).
  void DownloadFinished();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildControls();
  void RunOpening();
  void StartDownload();
  void CloseRefusal();  // GUI thread
  QComboBox* List(int id) const;
  QListWidget* InfoBox(int id) const;

  DialogBaseUnits units_;
  QIcon app_icon_;
  std::map<int, QWidget*> controls_;
  std::map<int, int> dropped_height_px_;  // list id -> height with the list open
  QListWidget* status_log_ = nullptr;
  CGradientProgressCtrl* progress_ = nullptr;
  QPushButton* download_ = nullptr;
  QCheckBox* settings_check_ = nullptr;
  QAction* about_action_ = nullptr;
  QPointer<QMessageBox> close_refused_;  // the box that refused closing, while it is up
  std::function<void()> close_action_;
  bool ended_ = false;

  CGuiThreadBridge* bridge_ = nullptr;  // a child: outlives the controller
  // The detector side. Destroyed in the destructor's own order: the GUI
  // thread stops serving other threads, then the controller closes the port
  // (which ends the job's waits) and joins the job's workers.
  std::unique_ptr<DetectorController> controller_;
};

}  // namespace quorvan
