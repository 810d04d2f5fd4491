#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/qtclock.h"
#include "link/txcomm.h"
#include "tests/link/ptypair.h"
#include "ui/rtutest.h"

extern char** environ;

namespace kqt::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const Bytes kModeZeroFrame{0xAA, 0x55, 0x00, 0x05, 0xE0, 0x50, 0x00, 0x01, 0x35};

// The environment of the test with the display and the platform of the console's choosing.
std::vector<std::string> environmentFor(const std::string& display) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
    environment.push_back(text);
  }
  environment.push_back("DISPLAY=" + display);
  environment.push_back("QT_QPA_PLATFORM=xcb");
  return environment;
}

// A program of the test's own, ended and reaped if it is still running when the test ends.
class Program {
 public:
  Program(std::vector<std::string> args, std::vector<std::string> environment, int closeInChild = -1,
          bool quiet = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
    if (quiet) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  }

  // Asked to end first, so that an X server takes its lock and socket with it.
  ~Program() {
    if (status_) return;
    ::kill(pid_, SIGTERM);
    if (waitForExit(5s)) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void signal(int number) const { ::kill(pid_, number); }

  // The exit status, or 128 plus the signal that ended it; nothing while it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    while (!status_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (SteadyClock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// An X server of the test's own on the first free display, as the operator's desktop.
class VirtualScreen {
 public:
  VirtualScreen() {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp",
                                             "-screen", "0", "1024x768x24"},
                    environmentFor(":0"), ready[0], true);
    ::close(ready[1]);
    std::string number;
    const auto deadline = SteadyClock::now() + 30s;
    while (number.find('\n') == std::string::npos && SteadyClock::now() < deadline) {
      pollfd wait{ready[0], POLLIN, 0};
      if (::poll(&wait, 1, 100) != 1) continue;
      char chunk[16];
      const ssize_t n = ::read(ready[0], chunk, sizeof chunk);
      if (n <= 0) break;
      number.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number.substr(0, number.find('\n'));
  }

  [[nodiscard]] const std::string& display() const noexcept { return display_; }

 private:
  std::optional<Program> server_;
  std::string display_;
};

// Runs an X tool on the screen; its standard output, or nothing when it failed.
std::optional<std::string> runTool(const VirtualScreen& screen, const std::string& command) {
  const std::string line = "DISPLAY=" + screen.display() + " timeout 30 " + command;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  std::array<char, 256> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
  return ::pclose(pipe) == 0 ? std::optional<std::string>(output) : std::nullopt;
}

// Where the port name field and "打开串口" lie in the main window, from a window built the same way
// here.
struct ControlPoints {
  std::string portName;
  std::string openButton;
  std::string firstRocker;
};

ControlPoints controlPoints() {
  TXComm link;
  SystemClock clock;
  QtMessagePump pump;
  TfrmRTUTest window(link, clock, pump);
  window.show();
  QCoreApplication::processEvents();
  const auto centre = [&window](const QWidget* widget) {
    const QPoint at = widget->mapTo(&window, widget->rect().center());
    return std::to_string(at.x()) + " " + std::to_string(at.y());
  };
  return {centre(window.Edit1), centre(window.Button1), centre(window.iSwitchRocker1)};
}

// The lock file the serial layer keeps for a device while the port is open.
std::optional<std::filesystem::path> lockFileOf(const std::string& devicePath) {
  std::string name = devicePath.substr(std::string("/dev/").size());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  for (const char* directory : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
    const std::filesystem::path file = std::filesystem::path(directory) / ("LCK.." + name);
    if (std::filesystem::exists(file)) return file;
  }
  return std::nullopt;
}

bool exclusiveFlagSet(int fd) {
  int exclusive = 0;
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

struct SignalCase {
  const char* name;
  int number;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class KilledConsole : public ::testing::TestWithParam<SignalCase> {};

// The console, opened on a line through its window, is sent a termination signal: it closes the
// port (lock file gone, exclusive flag cleared) and ends with status 0 as closing the window does,
// and the next opener gets the port.
TEST_P(KilledConsole, ClosesThePortAndEndsWithStatusZero) {
  PtyPair pty;
  VirtualScreen screen;
  Program console({KQT_CONSOLE_EXECUTABLE}, environmentFor(screen.display()));

  const auto window = runTool(screen, "xdotool search --sync --onlyvisible --name KQT5706");
  ASSERT_TRUE(window.has_value()) << "the console's window did not show (xdotool comes with scripts/setup.sh)";
  const std::string id = window->substr(0, window->find('\n'));
  // The operator types the terminal's path as the port name and presses "打开串口".
  const ControlPoints at = controlPoints();
  ASSERT_TRUE(runTool(screen, "xdotool mousemove --window " + id + " " + at.portName + " click 1 key ctrl+a"));
  ASSERT_TRUE(runTool(screen, "xdotool type --delay 20 " + pty.slavePath()));  // takes every word after it
  ASSERT_TRUE(runTool(screen, "xdotool mousemove --window " + id + " " + at.openButton + " click 1"));
  ASSERT_EQ(pty.readMaster(kModeZeroFrame.size(), 20s), kModeZeroFrame) << "the port did not open";

  const auto lockFile = lockFileOf(pty.slavePath());
  ASSERT_TRUE(lockFile.has_value()) << "no lock file while the port is open";
  ASSERT_TRUE(exclusiveFlagSet(pty.slaveFd()));

  console.signal(GetParam().number);
  EXPECT_EQ(console.waitForExit(20s), std::optional<int>(0));
  EXPECT_FALSE(std::filesystem::exists(*lockFile)) << *lockFile << " was left behind";
  EXPECT_FALSE(exclusiveFlagSet(pty.slaveFd())) << "the terminal still refuses other users";

  TXComm next;
  next.Settings().DeviceName = pty.slavePath();
  EXPECT_NO_THROW(next.OpenPort());
  EXPECT_TRUE(next.IsOpen());
}

// A signal that comes while an error box waits for the operator ends that box's loop as well.
TEST(KilledConsoleShowingAnError, EndsWithStatusZero) {
  VirtualScreen screen;
  Program console({KQT_CONSOLE_EXECUTABLE}, environmentFor(screen.display()));
  const auto window = runTool(screen, "xdotool search --sync --onlyvisible --name KQT5706");
  ASSERT_TRUE(window.has_value()) << "the console's window did not show (xdotool comes with scripts/setup.sh)";
  const std::string id = window->substr(0, window->find('\n'));
  // A rocker switched with the port closed: "Device not opened." in a box titled with the program.
  ASSERT_TRUE(runTool(screen, "xdotool mousemove --window " + id + " " + controlPoints().firstRocker + " click 1"));
  ASSERT_TRUE(runTool(screen, "xdotool search --sync --onlyvisible --name ^rtutest$")) << "no error box";

  console.signal(SIGTERM);
  EXPECT_EQ(console.waitForExit(20s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledConsole,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt::test
