// quorvan.exe's window under wine, against quorvan-sim on a COM port of the
// prefix (QUORVAN_TEST_PORT, as tests/windows/with_sim.sh names it):
//
//   window_figures.exe
//
// prints how long the program took from its start to a drawn window (the
// opening included), and, during a whole update started by the download
// button, the largest gap between two runs of a 10 ms heartbeat timer on the
// window's thread: how long that thread was kept from its messages at most.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "comm/win32/wide_text.h"
#include "support/transfer_data.h"
#include "platform/system.h"
#include "ui/win32/detector_link.h"
#include "ui/win32/ledrith_window.h"
#include "ui/win32/resource.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr UINT kHeartbeatMs = 10;
constexpr auto kUpdateBound = 120s;

SteadyClock::time_point last_beat;
SteadyClock::duration longest_gap{};
SteadyClock::time_point longest_gap_end;
bool measuring = false;
// Until the download-complete notice shows, every byte is still on its way;
// the notice's own closing is timed apart (under wine on a display without a
// window manager, taking a window down waits for one up to its limit).
std::atomic<bool> notice_seen{false};
SteadyClock::duration longest_gap_in_transfer{};

void CALLBACK Heartbeat(HWND, UINT, UINT_PTR, DWORD) {
  const SteadyClock::time_point now = SteadyClock::now();
  if (measuring && now - last_beat > longest_gap) {
    longest_gap = now - last_beat;
    longest_gap_end = now;
  }
  if (measuring && !notice_seen && now - last_beat > longest_gap_in_transfer) {
    longest_gap_in_transfer = now - last_beat;
  }
  last_beat = now;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  const SteadyClock::time_point started = SteadyClock::now();
  using namespace quorvan;
  using namespace quorvan::win32;
  const char* port = std::getenv("QUORVAN_TEST_PORT");
  if (port == nullptr || *port == '\0') {
    std::fprintf(stderr, "window_figures: no QUORVAN_TEST_PORT\n");
    return 1;
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quorvan-window-figures";
  std::filesystem::create_directories(folder);
  WriteFile(folder / "VRGpsFW.bin", testing::PatternBytes(150 * 1024, 41));
  WriteFile(folder / "VRGpsBOOT.bin", testing::PatternBytes(3000, 42));
  WriteFile(folder / "VRSound.bin", testing::PatternBytes(20000, 43));

  CLedrithWindow window(MakeSerialPort());
  SessionLink link = StartSession(platform::ThisSystem(), window.Controller(), std::string(port));
  link.update_folder = Utf8FromWide(folder.wstring());
  window.SetLink(std::move(link));
  window.SetCloseAction([] {});
  HWND dialog = window.CreateModeless();
  if (dialog == nullptr) return 1;
  ShowWindow(dialog, SW_SHOW);
  UpdateWindow(dialog);
  const SteadyClock::time_point drawn = SteadyClock::now();
  if (!window.Controller().Opening().frame) {
    std::fprintf(stderr, "window_figures: no identity from the simulator\n");
    return 1;
  }
  std::printf("start to drawn window (opening included): %.1f ms\n", Ms(drawn - started));

  // Closes the download-complete notice once it shows.
  std::atomic<bool> stop{false};
  std::thread closer([&] {
    const std::wstring notice = L"Загрузка OK!!!";
    while (!stop) {
      for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); box != nullptr;
           box = FindWindowExW(nullptr, box, L"#32770", nullptr)) {
        if (GetWindow(box, GW_OWNER) != dialog) continue;
        bool is_notice = false;
        EnumChildWindows(
            box,
            [](HWND child, LPARAM found) -> BOOL {
              wchar_t text[64] = {};
              GetWindowTextW(child, text, 64);
              if (std::wstring(text) == L"Загрузка OK!!!") *reinterpret_cast<bool*>(found) = true;
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&is_notice));
        if (is_notice) {
          notice_seen = true;
          PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
      }
      std::this_thread::sleep_for(20ms);  // polling another thread's windows
    }
  });

  const UINT_PTR timer = SetTimer(nullptr, 0, kHeartbeatMs, Heartbeat);
  last_beat = SteadyClock::now();
  measuring = true;
  const SteadyClock::time_point clicked = SteadyClock::now();
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_DOWNLOAD, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_DOWNLOAD)));
  const SteadyClock::time_point deadline = SteadyClock::now() + kUpdateBound;
  MSG msg;
  while (window.Controller().TransferRunning() && SteadyClock::now() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kHeartbeatMs, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  measuring = false;
  const SteadyClock::time_point ended = SteadyClock::now();
  KillTimer(nullptr, timer);
  stop = true;
  closer.join();
  const JobResult result = window.Controller().DownloadResult();
  std::printf("update: %s in %.0f ms\n", result.status == JobStatus::Done ? "done" : result.message.c_str(),
              Ms(ended - clicked));
  std::printf("longest gap between %u ms heartbeats on the window's thread until the notice: %.1f ms (bound 50 ms)\n",
              kHeartbeatMs, Ms(longest_gap_in_transfer));
  std::printf("longest gap between %u ms heartbeats on the window's thread: %.1f ms (bound 50 ms), ending %.0f ms after the click\n",
              kHeartbeatMs, Ms(longest_gap), Ms(longest_gap_end - clicked));
  DestroyWindow(dialog);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result.status == JobStatus::Done ? 0 : 1;
}
