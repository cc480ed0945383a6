// Bad input for quorvan-cli: port paths that are no detector, and a
// "detector" that answers with any bytes at all. The tool never crashes:
// each case ends with its exit code and a message that names the port and
// the cause, and nothing is reported as success.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/receive_parser.h"
#include "device/identity.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/transfer_data.h"

namespace quorvan {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::RunProgram;
using testing::SimProcess;

ProgramResult Cli(const std::vector<std::string>& args) { return RunProgram(QUORVAN_CLI_PATH, args); }

// A folder of odd files, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string templ = (fs::temp_directory_path() / "quorvan-bad-input-XXXXXX").string();
    if (mkdtemp(templ.data())) path_ = templ;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// A pseudo-terminal whose master side the test plays as the detector.
class TestPty {
 public:
  TestPty() {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    path_ = ttyname(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Kept open so the line does not hang up between the tool's opens.
    slave_ = slave;
  }
  ~TestPty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  int master() const { return master_; }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST(BadInput, PortPathsThatAreNoDetector) {
  Scratch dir;
  ASSERT_TRUE(dir.ok());
  const std::string folder = dir / "folder";
  const std::string dangling = dir / "dangling";
  const std::string fifo = dir / "fifo";
  fs::create_directory(folder);
  fs::create_symlink(dir / "gone", dangling);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string too_long = "/tmp/" + std::string(5000, 'x');

  struct Case {
    std::string port;
    std::string cause;  // in the message, after the port's name
  };
  const Case cases[] = {
      {folder, "not a serial device"},
      {dangling, "no such port"},
      {fifo, "not a serial device"},
      {"/dev/null", "not a serial device"},
      {"/proc/self/status", "not a serial device"},
      {too_long, too_long.substr(0, 40)},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Cli({"info", "--port", c.port});
    const std::string name = c.port.substr(0, 60);
    EXPECT_EQ(r.exit_code, 2) << name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.port.substr(0, 40)), std::string::npos) << name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << name;
  }
}

TEST(BadInput, PortWithoutPermission) {
  TestPty pty;
  ASSERT_FALSE(pty.path().empty());
  ProgramResult r;
  if (geteuid() == 0) {
    // Root may open anything: ask as nobody, who may not open a root-owned
    // 0600 terminal.
    ASSERT_EQ(chmod(pty.path().c_str(), 0600), 0);
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
    r = RunProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", QUORVAN_CLI_PATH,
                                        "info", "--port", pty.path()});
  } else {
    ASSERT_EQ(chmod(pty.path().c_str(), 0), 0);
    r = Cli({"info", "--port", pty.path()});
  }
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find(pty.path() + ": permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// Plays a detector that answers every "in" with `answer(request number)`,
// until the tool has gone.
class ScriptedDetector {
 public:
  ScriptedDetector(int master, std::function<std::vector<uint8_t>(int)> answer)
      : master_(master), answer_(std::move(answer)), thread_([this] { Run(); }) {}
  ~ScriptedDetector() {
    stop_ = true;
    thread_.join();
  }

 private:
  // How long one poll of the master waits before it looks at stop_ again.
  static constexpr int kPollSliceMs = 20;

  void Run() {
    std::string line;
    int requests = 0;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, kPollSliceMs) <= 0 || !(p.revents & POLLIN)) continue;
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\r') {
          line.push_back(buffer[i]);
          continue;
        }
        if (line == "in") {
          const std::vector<uint8_t> bytes = answer_(++requests);
          // The master is non-blocking: a tool that stopped reading leaves
          // the rest unsent, and the loop still sees stop_.
          size_t sent = 0;
          while (sent < bytes.size() && !stop_) {
            const ssize_t w = write(master_, bytes.data() + sent, bytes.size() - sent);
            if (w > 0) {
              sent += static_cast<size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
              break;
            } else {
              pollfd out{master_, POLLOUT, 0};
              poll(&out, 1, kPollSliceMs);
            }
          }
        }
        line.clear();
      }
    }
  }

  int master_;
  std::function<std::vector<uint8_t>(int)> answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

ReplyFrame ValidFrame(std::mt19937& random) {
  ReplyFrame frame;
  for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
  frame[0] = 0x02;
  frame[1] = 0xAA;
  frame[2] = 0x55;
  frame[102] = 0x03;
  frame[kChecksumOffset] = FrameChecksum(frame);
  return frame;
}

TEST(BadInput, AnyReplyBytes) {
  // Each kind of answer, with a fixed seed so a failure can be run again.
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(std::mt19937&, int)> answer;
    std::vector<int> exit_codes;  // what may come of it
  };
  auto noise = [](std::mt19937& random, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  };
  const Case cases[] = {
      {"noise", [&](std::mt19937& r, int) { return noise(r, 400); }, {0, 3}},
      {"flood of start bytes", [](std::mt19937&, int) { return std::vector<uint8_t>(4096, 0x02); }, {3}},
      {"noise then a frame of random content",
       [&](std::mt19937& r, int) {
         std::vector<uint8_t> bytes = noise(r, 50);
         bytes.push_back(0x00);  // not a start byte: the frame starts cleanly after it
         const ReplyFrame frame = ValidFrame(r);
         std::vector<uint8_t> out;
         for (uint8_t b : bytes) out.push_back(b == 0x02 ? 0x00 : b);
         out.insert(out.end(), frame.begin(), frame.end());
         return out;
       },
       {0}},
      {"frames of random content with every other checksum wrong",
       [](std::mt19937& r, int request) {
         ReplyFrame frame = ValidFrame(r);
         if (request % 2 == 1) frame[kChecksumOffset] ^= 0x01;
         return std::vector<uint8_t>(frame.begin(), frame.end());
       },
       {0}},
      {"half a frame", [](std::mt19937& r, int) {
         const ReplyFrame frame = ValidFrame(r);
         return std::vector<uint8_t>(frame.begin(), frame.begin() + 60);
       },
       {0, 3}},
      {"megabyte of noise", [&](std::mt19937& r, int request) {
         return request == 1 ? noise(r, 1 << 20) : std::vector<uint8_t>{};
       },
       {0, 3}},
  };
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      TestPty pty;
      ASSERT_FALSE(pty.path().empty());
      std::mt19937 random(seed);
      ProgramResult r;
      {
        ScriptedDetector detector(pty.master(), [&](int request) { return c.answer(random, request); });
        r = Cli({"info", "--port", pty.path(), "--json"});
      }
      const std::string name = std::string(c.name) + " (seed " + std::to_string(seed) + ")";
      EXPECT_NE(std::find(c.exit_codes.begin(), c.exit_codes.end(), r.exit_code), c.exit_codes.end())
          << name << ": exit " << r.exit_code << "\n" << r.err;
      if (r.exit_code == 0) {
        EXPECT_EQ(r.out.rfind("{\"port\":\"" + pty.path() + "\",\"model\":", 0), 0u) << name << "\n" << r.out;
      } else {
        // The failure, as one JSON result.
        EXPECT_EQ(r.out.rfind("{\"event\":\"result\",", 0), 0u) << name << "\n" << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << name << "\n" << r.out;
        EXPECT_NE(r.err.find(pty.path()), std::string::npos) << name << "\n" << r.err;
      }
    }
  }
}

// What an update file can be instead of a firmware image or sound data.
enum class FileKind { Good, Missing, Empty, Folder, DanglingLink, Unreadable, PastImage, Past4GiB };

void MakeFile(const std::string& path, FileKind kind, const std::vector<uint8_t>& good) {
  auto write = [&](const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  switch (kind) {
    case FileKind::Good: write(good); break;
    case FileKind::Missing: break;
    case FileKind::Empty: write({}); break;
    case FileKind::Folder: fs::create_directory(path); break;
    case FileKind::DanglingLink: fs::create_symlink(path + ".gone", path); break;
    case FileKind::Unreadable: write(good); chmod(path.c_str(), 0); break;
    case FileKind::PastImage: write(testing::PatternBytes(300 * 1024, 7)); break;
    // Sparse: 4 GiB of nothing and then the image; its size does not fit
    // the 32 bits the streams carry.
    case FileKind::Past4GiB: write(good); fs::resize_file(path, (uint64_t{1} << 32) + good.size()); break;
  }
}

TEST(BadInput, UpdateFilesThatCannotBeSent) {
  struct Case {
    const char* name;
    FileKind firmware, loader, sound;
    int exit_code;
    std::string said;  // in the output or the errors
  };
  const Case cases[] = {
      {"firmware missing", FileKind::Missing, FileKind::Good, FileKind::Good, 7, "VRGpsFW.bin"},
      {"firmware empty", FileKind::Empty, FileKind::Good, FileKind::Good, 7, "is empty; nothing was sent"},
      {"firmware a folder", FileKind::Folder, FileKind::Good, FileKind::Good, 7, "not a regular file"},
      {"firmware a dangling link", FileKind::DanglingLink, FileKind::Good, FileKind::Good, 7, "VRGpsFW.bin"},
      {"firmware unreadable", FileKind::Unreadable, FileKind::Good, FileKind::Good, 7, "permission denied"},
      {"firmware past the image", FileKind::PastImage, FileKind::Good, FileKind::Good, 7, "larger than"},
      {"firmware past 4 GiB", FileKind::Past4GiB, FileKind::Good, FileKind::Good, 7, "larger than 4 GiB"},
      {"sound empty", FileKind::Good, FileKind::Good, FileKind::Empty, 7, "VRSound.bin"},
      {"sound a folder", FileKind::Good, FileKind::Good, FileKind::Folder, 7, "not a regular file"},
      {"sound past 4 GiB", FileKind::Good, FileKind::Good, FileKind::Past4GiB, 7, "larger than 4 GiB"},
      // The loader is optional: without a usable one the fill stays 0xFF,
      // and the result says why.
      {"loader a folder", FileKind::Good, FileKind::Folder, FileKind::Good, 0,
       "Update complete (without a loader: VRGpsBOOT.bin could not be used: is a folder, not a regular file).\n"},
      {"loader a dangling link", FileKind::Good, FileKind::DanglingLink, FileKind::Good, 0,
       "Update complete (without a loader: VRGpsBOOT.bin missing).\n"},
      {"loader missing", FileKind::Good, FileKind::Missing, FileKind::Good, 0,
       "Update complete (without a loader: VRGpsBOOT.bin missing).\n"},
      {"loader empty", FileKind::Good, FileKind::Empty, FileKind::Good, 0,
       "Update complete (without a loader: VRGpsBOOT.bin is empty).\n"},
      {"loader past its limit", FileKind::Good, FileKind::PastImage, FileKind::Good, 0,
       "Update complete (without a loader: VRGpsBOOT.bin is 307200 bytes, over the limit).\n"},
      {"loader good", FileKind::Good, FileKind::Good, FileKind::Good, 0, "Update complete.\n"},
  };
  const std::vector<uint8_t> firmware = testing::PatternBytes(8 * 1024, 1), loader = testing::PatternBytes(500, 2),
                             sound = testing::PatternBytes(3000, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim;
    ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    MakeFile(dir / "VRGpsFW.bin", c.firmware, firmware);
    MakeFile(dir / "VRGpsBOOT.bin", c.loader, loader);
    MakeFile(dir / "VRSound.bin", c.sound, sound);
    const std::string folder = fs::path(dir / "VRGpsFW.bin").parent_path().string();
    std::vector<std::string> args = {QUORVAN_CLI_PATH, "update", "--port", sim.Port(), "--dir", folder};
    const bool unreadable = c.firmware == FileKind::Unreadable;
    if (unreadable && geteuid() == 0) {
      // Root reads anything: run as nobody, who may use the port and the folder.
      if (!fs::exists("/usr/bin/setpriv")) continue;
      chmod(sim.Port().c_str(), 0666);
      chmod(folder.c_str(), 0755);
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
      args.insert(args.begin(), "/usr/bin/setpriv");
    }
    const std::string program = args.front();
    args.erase(args.begin());
    const ProgramResult r = RunProgram(program, args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    if (c.exit_code != 0) {
      EXPECT_EQ(r.out.find("Update complete"), std::string::npos) << r.out;
    }
  }
}

TEST(BadInput, UpdateFolderThatIsNoFolder) {
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  Scratch dir;
  MakeFile(dir / "plain", FileKind::Good, {1, 2, 3});
  for (const std::string& folder : {dir / "nowhere", dir / "plain"}) {
    const ProgramResult r = Cli({"update", "--port", sim.Port(), "--dir", folder});
    EXPECT_EQ(r.exit_code, 7) << folder << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("VRGpsFW.bin"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace quorvan

namespace quorvan {
namespace {

// The command lines of both tools: every option takes its value as
// "--opt VALUE" or "--opt=VALUE", a missing value is named, and every usage
// error ends with status 1 before anything is opened.
TEST(BadInput, CommandLinesOfBothTools) {
  // "=" on both sides: the simulator plays the model it was given, and the
  // tool talks to the port it was given.
  SimProcess sim({"--model=K-410", "--firmware=9.9"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  const ProgramResult info = Cli({"info", "--port=" + sim.Port(), "--json"});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find(R"("model":"K-410     ","firmware":"9.9")"), std::string::npos) << info.out;

  struct Case {
    std::string program;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> said;  // on standard error, or standard output for 0
  };
  const std::string cli = QUORVAN_CLI_PATH, sim_path = QUORVAN_SIM_PATH;
  const Case cases[] = {
      {cli, {"update", "--port=/dev/quorvan-none", "--dir=/tmp", "--set=Zone=5", "--apply"}, 2, {"no such port"}},
      {cli, {"update", "--port", "/dev/quorvan-none", "--dir"}, 1, {"--dir", "DIR missing"}},
      {cli, {"update", "--port", "/dev/quorvan-none", "--set"}, 1, {"--set", "NAME=VALUE missing"}},
      // One value to a --set; the next word is not a second one.
      {cli, {"update", "--set", "Zone=5", "Ospd=120", "--apply"}, 1, {"unknown argument \"Ospd=120\""}},
      {cli, {"list", "--json", "extra"}, 1, {"unknown argument \"extra\"", "usage: quorvan-cli list [--json]"}},
      {cli, {"update", "--help"}, 0,
       {"usage: quorvan-cli update [--port PATH ...] [--all] [--dir DIR] [--set NAME=VALUE ...]", "--apply",
        "wait (up to 30 s) for the detector"}},
      {cli, {"help"}, 0,
       {"commands:", "exit codes:", "did not answer again within 30 s, another detector answered,\n"}},
      {cli, {"--version"}, 0, {"quorvan-cli " QUORVAN_VERSION "\n"}},
      {sim_path, {"--noise"}, 1, {"--noise", "N missing"}},
      {sim_path, {"--noise=70000"}, 1, {"--noise 70000: expected a number from 0 to 65536"}},
      {sim_path, {"--split", "3", "--colour"}, 1, {"unknown option --colour"}},
      {sim_path, {"--nak-once=2", "--help"}, 0, {"usage: quorvan-sim", "--nak-once K"}},
      {sim_path, {"--version"}, 0, {"quorvan-sim " QUORVAN_VERSION "\n"}},
  };
  for (const Case& c : cases) {
    std::string line = c.program;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const ProgramResult r = RunProgram(c.program, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    const std::string& said = c.exit_code == 0 ? r.out : r.err;
    for (const std::string& words : c.said) EXPECT_NE(said.find(words), std::string::npos) << said;
    if (c.exit_code == 1) {
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
}  // namespace quorvan
