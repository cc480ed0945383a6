#pragma once
// The main window as a native dialog (template 102). It draws what the core
// asks through View and receives the serial monitor's text through CommOwner;
// the detector side is a DetectorController, which it only forwards to: the
// download button, the settings lists and the check box go to the
// controller, the opening sequence runs in WM_INITDIALOG, before the window
// first shows. While the controller says a transfer runs, the window refuses
// to close.
//
// Threads: View and CommOwner calls may come from any thread; other threads'
// calls reach the controls through a ThreadBridge. Before the window's thread
// waits for a worker or the serial monitor (the controller's shutdown), the
// bridge stops serving, so none of them is left waiting for it.

#include <windows.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/controller.h"
#include "comm/comm_owner.h"
#include "device/view.h"
#include "ui/control_ids.h"
#include "ui/window_setup.h"
#include "ui/win32/gradient_bar.h"
#include "ui/win32/thread_bridge.h"

namespace quorvan::win32 {

// How the window reaches its detector.

// Where a minimised window draws its icon: ((w - iw + 1) / 2, (h - ih + 1) / 2),
// rounding toward zero.
POINT MinimisedIconOrigin(int client_width, int client_height, int icon_width, int icon_height);

// The model warnings' dialog procedure: OK, Enter, Escape and the close box
// end them; lines wider than the template in this font widen the dialog.
INT_PTR CALLBACK WarningDialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class CLedrithWindow : public View, public CommOwner {
 public:
  explicit CLedrithWindow(std::unique_ptr<SerialPort> port);
  ~CLedrithWindow() override;
  CLedrithWindow(const CLedrithWindow&) = delete;
  CLedrithWindow& operator=(const CLedrithWindow&) = delete;

  // Runs the window modally; returns when it has closed.
  void RunModal();
  // Creates the window without a loop of its own (the caller pumps); the
  // opening has run when this returns. nullptr when it could not be made.
  HWND CreateModeless();

  // Before the window is made. Downloads are recorded in `history`'s
  // history; null: nowhere.
  void SetLink(SessionLink link, System* history = nullptr);

  HWND Window() const { return window_; }
  DetectorController& Controller() { return *controller_; }
  // The controller's received text, each byte one character of the same
  // value, no code page.
  std::wstring ReceivedText() const;
  // What the gradient progress bar draws (window's thread).
  const BarState& ProgressState() { return progress_.State(); }
  // What runs once when the window is destroyed (the sound-update tool by
  // default).
  void SetCloseAction(std::function<void()> action) { close_action_ = std::move(action); }
  // Window's thread: releases every call waiting for it, drops later ones.
  void StopServingOtherThreads() { bridge_.StopServing(); }
  // Calls of other threads waiting for the window's thread.
  size_t WaitingCalls() const { return bridge_.WaitingCalls(); }

  // The window's own preparation, before the opening shows anything in it
  // (each carried out on the window's thread, in the order called): the
  // About entry, none for an empty text; the bar's range and colours; icons,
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

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void OnInitDialog();
  void OnCommand(int id, int code);
  void Close(int result);
  void PaintMinimised();
  void StartDownload();
  void CloseRefusal();  // window's thread
  HWND Item(int id) const { return GetDlgItem(window_, id); }

  HWND window_ = nullptr;
  bool modal_ = false;
  HICON icon_big_ = nullptr;
  HICON icon_small_ = nullptr;
  HWND tooltip_ = nullptr;
  GradientBar progress_;
  HWND close_refused_ = nullptr;  // the box that refused closing, while it is up
  bool refusing_ = false;
  bool ended_ = false;
  std::function<void()> close_action_;
  ThreadBridge bridge_;
  std::unique_ptr<DetectorController> controller_;
};

}  // namespace quorvan::win32
