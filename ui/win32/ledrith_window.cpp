/*
 * Runs the program's main Win32 dialog and the small dialogs it opens. CLedrithWindow creates the
 * dialog as modal or modeless and routes its messages through the static DialogProc to Handle. It
 * passes the user's commands to its DetectorController. The controller calls back into the
 * window's display methods, which hand their work to bridge_: Post for updates, and Call where the
 * work shows a box or reads back a result. A close during a running transfer is refused with a
 * message box, which the transfer's end dismisses.
 */
#include "ui/win32/ledrith_window.h"

#include <commctrl.h>

#include <algorithm>
#include <array>

#include "app/sound_tool.h"
#include "comm/win32/wide_text.h"
#include "device/identity.h"
#include "device/messages.h"
#include "device/settings.h"
#include "device/warnings.h"
#include "ui/messages.h"
#include "ui/win32/resource.h"

// The resource script's names and the code's for the same controls.
static_assert(IDC_STATUS_LOG == quorvan::kIdStatusLog && IDC_DOWNLOAD == quorvan::kIdDownloadButton &&
              IDC_PROGRESS == quorvan::kIdProgressBar && IDC_SETTINGS_CHECK == quorvan::kIdSettingsCheck);
static_assert(IDC_INFO_MODEL == quorvan::kIdInfoModel && IDC_INFO_FIRMWARE == quorvan::kIdInfoFirmware &&
              IDC_INFO_DATABASE == quorvan::kIdInfoDatabase && IDC_INFO_LOADER == quorvan::kIdInfoLoader);
// OnCommand and the list methods treat every id from kIdFirstList to kIdLastList as a settings
// list, so these ends must match the resource script's.
static_assert(IDC_LIST_ATO == quorvan::kIdFirstList && IDC_LIST_ATSPD == quorvan::kIdLastList);

namespace quorvan::win32 {

namespace {

// The null module handle is the executable, whose resources hold the dialog templates and the
// icon.
HINSTANCE ThisModule() { return GetModuleHandleW(nullptr); }

std::wstring Wide(std::string_view text) { return WideFromUtf8(text); }

// The small dialogs (About box, download-complete notice, model warnings)
// only show their template: OK, Enter, Escape and the close box end them.
INT_PTR CALLBACK SmallDialogProc(HWND window, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      // Returning TRUE lets the system give focus to the template's default control.
      return TRUE;
    case WM_COMMAND:
      // In a dialog box, Enter arrives as IDOK, and both Escape and the close box arrive as
      // IDCANCEL; EndDialog hands the id back as DialogBoxParamW's result.
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(window, LOWORD(wparam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// The widest line's extent beyond its static control, in pixels (0 when
// every line fits).
int Overflow(HWND dialog) {
  // The dialog's own font is selected into the DC, so the extents match what the static controls
  // draw.
  HDC dc = GetDC(dialog);
  HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  int overflow = 0;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(child) == IDOK) continue;
    wchar_t text[256] = {};
    const int length = GetWindowTextW(child, text, static_cast<int>(std::size(text)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text, length, &size);
    RECT place;
    GetClientRect(child, &place);
    // A client rectangle's left edge is 0, so right is the control's width. For example, a
    // 180-pixel line in a 170-pixel static gives 10. Lines that fit give negative values and leave
    // the maximum at 0.
    overflow = std::max(overflow, static_cast<int>(size.cx - place.right));
  }
  SelectObject(dc, old_font);
  ReleaseDC(dialog, dc);
  return overflow;
}

// Widens the dialog and its lines by `by` pixels; the button stays centred.
void Widen(HWND dialog, int by) {
  RECT frame;
  GetWindowRect(dialog, &frame);
  // The outer width grows by `by`, and the client area grows by the same amount.
  SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left + by, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT place;
    GetWindowRect(child, &place);
    // The window rectangle is in screen coordinates; SetWindowPos on a child needs the dialog's
    // client coordinates.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    if (GetDlgCtrlID(child) == IDOK) {
      // Moving the button by half of the growth keeps it centred. For example, when the dialog
      // grows by 10 pixels, the button moves right by 5.
      SetWindowPos(child, nullptr, place.left + by / 2, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    } else {
      SetWindowPos(child, nullptr, 0, 0, place.right - place.left + by, place.bottom - place.top,
                   SWP_NOMOVE | SWP_NOZORDER);
    }
  }
}

// The close refusal's message box, found among this thread's windows by its
// owner and its text.
struct RefusalSearch {
  // The dialog whose owned boxes are searched for; found stays null until one matches.
  HWND owner;
  HWND found = nullptr;
};

BOOL CALLBACK FindRefusal(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<RefusalSearch*>(lparam);
  // Only windows owned by the main dialog are looked at.
  if (GetWindow(window, GW_OWNER) != search->owner) return TRUE;
  wchar_t text[512] = {};
  // A message box's text is its static control 0xFFFF.
  GetDlgItemTextW(window, 0xFFFF, text, static_cast<int>(std::size(text)));
  if (Wide(kCloseRefusedText) == text) {
    search->found = window;
    // Returning FALSE stops EnumThreadWindows at the first match.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

INT_PTR CALLBACK WarningDialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    // The texts are fixed and must show whole; the template's width was
    // made for another rendering of its font.
    if (const int overflow = Overflow(window); overflow > 0) Widen(window, overflow);
    return TRUE;
  }
  return SmallDialogProc(window, message, wparam, lparam);
}

POINT MinimisedIconOrigin(int client_width, int client_height, int icon_width, int icon_height) {
  // The +1 rounds an odd leftover up. For example, a 37-pixel client with a 32-pixel icon gives
  // (37 - 32 + 1) / 2 = 3.
  return POINT{(client_width - icon_width + 1) / 2, (client_height - icon_height + 1) / 2};
}

// close_action_ runs once, in WM_DESTROY, and starts the sound tool on the controller's update
// folder. The icons are loaded at the system's large and small icon sizes.
CLedrithWindow::CLedrithWindow(std::unique_ptr<SerialPort> port)
    : close_action_([this] { StartSoundTool(controller_->UpdateFolder()); }),
      controller_(std::make_unique<DetectorController>(std::move(port))) {
  icon_big_ = static_cast<HICON>(LoadImageW(ThisModule(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  icon_small_ = static_cast<HICON>(LoadImageW(ThisModule(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  // On the job's worker, or wherever a transfer was ended.
  controller_->SetOnTransferEnded([this] { bridge_.Post([this] { CloseRefusal(); }); });
}

CLedrithWindow::~CLedrithWindow() {
  controller_->EndSession();
  // The monitor or a worker may be waiting for this thread right now; let
  // them go before waiting for them.
  bridge_.StopServing();
  controller_.reset();
  if (window_ != nullptr) DestroyWindow(window_);
  // The icons are destroyed only after the window that showed them.
  if (icon_big_ != nullptr) DestroyIcon(icon_big_);
  if (icon_small_ != nullptr) DestroyIcon(icon_small_);
}

void CLedrithWindow::SetLink(SessionLink link, System* history) {
  // Only the first link is kept; later calls do nothing.
  if (controller_->HasSessionLink()) return;
  // Queued on the window's thread from any thread, and dropped once the
  // controller is gone (the window lets go of it first).
  controller_->SetSessionLink(std::move(link),
                              [this](std::function<void()> call) {
                                // A queued call checks controller_ when it runs, not when it is
                                // queued, so calls that arrive after the controller is reset are
                                // dropped.
                                bridge_.Later([this, call = std::move(call)] {
                                  if (controller_) call();
                                });
                              },
                              history);
}

void CLedrithWindow::RunModal() {
  modal_ = true;
  // DialogBoxParamW returns only after EndDialog, by which time the dialog is destroyed; that is
  // why window_ is cleared next.
  DialogBoxParamW(ThisModule(), MAKEINTRESOURCEW(IDD_LEDRITH_DIALOG), nullptr, DialogProc,
                  reinterpret_cast<LPARAM>(this));
  window_ = nullptr;
}

HWND CLedrithWindow::CreateModeless() {
  modal_ = false;
  return CreateDialogParamW(ThisModule(), MAKEINTRESOURCEW(IDD_LEDRITH_DIALOG), nullptr, DialogProc,
                            reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CLedrithWindow::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CLedrithWindow*>(lparam);
    // The object pointer is stored at WM_INITDIALOG; any earlier message finds null below and gets
    // the default handling.
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    self->window_ = window;
    self->OnInitDialog();
    return TRUE;
  }
  auto* self = reinterpret_cast<CLedrithWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  if (self == nullptr) return FALSE;
  return self->Handle(message, wparam, lparam);
}

INT_PTR CLedrithWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kMsgRunQueued:
      // This message drains the work that bridge_ has queued for this thread.
      bridge_.RunQueued();
      return TRUE;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of a WM_SYSCOMMAND value, so they are masked off before
      // comparing.
      if ((wparam & 0xFFF0) == IDM_ABOUTBOX) {
        DialogBoxParamW(ThisModule(), MAKEINTRESOURCEW(IDD_ABOUTBOX), window_, SmallDialogProc, 0);
        return TRUE;
      }
      return FALSE;  // the system's own commands
    case WM_PAINT:
      // Returning FALSE leaves painting of the restored window to the dialog manager; only the
      // minimised state is drawn here.
      if (!IsIconic(window_)) return FALSE;
      PaintMinimised();
      return TRUE;
    case WM_QUERYDRAGICON:
      // A dialog procedure returns only whether it handled the message, so the icon goes back
      // through DWLP_MSGRESULT.
      SetWindowLongPtrW(window_, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(icon_big_));
      return TRUE;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam));
      return TRUE;
    case WM_CLOSE:
      Close(IDCANCEL);
      return TRUE;
    case WM_DESTROY:
      // Nothing of this window serves other threads from now on.
      bridge_.StopServing();
      // ended_ makes ending the session and running the close action happen only once, even if
      // WM_DESTROY is reached again.
      if (!ended_) {
        ended_ = true;
        controller_->EndSession();
        if (close_action_) close_action_();
      }
      return FALSE;
    default:
      (void)lparam;
      return FALSE;
  }
}

void CLedrithWindow::OnInitDialog() {
  // bridge_ is attached first, because every call below except the common-control setup reaches
  // the window through it.
  bridge_.Attach(window_);
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, ThisModule(), nullptr);
  // A maximum width makes long tips wrap instead of running across the screen.
  if (tooltip_ != nullptr) SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, kTooltipMaxWidthPx);
  progress_.Attach(Item(IDC_PROGRESS));
  SetFocus(Item(IDC_STATUS_LOG));

  // A window made without a link has no detector at all.
  if (!controller_->HasSessionLink()) SetLink({});
  AddAboutEntry(ui_messages::kAboutEntryText);
  SetupProgressBar(ProgressBarSetup{});
  PrepareWindow();
  // The session is opened last, after the setup work has been queued.
  controller_->OpenSession(*this, this);
}

void CLedrithWindow::OnCommand(int id, int code) {
  if (id == IDOK || id == IDCANCEL) {
    Close(id);
    return;
  }
  if (id == IDC_DOWNLOAD && code == BN_CLICKED) {
    StartDownload();
  } else if (id == IDC_SETTINGS_CHECK && code == BN_CLICKED) {
    // The checkbox's state is read after the click has already toggled it.
    controller_->SetApplySettings(*this, IsDlgButtonChecked(window_, IDC_SETTINGS_CHECK) == BST_CHECKED);
  } else if (id >= kIdFirstList && id <= kIdLastList && code == CBN_SELCHANGE) {
    // CB_GETCURSEL gives -1 when no item is selected, and that value is passed on unchanged.
    controller_->SelectSetting(id, static_cast<int>(SendMessageW(Item(id), CB_GETCURSEL, 0, 0)));
  }
}

void CLedrithWindow::StartDownload() {
  // A detector that did not answer is written to only when the user says it
  // is one whose last update stopped halfway; otherwise the click does nothing.
  if (!controller_->AskToRecover(*this)) return;
  // One download per run; the button stays disabled after it.
  controller_->StartDownload(*this, UpdateJobOptions{controller_->UpdateFolder(), {}, nullptr});
}

// MessageBoxW runs its own message loop, so Close can be entered again while the box is up;
// refusing_ marks that case, and the existing box is brought forward instead.
void CLedrithWindow::Close(int result) {
  if (controller_->TransferRunning()) {
    if (refusing_) {  // asked again: the same box, not one more
      RefusalSearch search{window_};
      EnumThreadWindows(GetCurrentThreadId(), FindRefusal, reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr) SetForegroundWindow(search.found);
      return;
    }
    refusing_ = true;
    MessageBoxW(window_, Wide(kCloseRefusedText).c_str(), Wide(kCloseRefusedCaption).c_str(),
                MB_OK | MB_ICONWARNING);
    refusing_ = false;
    return;
  }
  // A modal dialog must end through EndDialog so that DialogBoxParamW returns; a modeless one is
  // destroyed outright.
  if (modal_) {
    EndDialog(window_, result);
  } else {
    DestroyWindow(window_);
    window_ = nullptr;
  }
}

// SendMessageW makes the box handle IDOK before this returns, so the MessageBoxW call in Close
// returns and clears refusing_.
void CLedrithWindow::CloseRefusal() {
  if (!refusing_ || window_ == nullptr) return;
  RefusalSearch search{window_};
  EnumThreadWindows(GetCurrentThreadId(), FindRefusal, reinterpret_cast<LPARAM>(&search));
  // At once: the download-complete notice may follow right after.
  if (search.found != nullptr) SendMessageW(search.found, WM_COMMAND, IDOK, 0);
}

void CLedrithWindow::PaintMinimised() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  // WM_ICONERASEBKGND has the default handling paint the background behind the icon.
  SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(window_, &client);
  const int icon_w = GetSystemMetrics(SM_CXICON);
  const int icon_h = GetSystemMetrics(SM_CYICON);
  const POINT at = MinimisedIconOrigin(client.right - client.left, client.bottom - client.top, icon_w, icon_h);
  DrawIcon(dc, at.x, at.y, icon_big_);
  EndPaint(window_, &paint);
}

void CLedrithWindow::AddAboutEntry(std::string_view text_view) {
  bridge_.Post([this, text = Wide(text_view)] {
    // Empty text adds neither the separator nor the entry.
    if (text.empty()) return;
    HMENU menu = GetSystemMenu(window_, FALSE);
    if (menu == nullptr) return;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text.c_str());
  });
}

void CLedrithWindow::SetupProgressBar(const ProgressBarSetup& setup) {
  bridge_.Post([this, setup] {
    BarState& state = progress_.State();
    state.lower = setup.lower;
    state.upper = setup.upper;
    state.show_percent = setup.show_percent ? 1 : 0;
    state.start_colour = setup.start_colour;
    state.end_colour = setup.end_colour;
    state.text_colour = setup.percent_colour;
    progress_.SetPos(setup.pos);
  });
}

void CLedrithWindow::PrepareWindow() {
  bridge_.Post([this] {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));
    SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE);
    SetForegroundWindow(window_);
  });
}

// A list shows a passing line as any other: the line that replaces it
// takes it out when its time comes.
void CLedrithWindow::ShowStatus(const StatusLine& line) {
  // A line marked replaces first removes the current last line. For example, with three lines, the
  // third is deleted and the new one becomes the third again.
  bridge_.Post([this, text = Wide(line.text), replaces = line.replaces] {
    HWND log = Item(IDC_STATUS_LOG);
    if (replaces) {
      const LRESULT count = SendMessageW(log, LB_GETCOUNT, 0, 0);
      if (count > 0) SendMessageW(log, LB_DELETESTRING, static_cast<WPARAM>(count - 1), 0);
    }
    const LRESULT at = SendMessageW(log, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // A negative result is the list box's error code, so no line was added and nothing is
    // scrolled.
    if (at < 0) return;
    // The new line is the anchor, and the newest line stays in view.
    SendMessageW(log, LB_SETANCHORINDEX, static_cast<WPARAM>(at), 0);
    SendMessageW(log, LB_SETTOPINDEX, static_cast<WPARAM>(at), 0);
  });
}

void CLedrithWindow::DeleteLastLog() {
  bridge_.Post([this] {
    HWND log = Item(IDC_STATUS_LOG);
    const LRESULT count = SendMessageW(log, LB_GETCOUNT, 0, 0);
    if (count > 0) SendMessageW(log, LB_DELETESTRING, static_cast<WPARAM>(count - 1), 0);
  });
}

void CLedrithWindow::ClearLog() {
  bridge_.Post([this] { SendMessageW(Item(IDC_STATUS_LOG), LB_RESETCONTENT, 0, 0); });
}

void CLedrithWindow::ShowIdentity(const IdentityTexts& identity) {
  bridge_.Post([this, texts = std::array<std::wstring, 4>{Wide(identity.model), Wide(identity.firmware),
                                                          Wide(identity.database), Wide(identity.loader)}] {
    // The info boxes are reached as kIdInfoModel plus 0 to 3, which relies on the model, firmware,
    // database and loader ids being consecutive in that order. Inserting at index 0 puts the
    // newest text at the top.
    for (size_t i = 0; i < texts.size(); ++i) {
      SendMessageW(Item(kIdInfoModel + static_cast<int>(i)), LB_INSERTSTRING, 0,
                   reinterpret_cast<LPARAM>(texts[i].c_str()));
    }
  });
}

void CLedrithWindow::ClearInfoBoxes() {
  bridge_.Post([this] {
    for (int id = kIdInfoModel; id <= kIdInfoLoader; ++id) SendMessageW(Item(id), LB_RESETCONTENT, 0, 0);
  });
}

void CLedrithWindow::DisableInfoBoxes() {
  bridge_.Post([this] {
    for (int id = kIdInfoModel; id <= kIdInfoLoader; ++id) EnableWindow(Item(id), FALSE);
  });
}

void CLedrithWindow::SetProgress(int32_t pos) {
  bridge_.Post([this, pos] { progress_.SetPos(pos); });
}

void CLedrithWindow::RepaintProgress() {
  bridge_.Post([this] { progress_.Repaint(); });
}

void CLedrithWindow::DisableDownloadButton() {
  bridge_.Post([this] { EnableWindow(Item(IDC_DOWNLOAD), FALSE); });
}

void CLedrithWindow::FillList(int list_id, const std::vector<std::string>& items) {
  if (list_id < kIdFirstList || list_id > kIdLastList) return;
  // The strings are converted before posting, so the queued work owns its copies.
  std::vector<std::wstring> wide;
  for (const std::string& item : items) wide.push_back(Wide(item));
  bridge_.Post([this, list_id, wide = std::move(wide)] {
    HWND list = Item(list_id);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::wstring& item : wide) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  });
}

void CLedrithWindow::SelectListItem(int list_id, int pos) {
  if (list_id < kIdFirstList || list_id > kIdLastList) return;
  bridge_.Post([this, list_id, pos] {
    HWND list = Item(list_id);
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    // An out-of-range position becomes -1, which clears the selection. For example, with 3 items,
    // pos 3 shows none.
    SendMessageW(list, CB_SETCURSEL, pos >= 0 && pos < count ? static_cast<WPARAM>(pos) : static_cast<WPARAM>(-1), 0);
  });
}

void CLedrithWindow::EnableList(int list_id, bool enabled) {
  if (list_id < kIdFirstList || list_id > kIdLastList) return;
  bridge_.Post([this, list_id, enabled] { EnableWindow(Item(list_id), enabled ? TRUE : FALSE); });
}

void CLedrithWindow::SetTooltip(int control_id, std::string_view tip) {
  bridge_.Post([this, control_id, text = Wide(tip)] {
    HWND control = Item(control_id);
    if (control == nullptr || tooltip_ == nullptr) return;
    TOOLINFOW info{};
    info.cbSize = sizeof(info);
    // The tooltip watches the control's mouse messages itself.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = window_;
    info.uId = reinterpret_cast<UINT_PTR>(control);
    info.lpszText = const_cast<wchar_t*>(text.c_str());
    // Deleting first makes a repeated call replace the control's tip instead of adding a second
    // tool for it.
    SendMessageW(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  });
}

void CLedrithWindow::ShowMessageBox(std::string_view text, std::string_view caption, bool owned) {
  // The lambda captures text and caption by reference, unlike the Post lambdas, which take copies.
  bridge_.Call([&] {
    // The main window stays on top; a box it does not own must too, or it
    // could open behind the window it blocks, out of the user's reach.
    MessageBoxW(owned ? window_ : nullptr, Wide(text).c_str(), Wide(caption).c_str(),
                MB_OK | (owned ? 0u : static_cast<UINT>(MB_TOPMOST)));
  });
}

bool CLedrithWindow::AskYesNo(std::string_view text, std::string_view caption) {
  // answer stays IDNO unless the box ran and returned Yes. MB_DEFBUTTON2 makes Enter choose No.
  int answer = IDNO;
  bridge_.Call([&] {
    answer = MessageBoxW(window_, Wide(text).c_str(), Wide(caption).c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  });
  return answer == IDYES;
}

void CLedrithWindow::ShowWarning(const ModelWarning& warning) {
  const WarningDialog* dialog = DialogFor(warning);
  // A warning without a dialog record shows nothing.
  if (dialog == nullptr) return;
  bridge_.Call([&] {
    DialogBoxParamW(ThisModule(), MAKEINTRESOURCEW(dialog->resource_id), window_, WarningDialogProc, 0);
  });
}

void CLedrithWindow::ShowDownloadComplete() {
  bridge_.Call([&] {
    CloseRefusal();  // every byte is out: there is nothing left to wait for
    DialogBoxParamW(ThisModule(), MAKEINTRESOURCEW(IDD_NAME_DIALOG), window_, SmallDialogProc, 0);
  });
}

void CLedrithWindow::OnCommText(std::span<const uint8_t> text) {
  bridge_.Call([&] { controller_->KeepReceivedText(text); });
}

std::wstring CLedrithWindow::ReceivedText() const {
  const std::string& text = controller_->ReceivedText();
  std::wstring chars;
  // Each byte becomes the character with the same value from 0 to 255. For example, byte 0xE9
  // becomes U+00E9.
  for (const char c : text) chars.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return chars;
}

void CLedrithWindow::OnCommLost(const Error& error) {
  bridge_.Post([this, text = Wide(error.Message())] {
    // The error is appended without the anchor or scroll handling that ShowStatus applies.
    SendMessageW(Item(IDC_STATUS_LOG), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  });
}

}  // namespace quorvan::win32
