/*
 * Runs the simulator as a real child process and gives tests the means to talk to it. SimProcess
 * connects three pipes to the child; waitForLine and waitForExit both pull its output through
 * readOutput, which cuts it into lines and notes when the pipe closes. NetworkSimulator builds on
 * that to learn the port name from the printed line, while ConsolePort opens a terminal path and
 * exchanges raw bytes. Waits are bounded by a deadline that remainingMs turns into poll timeouts.
 */
#include "tests/sim/simprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace kqt::test {

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  // Fractions are cut off, so with 0.7 ms left the result is 0 and poll returns at once.
  return left > 0 ? static_cast<int>(left) : 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it has to be called before anything else can overwrite the failing call's value.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kqt-sim-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, so afterwards pattern holds the real
  // path.
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  root_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not report a failed removal by an exception, which must
  // not leave a destructor.
  std::filesystem::remove_all(root_, ignored);
}

SimProcess::SimProcess(const std::vector<std::string>& args) {
  int in[2];
  int out[2];
  int err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Once the ends are duplicated onto 0, 1 and 2 the child drops the originals; if it kept in[1],
  // its own standard input would never reach end of file.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<std::string> all{KQT_SIM_EXECUTABLE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `all`, so that vector must stay unchanged until the spawn.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, KQT_SIM_EXECUTABLE, &actions, nullptr, argv.data(), environ);
  // The parent then gives up the child's ends: while it held out[1] itself, reading the output
  // would never report the end that waitForExit relies on.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (spawned != 0) {
    // posix_spawn returns its error number instead of setting errno, which is where fail looks.
    errno = spawned;
    fail("posix_spawn " KQT_SIM_EXECUTABLE);
  }
}

SimProcess::~SimProcess() {
  // A child already reaped by waitForExit is left alone, since its process id may belong to
  // another process by now.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(in_);
  ::close(out_);
  ::close(err_);
}

bool SimProcess::writeInput(const std::string& text) const {
  return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool SimProcess::readOutput(std::chrono::milliseconds timeout) {
  if (outputClosed_) return false;
  pollfd fd{out_, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  std::array<char, 4096> chunk{};
  const ssize_t n = ::read(out_, chunk.data(), chunk.size());
  if (n <= 0) {
    outputClosed_ = true;
    return false;
  }
  partial_.append(chunk.data(), static_cast<std::size_t>(n));
  // Text after the last newline stays in partial_ for the next read: "ab\ncd" yields the line "ab"
  // and keeps "cd".
  for (auto newline = partial_.find('\n'); newline != std::string::npos; newline = partial_.find('\n')) {
    lines_.push_back(partial_.substr(0, newline));
    partial_.erase(0, newline + 1);
  }
  return true;
}

std::optional<std::string> SimProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    for (; seen_ < lines_.size(); ++seen_) {
      // Moving seen_ past the match makes the next search start behind it; lines skipped on the
      // way are not looked at again.
      if (lines_[seen_].find(text) != std::string::npos) return lines_[seen_++];
    }
    // A failed read may only mean that poll was interrupted, so the search ends only on closed
    // output or a passed deadline.
    if (!readOutput(std::chrono::milliseconds(remainingMs(deadline))) && (outputClosed_ || Clock::now() >= deadline)) {
      return std::nullopt;
    }
  }
}

NetworkSimulator::NetworkSimulator(const std::string& mode, const std::vector<std::string>& extra)
    : process_([&] {
        // Port 0 lets the system pick a free port, so the number has to be read back from the
        // output.
        std::vector<std::string> args{"--" + mode, "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
      }()) {
  const std::string scheme = mode + "://";
  const auto line = process_.waitForLine(scheme + "127.0.0.1:");
  if (!line) return;
  const auto at = line->find(scheme);
  name_ = line->substr(at, line->find_first_of(" \r\n", at) - at);
}

std::optional<int> SimProcess::waitForExit(std::chrono::milliseconds timeout) {
  // The simulator's output closes when it ends; then its status is ready.
  const auto deadline = Clock::now() + timeout;
  while (!outputClosed_ && Clock::now() < deadline) {
    // Reading on also keeps the child from blocking on a full pipe before it can exit.
    readOutput(std::chrono::milliseconds(remainingMs(deadline)));
  }
  if (!outputClosed_) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) fail("waitpid");
  // Death by a signal is reported as shells do it: SIGKILL, number 9, gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void SimProcess::sendSignal(int signal) const { ::kill(pid_, signal); }

std::string SimProcess::errorText() {
  std::string text;
  std::array<char, 4096> chunk{};
  pollfd fd{err_, POLLIN, 0};
  while (::poll(&fd, 1, 0) > 0) {
    const ssize_t n = ::read(err_, chunk.data(), chunk.size());
    // A closed pipe keeps poll returning at once, so the empty read has to end the loop.
    if (n <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return text;
}

ConsolePort::ConsolePort(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return;
  termios line{};
  // Raw mode switches off echo, line editing and character translation, which would alter binary
  // frames.
  if (::tcgetattr(fd_, &line) == 0) {
    ::cfmakeraw(&line);
    ::tcsetattr(fd_, TCSANOW, &line);
  }
  ::tcflush(fd_, TCIOFLUSH);
}

ConsolePort::~ConsolePort() {
  if (fd_ >= 0) ::close(fd_);
}

void ConsolePort::send(const Bytes& bytes) const {
  if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("write to the link");
}

Bytes ConsolePort::receive(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  Bytes got;
  while (got.size() < count) {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, remainingMs(deadline)) <= 0) break;
    std::array<std::uint8_t, 256> chunk{};
    // Asks for no more than is missing, so bytes beyond `count` stay in the port for the next
    // call.
    const ssize_t n = ::read(fd_, chunk.data(), std::min(chunk.size(), count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
  }
  return got;
}

}  // namespace kqt::test
