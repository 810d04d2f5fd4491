#include "sim/ptyserver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "sim/uart.h"

namespace kqt::sim {
namespace {

// After a hang-up the master side polls readable at once; look again only this much later.
constexpr auto kHangupPause = std::chrono::milliseconds(100);

}  // namespace

PtyServer::PtyServer(SimOptions options, std::ostream& trace)
    : options_(std::move(options)), trace_(trace, options_.quiet), control_(options_.control), gate_(options_.drop) {}

PtyServer::~PtyServer() {
  control_.close();
  removeLink();
  if (terminal_ >= 0) ::close(terminal_);
  if (master_ >= 0) ::close(master_);
}

void PtyServer::open() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) {
    throw SetupError(systemError("cannot open a pseudo-terminal"));
  }
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw SetupError(systemError("cannot unlock the pseudo-terminal"));
  }
  const char* name = ::ptsname(master_);
  if (name == nullptr) {
    throw SetupError(systemError("cannot name the pseudo-terminal"));
  }
  terminalPath_ = name;
  const int flags = ::fcntl(master_, F_GETFL);
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw SetupError(systemError("cannot make the pseudo-terminal non-blocking"));
  }
  openTerminalSide();
  makeLink();
  control_.open();
}

void PtyServer::openTerminalSide() {
  if (terminal_ >= 0) ::close(terminal_);
  terminal_ = ::open(terminalPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (terminal_ < 0) {
    throw SetupError(systemError("cannot open " + terminalPath_));
  }
  // Raw until the console sets its own line: no echo of answers, no newline translation.
  termios line{};
  if (::tcgetattr(terminal_, &line) == 0) {
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B9600);
    ::cfsetospeed(&line, B9600);
    ::tcsetattr(terminal_, TCSANOW, &line);
  }
  // A console that opens without setting a rate talks at the unit's.
  setTerminalRate(terminal_, options_.baud);
}

void PtyServer::makeLink() {
  const std::string& link = options_.link;
  struct stat status {};
  if (::lstat(link.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
    throw SetupError("cannot make the link " + link + ": it exists and is not a symbolic link");
  }
  // A link left behind by an earlier run is replaced in one step.
  const std::string fresh = link + ".new" + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  if (::symlink(terminalPath_.c_str(), fresh.c_str()) != 0) {
    throw SetupError(systemError("cannot make the link " + link));
  }
  if (::rename(fresh.c_str(), link.c_str()) != 0) {
    const std::string message = systemError("cannot make the link " + link);
    ::unlink(fresh.c_str());
    throw SetupError(message);
  }
  linked_ = true;
}

void PtyServer::removeLink() noexcept {
  if (!linked_) return;
  linked_ = false;
  // Another run may have taken the path over since: leave its link alone.
  std::array<char, 4096> target{};
  const ssize_t n = ::readlink(options_.link.c_str(), target.data(), target.size() - 1);
  if (n > 0 && terminalPath_ == std::string(target.data(), static_cast<std::size_t>(n))) {
    ::unlink(options_.link.c_str());
  }
}

void PtyServer::serve(int stopFd) {
  Bus bus(unitConfigs(options_));
  bus_ = &bus;
  LineFramer framer(bus, silenceGap(options_.baud), Clock::now());
  Clock::time_point hangupUntil{};
  while (true) {
    Clock::time_point now = Clock::now();
    const bool hungUp = now < hangupUntil;
    std::optional<Clock::time_point> deadline = framer.burstEnds();
    if (!pending_.empty()) deadline = earliest(deadline, pending_.front().nextDue());
    if (hungUp) deadline = earliest(deadline, hangupUntil);

    std::array<pollfd, 3> fds{{{stopFd, POLLIN, 0}, {hungUp ? -1 : master_, POLLIN, 0}, {control_.fd(), POLLIN, 0}}};
    timespec wait{};
    const int ready = ::ppoll(fds.data(), fds.size(), pollTimeout(deadline, now, wait), nullptr);
    if (ready < 0 && errno != EINTR) {
      throw SetupError(systemError("poll failed"));
    }
    if (fds[0].revents != 0) {
      return;
    }
    if (fds[2].revents != 0) {
      control_.read(bus, trace_);
    }
    now = Clock::now();
    if (fds[1].revents & POLLIN) {
      readLine(framer, hangupUntil);
    } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      hangupUntil = now + kHangupPause;
    }
    now = Clock::now();
    handle(framer.idle(now), now);
    writeDueAnswers(now);
  }
}

void PtyServer::readLine(LineFramer& framer, Clock::time_point& hangupUntil) {
  std::array<std::uint8_t, 256> chunk{};
  while (true) {
    const ssize_t n = ::read(master_, chunk.data(), chunk.size());
    if (n > 0) {
      const auto now = Clock::now();
      const Bytes sent(chunk.begin(), chunk.begin() + n);
      // An adapter without echo suppression hears its own request, byte by byte as it leaves.
      if (options_.echo) {
        const auto perByte = options_.pace ? transmissionTime(1, consoleRate()) : Clock::duration::zero();
        pending_.push_back({now, perByte, sent, 0, "echo"});
      }
      // A console at another rate than the unit's: the unit's receiver makes of it what it can.
      const Bytes heard = receivedAtRate(sent, consoleRate(), options_.baud);
      if (heard != sent) trace_(traceLine("<~", sent, "sent at " + std::to_string(consoleRate()) + " bit/s"));
      handle(framer.receive(heard.data(), heard.size(), now), now);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // EIO (or end of file): every descriptor of the terminal side is closed or hung up.
    // Take a fresh one so that the link keeps working, and look again a little later.
    hangupUntil = Clock::now() + kHangupPause;
    try {
      openTerminalSide();
    } catch (const SetupError& error) {
      trace_(std::string("terminal side lost: ") + error.what());
    }
    return;
  }
}

void PtyServer::handle(const std::vector<Exchange>& exchanges, Clock::time_point now) {
  for (const Exchange& exchange : exchanges) {
    if (!exchange.reply.answer.empty() && !gate_.pass()) {
      const char* why = AnswerGate::silenced() ? "silenced by SIGUSR1" : "dropped (--drop)";
      trace_(traceLine("<-", exchange.request, exchange.reply.note + ", not answered: " + why));
      continue;
    }
    trace_(traceLine("<-", exchange.request, exchange.reply.note));
    if (exchange.reply.answer.empty()) continue;
    // The console hears the answer at the rate it set on its side of the line.
    PendingAnswer answer{now, Clock::duration::zero(),
                         receivedAtRate(exchange.reply.answer, options_.baud, consoleRate()), 0, ""};
    // Every answer begins with its unit's address; a slow unit starts that much later.
    const Unit* unit = bus_ != nullptr ? bus_->find(exchange.reply.answer.front()) : nullptr;
    const auto delay = unit != nullptr ? unit->answerDelay() : std::chrono::milliseconds(0);
    answer.start += delay;
    if (options_.pace) {
      // A UART sends byte by byte: the answer starts after the turnaround, or after the answer
      // before it, and each byte reaches the line at its own time.
      answer.perByte = transmissionTime(1, options_.baud);
      answer.start += turnaroundTime(options_.baud);
    }
    // One talks at a time: an answer waits for the one on the line to end.
    if (!pending_.empty()) answer.start = std::max(answer.start, pending_.back().end());
    pending_.push_back(std::move(answer));
  }
  writeDueAnswers(now);
}

long PtyServer::consoleRate() const noexcept {
  const long rate = terminal_ >= 0 ? terminalRate(terminal_) : 0;
  return rate > 0 ? rate : options_.baud;
}

void PtyServer::writeDueAnswers(Clock::time_point now) {
  while (!pending_.empty()) {
    PendingAnswer& answer = pending_.front();
    std::size_t due = now < answer.start ? 0 : answer.bytes.size();
    if (answer.perByte > Clock::duration::zero()) {
      due = now < answer.start ? 0 : static_cast<std::size_t>((now - answer.start) / answer.perByte);
      due = std::min(due, answer.bytes.size());
    }
    bool failed = false;
    while (answer.written < due) {
      const ssize_t n = ::write(master_, answer.bytes.data() + answer.written, due - answer.written);
      if (n > 0) {
        answer.written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        failed = true;
        break;
      }
    }
    if (failed) {
      trace_(traceLine("->", answer.bytes,
                       systemError("not delivered, " + std::to_string(answer.written) + " bytes out")));
    } else if (answer.written == answer.bytes.size()) {
      trace_(traceLine("->", answer.bytes, answer.note));
    } else {
      return;  // the rest is not due yet
    }
    pending_.pop_front();
  }
}

}  // namespace kqt::sim
