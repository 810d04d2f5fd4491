#include "sim/controlchannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "sim/control.h"
#include "sim/setuperror.h"

namespace kqt::sim {
namespace {

// A control line longer than this is not a command.
constexpr std::size_t kMaxControlLine = 1024;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

void ControlChannel::open() {
  if (path_.empty()) return;
  if (path_ == "-") {
    fd_ = STDIN_FILENO;
    return;
  }
  struct stat status {};
  if (::lstat(path_.c_str(), &status) == 0) {
    if (!S_ISFIFO(status.st_mode)) {
      throw SetupError("cannot make the control pipe " + path_ + ": it exists and is not a named pipe");
    }
    // A pipe left behind by an earlier run is made afresh.
    ::unlink(path_.c_str());
  }
  if (::mkfifo(path_.c_str(), 0600) != 0) {
    throw SetupError(systemError("cannot make the control pipe " + path_));
  }
  made_ = true;
  fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ >= 0) writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0 || writer_ < 0) {
    throw SetupError(systemError("cannot open the control pipe " + path_));
  }
}

void ControlChannel::close() noexcept {
  if (fd_ > STDIN_FILENO) ::close(fd_);
  if (writer_ >= 0) ::close(writer_);
  fd_ = writer_ = -1;
  if (made_) {
    made_ = false;
    ::unlink(path_.c_str());
  }
}

void ControlChannel::read(Bus& bus, const Trace& trace) {
  std::array<char, 512> chunk{};
  // Standard input may block: it is read once for each time it is ready, the pipe until empty.
  const bool readOnce = fd_ == STDIN_FILENO;
  while (fd_ >= 0) {
    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // EAGAIN: all read
    if (n == 0) {
      // Standard input has ended (the pipe never does: it holds its own writer).
      fd_ = -1;
      return;
    }
    line_.append(chunk.data(), static_cast<std::size_t>(n));
    std::string::size_type newline;
    while ((newline = line_.find('\n')) != std::string::npos) {
      const std::string command = trimmed(line_.substr(0, newline));
      line_.erase(0, newline + 1);
      if (command.empty()) continue;
      // Answered even with --quiet: whoever sends commands waits for this line.
      trace.always() << applyControl(bus, command) << std::endl;
    }
    if (line_.size() > kMaxControlLine) {
      line_.clear();
      trace.always() << "error line longer than " << kMaxControlLine << " bytes" << std::endl;
    }
    if (readOnce) return;
  }
}

}  // namespace kqt::sim
