// The main window as a native dialog, in this process: built from its
// template, opened with no detector, its controls where the layout puts them
// once converted by the dialog's font, its texts, the About entry, and the
// hand-over of received text from another thread.

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/json.h"
#include "comm/win32/wide_text.h"
#include "sim/identity_frame.h"
#include "device/messages.h"
#include "device/opening.h"
#include "device/model.h"
#include "device/warnings.h"
#include "ui/ledrithdlg_layout.h"
#include "ui/messages.h"
#include "support/fake_serial_port.h"
#include "support/fake_watch.h"
#include "support/transfer_data.h"
#include "ui/gradient_render.h"
#include "platform/system.h"
#include "ui/win32/detector_link.h"
#include "ui/win32/ledrith_window.h"
#include "ui/win32/resource.h"

// RECT is the system's: its comparison lives beside it, where lookup finds it.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace quorvan::win32 {
namespace {

using namespace std::chrono_literals;

// Generous: wine's first window in a prefix can be slow to come.
constexpr auto kWaitBound = 10s;

// Dispatches what is queued for this thread now.
void PumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Dispatches this thread's messages until `done` or the bound.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kWaitBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    PumpPending();
  }
  return true;
}

std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  return text;
}

RECT RectIn(HWND parent, HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// As the dialog manager places a control: place and size converted each on
// its own, so the right edge is x's pixels plus w's.
RECT DialogRect(HWND dialog, int x, int y, int w, int h) {
  RECT rect{x, y, w, h};
  MapDialogRect(dialog, &rect);
  return RECT{rect.left, rect.top, rect.left + rect.right, rect.top + rect.bottom};
}

std::string Show(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// The dialog's own controls (not a combo box's edit field).
std::vector<HWND> Children(HWND dialog) {
  std::vector<HWND> children;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  std::erase_if(children, [dialog](HWND child) { return GetParent(child) != dialog; });
  return children;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionLink link;
    link.find_port = [] { return std::string(); };  // no detector
    window_ = std::make_unique<CLedrithWindow>(MakeSerialPort());
    window_->SetLink(std::move(link));
    window_->SetCloseAction([this] { ++close_actions_; });
    dialog_ = window_->CreateModeless();
    ASSERT_NE(dialog_, nullptr) << "the window was not made: " << GetLastError();
    // What the window posted itself while it opened.
    PumpPending();
  }

  void TearDown() override { window_.reset(); }

  std::unique_ptr<CLedrithWindow> window_;
  HWND dialog_ = nullptr;
  int close_actions_ = 0;
};

TEST_F(MainWindow, EveryControlSitsWhereTheLayoutPutsItWithItsText) {
  EXPECT_EQ(TextOf(dialog_), WideFromUtf8(ui_messages::kMainDialogCaption));
  RECT client;
  GetClientRect(dialog_, &client);
  EXPECT_EQ(client, DialogRect(dialog_, 0, 0, kMainDialogWidthDu, kMainDialogHeightDu)) << Show(client);

  std::map<int, HWND> by_id;
  std::vector<HWND> unnamed;
  for (HWND child : Children(dialog_)) {
    const int id = GetDlgCtrlID(child);
    if (id == IDC_STATIC || id == 0xFFFF) {
      unnamed.push_back(child);
    } else {
      EXPECT_EQ(by_id.count(id), 0u) << "id " << id << " twice";
      by_id[id] = child;
    }
  }

  size_t with_id = 0;
  std::map<int, LONG> dropped_short_of;  // list id -> pixels
  for (const ControlTemplate& t : MainDialogControls()) {
    const RECT expected = DialogRect(dialog_, t.x, t.y, t.w, t.h);
    const std::wstring text = WideFromUtf8(t.text);
    if (t.id == kNoId) {
      // Labels, group boxes and the picture: one unnamed control with this
      // place and text.
      bool found = false;
      for (HWND child : unnamed) {
        if (RectIn(dialog_, child) == expected && (t.kind == ControlKind::Picture || TextOf(child) == text)) {
          found = true;
        }
      }
      EXPECT_TRUE(found) << "no control \"" << t.text << "\" at " << Show(expected);
      continue;
    }
    ++with_id;
    ASSERT_EQ(by_id.count(t.id), 1u) << "no control " << t.id;
    HWND control = by_id[t.id];
    const RECT actual = RectIn(dialog_, control);
    if (t.kind == ControlKind::List) {
      // Closed, a list is as high as its edit field; the template's height
      // is its height dropped down.
      EXPECT_EQ(actual.left, expected.left) << t.id;
      EXPECT_EQ(actual.top, expected.top) << t.id;
      EXPECT_EQ(actual.right, expected.right) << t.id;
      RECT dropped;
      SendMessageW(control, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
      MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&dropped), 2);
      // What the dropped rectangle counts of the edit field differs between
      // Windows and wine; it is the same for every list, so each list's
      // dropped bottom lies the same distance from its template's.
      dropped_short_of[t.id] = expected.bottom - dropped.bottom;
    } else {
      EXPECT_EQ(actual, expected) << t.id << " at " << Show(actual) << ", not " << Show(expected);
      EXPECT_EQ(TextOf(control), text) << t.id;
    }
  }
  EXPECT_EQ(by_id.size(), with_id) << "controls the layout does not have";
  ASSERT_EQ(dropped_short_of.size(), 15u);
  const LONG offset = dropped_short_of.begin()->second;
  EXPECT_GE(offset, 0);
  for (const auto& [id, short_of] : dropped_short_of) EXPECT_EQ(short_of, offset) << "list " << id;
}

TEST_F(MainWindow, TheSystemMenuEndsWithASeparatorAndTheAboutEntry) {
  HMENU menu = GetSystemMenu(dialog_, FALSE);
  ASSERT_NE(menu, nullptr);
  const int count = GetMenuItemCount(menu);
  ASSERT_GE(count, 2);
  EXPECT_EQ(GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUTBOX));
  wchar_t entry[128] = {};
  GetMenuStringW(menu, count - 1, entry, static_cast<int>(std::size(entry)), MF_BYPOSITION);
  EXPECT_EQ(std::wstring(entry), WideFromUtf8(ui_messages::kAboutEntryText));
  wchar_t resource[128] = {};
  LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, resource, static_cast<int>(std::size(resource)));
  EXPECT_EQ(std::wstring(resource), WideFromUtf8(ui_messages::kAboutEntryText));
  MENUITEMINFOW separator{};
  separator.cbSize = sizeof(separator);
  separator.fMask = MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(menu, count - 2, TRUE, &separator));
  EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
}

TEST_F(MainWindow, AboutCommandsOpenTheAboutBox) {
  // 16 with any of the low four bits set is the About entry too.
  for (WPARAM command : {WPARAM{0x10}, WPARAM{0x1F}}) {
    std::atomic<bool> seen{false};
    std::wstring version;
    std::thread closer([&] {
      const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
      while (std::chrono::steady_clock::now() < deadline) {
        if (HWND about = FindWindowW(L"#32770", L"About Quorvan")) {
          seen = true;
          PostMessageW(about, WM_COMMAND, IDOK, 0);
          return;
        }
        std::this_thread::sleep_for(10ms);  // polling another thread's window
      }
    });
    // Returns when the box has closed.
    SendMessageW(dialog_, WM_SYSCOMMAND, command, 0);
    closer.join();
    EXPECT_TRUE(seen) << command;
  }
}

TEST_F(MainWindow, WithNoDetectorTheBoxesShowNoIdentityAndTheListsAreFilled) {
  for (int id = kIdInfoModel; id <= kIdInfoLoader; ++id) {
    HWND box = GetDlgItem(dialog_, id);
    ASSERT_EQ(SendMessageW(box, LB_GETCOUNT, 0, 0), 1) << id;
    wchar_t line[64] = {};
    SendMessageW(box, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
    EXPECT_EQ(std::wstring(line), L"xxxxxxxxxxxxx") << id;
    EXPECT_FALSE(IsWindowEnabled(box)) << id;
  }
  for (int id = kIdFirstList; id <= kIdLastList; ++id) {
    EXPECT_GT(SendMessageW(GetDlgItem(dialog_, id), CB_GETCOUNT, 0, 0), 0) << id;
  }
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog_, IDC_DOWNLOAD)));
}

TEST_F(MainWindow, ReceivedTextIsHandedOverByTheWindowsThread) {
  const uint8_t chunk[] = {0x4F, 0x4B, 0x0D, 0x0A, 0x00, 0x58};
  std::atomic<bool> returned{false};
  std::thread monitor([&] {
    window_->OnCommText(chunk);
    returned = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
  monitor.join();
  EXPECT_EQ(window_->ReceivedText(), L"OK\r\n");
}

TEST_F(MainWindow, AHandOverStillWaitingIsReleasedWhenTheWindowStopsServing) {
  const uint8_t chunk[] = {0x41, 0x00};
  std::atomic<bool> returned{false};
  std::thread monitor([&] {
    window_->OnCommText(chunk);
    returned = true;
  });
  // The window's thread does not serve; the monitor waits until it stops.
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  while (window_->WaitingCalls() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(window_->WaitingCalls(), 1u);
  window_->StopServingOtherThreads();
  monitor.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(window_->ReceivedText(), L"");
}

TEST_F(MainWindow, ClosingRunsTheCloseActionOnce) {
  SendMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindow(dialog_));
  window_.reset();
  EXPECT_EQ(close_actions_, 1);
}

// The bands as the arithmetic lays them out, on a plain canvas; text is
// measured in the bar's font and not drawn.
class Canvas final : public BarPainter {
 public:
  Canvas(int width, int height, HDC measure) : width_(width), pixels_(width * height, 0), measure_(measure) {}
  void FillRect(const BarRect& rect, uint32_t colour) override {
    for (int y = std::max(rect.top, 0); y < rect.bottom && y < static_cast<int>(pixels_.size()) / width_; ++y) {
      for (int x = std::max(rect.left, 0); x < rect.right && x < width_; ++x) pixels_[y * width_ + x] = colour;
    }
  }
  TextExtent MeasureText(const std::string& text) override {
    const std::wstring wide = WideFromUtf8(text);
    SIZE size{};
    GetTextExtentPoint32W(measure_, wide.c_str(), static_cast<int>(wide.size()), &size);
    return TextExtent{size.cx, size.cy};
  }
  void DrawCentredText(const BarRect&, const std::string&, uint32_t) override {}
  uint32_t At(int x, int y) const { return pixels_[y * width_ + x]; }

 private:
  int width_;
  std::vector<uint32_t> pixels_;
  HDC measure_;
};

TEST_F(MainWindow, TheProgressBarShowsTheBandsOfTheGradientArithmetic) {
  window_->SetProgress(50);
  window_->RepaintProgress();
  HWND bar = GetDlgItem(dialog_, IDC_PROGRESS);
  RECT client;
  GetClientRect(bar, &client);
  ASSERT_GT(client.right, 0);
  HDC screen = GetDC(bar);
  HGDIOBJ old_font = SelectObject(screen, reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0)));
  Canvas expected(client.right, client.bottom, screen);
  PaintProgressBar(expected, window_->ProgressState(), BarRect{0, 0, client.right, client.bottom},
                   GetSysColor(COLOR_BTNFACE));
  // The top row: the centred percentage never reaches it.
  int wrong = 0;
  for (int x = 0; x < client.right; ++x) {
    const COLORREF shown = GetPixel(screen, x, 0);
    if (shown != expected.At(x, 0) && wrong++ < 5) {
      ADD_FAILURE() << "x " << x << ": " << std::hex << shown << ", not " << expected.At(x, 0);
    }
  }
  SelectObject(screen, old_font);
  ReleaseDC(bar, screen);
  EXPECT_EQ(wrong, 0);
  // Half of it is bands, the rest the background.
  EXPECT_EQ(FillWidth(50, 100, client.right), client.right / 2);
}

// Each warning shows every line whole, whatever the font made of the
// template's width.
TEST(WarningDialogs, EveryLineFitsItsText) {
  for (const ModelRow& row : ModelTable()) {
    for (const WarningDialog* warning : {&row.check, &row.mismatch}) {
      HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(warning->resource_id), nullptr,
                                       WarningDialogProc, 0);
      ASSERT_NE(dialog, nullptr) << warning->resource_id;
      EXPECT_EQ(TextOf(dialog), WideFromUtf8(warning->caption)) << warning->resource_id;
      std::vector<std::wstring> lines;
      RECT client;
      GetClientRect(dialog, &client);
      HDC dc = GetDC(dialog);
      HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
      for (HWND child : Children(dialog)) {
        if (GetDlgCtrlID(child) == IDOK) {
          EXPECT_EQ(TextOf(child), L"OK");
          continue;
        }
        const std::wstring text = TextOf(child);
        lines.push_back(text);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        const RECT place = RectIn(dialog, child);
        EXPECT_LE(size.cx, place.right - place.left) << warning->resource_id << ": " << Utf8FromWide(text);
        EXPECT_LE(place.right, client.right) << warning->resource_id;
      }
      SelectObject(dc, old_font);
      ReleaseDC(dialog, dc);
      std::vector<std::wstring> expected;
      for (std::string_view line : warning->lines) expected.push_back(WideFromUtf8(line));
      EXPECT_EQ(lines, expected) << warning->resource_id;
      DestroyWindow(dialog);
    }
  }
}

// A port that opens but does not answer "in": the download button asks
// first, and only a Yes sends anything beyond the identity request.
TEST(MainWindowSilentPort, TheDownloadAsksBeforeWritingToAPortThatDidNotAnswer) {
  auto fake = std::make_unique<testing::FakeSerialPort>();
  testing::FakeSerialPort& port = *fake;
  CLedrithWindow window(std::move(fake));
  SessionLink link = StartSession(platform::ThisSystem(), window.Controller(), "COM9");
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / "quorvan-window-no-files";
  std::filesystem::create_directories(empty);
  link.update_folder = empty.string();
  window.SetLink(std::move(link));
  window.SetCloseAction([] {});

  // The check warning of the opening, then the question: No, then Yes; then
  // the box that says the firmware file is missing.
  const std::wstring question_start = L"The detector did not answer; update only a detector whose last update";
  std::atomic<int> questions{0};
  std::atomic<bool> stop{false}, answerer_done{false};
  std::thread answerer([&] {
    while (!stop) {
      for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); box != nullptr;
           box = FindWindowExW(nullptr, box, L"#32770", nullptr)) {
        if (!IsWindowVisible(box)) continue;
        wchar_t text[512] = {};
        GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(std::size(text)));
        if (TextOf(box) == L"Внимание!" || std::wstring(text) == L"VRGpsFW.bin") {
          PostMessageW(box, WM_COMMAND, IDOK, 0);
        } else if (std::wstring(text).rfind(question_start, 0) == 0) {
          PostMessageW(box, WM_COMMAND, questions.fetch_add(1) == 0 ? IDNO : IDYES, 0);
          // Until it has gone, it is the same question.
          while (!stop && IsWindow(box) && IsWindowVisible(box)) std::this_thread::sleep_for(5ms);
        }
      }
      std::this_thread::sleep_for(5ms);  // polling another thread's windows
    }
    answerer_done = true;
  });
  // Reading a window's text asks the thread that owns it: this thread keeps
  // serving until the answerer has ended, or joining it could wait for ever.
  // Also when a check below ends the test early.
  struct AnswererEnd {
    std::function<void()> end;
    ~AnswererEnd() { end(); }
  } answerer_end{[&] {
    stop = true;
    PumpUntil([&] { return answerer_done.load(); });
    if (answerer.joinable()) answerer.join();
  }};
  HWND dialog = window.CreateModeless();
  ASSERT_NE(dialog, nullptr);
  PumpPending();
  EXPECT_FALSE(window.Controller().Opening().frame.has_value());
  const size_t asked = port.Writes().size();

  HWND button = GetDlgItem(dialog, IDC_DOWNLOAD);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_DOWNLOAD, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  PumpPending();
  EXPECT_EQ(questions.load(), 1);
  EXPECT_FALSE(window.Controller().TransferRunning());
  EXPECT_TRUE(IsWindowEnabled(button));
  EXPECT_EQ(port.Writes().size(), asked) << "written to after No";

  // Yes: the download starts (and ends at once: there is no update file).
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_DOWNLOAD, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  const bool ended = PumpUntil([&] { return window.Controller().DownloadResult().status != JobStatus::Running; });
  answerer_end.end();
  EXPECT_EQ(questions.load(), 2);
  ASSERT_TRUE(ended);
  EXPECT_EQ(window.Controller().DownloadResult().status, JobStatus::FirmwareFile);
  EXPECT_FALSE(IsWindowEnabled(button));
}

// Against quorvan-sim, whose terminal tests/windows/with_sim.sh makes a COM
// port of the wine prefix and names in QUORVAN_TEST_PORT; skipped without.
TEST(MainWindowWithSim, TheDetectorsIdentityShowsInTheInformationBoxes) {
  const char* port = std::getenv("QUORVAN_TEST_PORT");
  if (port == nullptr || *port == '\0') GTEST_SKIP() << "no simulator (run by with_sim.sh)";
  CLedrithWindow window(MakeSerialPort());
  window.SetLink(StartSession(platform::ThisSystem(), window.Controller(), std::string(port)));
  window.SetCloseAction([] {});
  HWND dialog = window.CreateModeless();
  ASSERT_NE(dialog, nullptr);
  PumpPending();
  ASSERT_TRUE(window.Controller().Opening().frame.has_value()) << "no identity from the simulator";

  // As with_sim.sh starts the simulator for this test (tests/windows/CMakeLists.txt).
  const std::pair<int, const wchar_t*> shown[] = {
      {kIdInfoModel, L"K-310     "},
      {kIdInfoFirmware, L"FW1.2.34"},
      {kIdInfoDatabase, L"DB000456"},
      {kIdInfoLoader, L"BL0007.1"},
  };
  for (const auto& [id, text] : shown) {
    HWND box = GetDlgItem(dialog, id);
    ASSERT_EQ(SendMessageW(box, LB_GETCOUNT, 0, 0), 1) << id;
    wchar_t line[64] = {};
    SendMessageW(box, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
    EXPECT_EQ(std::wstring(line), text) << id;
  }
  // The build's own model: the download stays possible.
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_DOWNLOAD)));
}


using Bytes = std::vector<uint8_t>;

std::optional<Bytes> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A click on the download button sends the update to quorvan-sim, which
// records what it received in QUORVAN_TEST_RECORD.
TEST(MainWindowWithSim, AClickSendsTheWholeUpdate) {
  const char* port_set = std::getenv("QUORVAN_TEST_PORT");
  const char* record_set = std::getenv("QUORVAN_TEST_RECORD");
  if (port_set == nullptr || *port_set == '\0' || record_set == nullptr) {
    GTEST_SKIP() << "no simulator (run by with_sim.sh)";
  }
  // Copied: a change to the environment below may move what getenv pointed to.
  const std::string port = port_set, record = record_set;

  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quorvan-window-update";
  std::filesystem::create_directories(folder);
  const Bytes firmware = testing::PatternBytes(150 * 1024, 41), loader = testing::PatternBytes(3000, 42),
              sound = testing::PatternBytes(20000, 43);
  WriteBytes(folder / "VRGpsFW.bin", firmware);
  WriteBytes(folder / "VRGpsBOOT.bin", loader);
  WriteBytes(folder / "VRSound.bin", sound);

  // A history of its own, kept as the program keeps it.
  const std::filesystem::path state = folder / "state";
  std::filesystem::remove_all(state);
  ASSERT_EQ(_putenv_s("XDG_STATE_HOME", state.string().c_str()), 0);
  CLedrithWindow window(MakeSerialPort());
  SessionLink link = StartSession(platform::ThisSystem(), window.Controller(), port);
  link.update_folder = folder.string();
  window.SetLink(std::move(link), &platform::ThisSystem());
  window.SetCloseAction([] {});
  HWND dialog = window.CreateModeless();
  ASSERT_NE(dialog, nullptr);
  PumpPending();
  ASSERT_TRUE(window.Controller().Opening().frame.has_value()) << "no identity from the simulator";

  // Closing is refused while the transfer runs; the refusal goes by itself
  // once every byte is out, and the download-complete notice keeps the job
  // until it is closed.
  const std::wstring refusal_text = WideFromUtf8(kCloseRefusedText);
  std::atomic<bool> refusal_seen{false}, refusal_gone_at_notice{false}, notice_seen{false}, stop{false};
  std::thread closer([&] {
    HWND refusal = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", L"STATUS"); box != nullptr;
           box = FindWindowExW(nullptr, box, L"#32770", L"STATUS")) {
        if (GetWindow(box, GW_OWNER) != dialog) continue;
        wchar_t text[512] = {};
        GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(std::size(text)));
        if (refusal_text == text) {
          refusal = box;
          refusal_seen = true;
        } else {
          // The notice: its one line.
          bool is_notice = false;
          for (HWND child : Children(box)) is_notice = is_notice || TextOf(child) == L"Загрузка OK!!!";
          if (!is_notice) continue;
          notice_seen = true;
          // Ended, though its window goes only when the notice has closed.
          refusal_gone_at_notice = refusal != nullptr && (!IsWindow(refusal) || !IsWindowVisible(refusal));
          PostMessageW(box, WM_COMMAND, IDOK, 0);
          return;
        }
      }
      std::this_thread::sleep_for(20ms);  // polling another thread's windows
    }
  });
  HWND button = GetDlgItem(dialog, IDC_DOWNLOAD);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_DOWNLOAD, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  const bool ended = PumpUntil([&] { return !window.Controller().TransferRunning(); }, 90s);
  stop = true;
  closer.join();
  ASSERT_TRUE(ended) << "the download did not end";
  EXPECT_TRUE(IsWindow(dialog)) << "closed during the transfer";
  EXPECT_TRUE(refusal_seen);
  EXPECT_TRUE(refusal_gone_at_notice);
  const JobResult result = window.Controller().DownloadResult();
  EXPECT_EQ(result.status, JobStatus::Done) << result.message;
  EXPECT_TRUE(notice_seen);
  EXPECT_FALSE(IsWindowEnabled(button));
  EXPECT_EQ(window.ProgressState().pos, 100);

  // The simulator writes its record as each stream ends.
  const std::filesystem::path dir = record;
  EXPECT_TRUE(PumpUntil([&] { return ReadBytes(dir / "sound.bin") == sound; }, 10s));
  EXPECT_EQ(ReadBytes(dir / "firmware.bin"), testing::ExpectedImage(firmware, loader, 0x39FFF));
  EXPECT_EQ(ReadBytes(dir / "loader.bin"), loader);

  // One record in the history, as quorvan-cli update keeps it.
  std::vector<Json> records;
  {
    std::ifstream history(state / "quorvan" / "history.jsonl");
    for (std::string line; std::getline(history, line);) records.push_back(Json::parse(line));
  }
  ASSERT_EQ(records.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& item : records[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "port", "serial", "before", "after", "files", "loader", "settings_block",
                                            "result", "exit", "cause", "duration_s"}));
  EXPECT_EQ(records[0]["port"], port);
  EXPECT_EQ(records[0]["result"], "done");
  EXPECT_EQ(records[0]["exit"], 0);
  EXPECT_EQ(records[0]["before"]["model"], "K-310     ");
  EXPECT_EQ(records[0]["files"][0]["size"], firmware.size());
  std::filesystem::remove_all(folder);
}

// Closes the opening's model warning ("Внимание!") whenever one is up.
// Reading another thread's window text waits for that thread: the end keeps
// this thread serving until the closer has stopped.
class WarningCloser {
 public:
  WarningCloser() : thread_([this] { Run(); }) {}
  ~WarningCloser() {
    stop_ = true;
    PumpUntil([&] { return done_.load(); });
    thread_.join();
  }

 private:
  void Run() {
    while (!stop_) {
      for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", L"Внимание!"); box != nullptr;
           box = FindWindowExW(nullptr, box, L"#32770", L"Внимание!")) {
        if (IsWindowVisible(box)) PostMessageW(box, WM_COMMAND, IDOK, 0);
      }
      std::this_thread::sleep_for(5ms);  // polling another thread's windows
    }
    done_ = true;
  }

  std::atomic<bool> stop_{false}, done_{false};
  std::thread thread_;
};

std::vector<std::wstring> ListItems(HWND list) {
  std::vector<std::wstring> items;
  const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring item(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)), L'\0');
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    items.push_back(item);
  }
  return items;
}

// Started with no detector, the window waits for one, and opens the one
// that comes; its log says so.
TEST(MainWindowArrival, ADetectorThatComesLaterIsOpenedAndTheLogSaysSo) {
  auto fake = std::make_unique<testing::FakeSerialPort>();
  testing::FakeSerialPort& port = *fake;
  port.SetResponder([](std::span<const uint8_t> written) {
    const std::string text(written.begin(), written.end());
    if (text.find("in\r") == std::string::npos) return std::vector<uint8_t>{};
    const auto frame = sim::BuildIdentityFrame({});
    return std::vector<uint8_t>(frame.begin(), frame.end());
  });
  WarningCloser warnings;
  CLedrithWindow window(std::move(fake));
  testing::WatchLog arrivals;
  bool present = false;  // this thread's, as the looks are
  SessionLink link;
  link.find_port = [&] { return present ? std::string("COM9") : std::string(); };
  link.make_watch = [&] { return std::make_unique<testing::FakeWatch>(arrivals); };
  window.SetLink(std::move(link));
  window.SetCloseAction([] {});
  HWND dialog = window.CreateModeless();
  ASSERT_NE(dialog, nullptr);
  PumpPending();
  EXPECT_FALSE(window.Controller().PortOpen());
  EXPECT_TRUE(window.Controller().Watching());

  present = true;
  arrivals.Wake();
  ASSERT_TRUE(PumpUntil([&] { return window.Controller().PortOpen(); }));
  const std::vector<std::wstring> log = ListItems(GetDlgItem(dialog, IDC_STATUS_LOG));
  EXPECT_NE(std::find(log.begin(), log.end(), L"Detector connected: COM9"), log.end());
  EXPECT_TRUE(PumpUntil([&] { return ListItems(GetDlgItem(dialog, kIdInfoFirmware)) == std::vector<std::wstring>{L"1.00"}; }));
  EXPECT_FALSE(window.Controller().Watching());
  DestroyWindow(dialog);
}

}  // namespace
}  // namespace quorvan::win32
