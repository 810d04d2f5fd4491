/*
 * On Unix, carries caught signals out of the handler into Qt's event loop. Handler and object
 * share one process-wide socket pair: the handler writes a byte, the notifier wakes readPending(),
 * and that emits received for each byte read. The constructor sets up the sockets before the
 * handlers, and the destructor resets the handlers before closing the sockets. Elsewhere the
 * methods are empty.
 */
#include "ui/terminationsignals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace kqt {
namespace {

constexpr int kCaught[] = {SIGTERM, SIGINT, SIGHUP};

// [0] is read by the notifier, [1] written by the handler.
int signalSocket[2] = {-1, -1};

extern "C" void onTerminationSignal(int signalNumber) {
  // write() may change errno, which the interrupted code could be about to check.
  const int savedErrno = errno;
  const auto number = static_cast<unsigned char>(signalNumber);
  // Non-blocking: with the socket full, the signals already waiting say enough.
  [[maybe_unused]] const ssize_t written = ::write(signalSocket[1], &number, 1);
  errno = savedErrno;
}

void setFlags(int fd) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void setHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on as if nothing happened; the loop picks the signal up next.
  action.sa_flags = SA_RESTART;
  for (const int signalNumber : kCaught) ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  // A descriptor of 0 or more means another instance holds the pair.
  if (signalSocket[0] >= 0) throw std::logic_error("termination signals are already caught");
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSocket) != 0) {
    throw std::runtime_error("no socket pair for termination signals");
  }
  setFlags(signalSocket[0]);
  setFlags(signalSocket[1]);
  notifier_ = new QSocketNotifier(signalSocket[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
  // Comes last, so the handler finds the pair open and non-blocking.
  setHandler(onTerminationSignal);
}

TerminationSignals::~TerminationSignals() {
  // Comes first, so that a later signal does not write to a closed descriptor; the notifier then
  // goes before the socket it watches.
  setHandler(SIG_DFL);
  delete notifier_;
  ::close(signalSocket[0]);
  ::close(signalSocket[1]);
  signalSocket[0] = signalSocket[1] = -1;
}

void TerminationSignals::readPending() {
  unsigned char numbers[16];
  for (;;) {
    const ssize_t count = ::read(signalSocket[0], numbers, sizeof numbers);
    if (count > 0) {
      for (ssize_t i = 0; i < count; ++i) emit received(numbers[i]);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    // Reached once the socket is drained: being non-blocking, it fails the read instead of
    // stalling the event loop.
    return;
  }
}

}  // namespace kqt

#else

namespace kqt {

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::readPending() {}

}  // namespace kqt

#endif
