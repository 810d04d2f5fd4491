/*
 * Moves raw bytes between a test and the master end of a pseudo-terminal, and looks at the slave
 * end without reading from it. The constructor opens both descriptors and keeps the slave's path
 * for the component under test. Reading and the queue wait run against a steady-clock deadline,
 * while writing goes on until all bytes are taken or an error throws.
 */
#include "tests/link/ptypair.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace kqt::test {

PtyPair::PtyPair() {
  char name[128] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  slavePath_ = name;
}

PtyPair::~PtyPair() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void PtyPair::writeMaster(const Bytes& data) const {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(master_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("write to master failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

Bytes PtyPair::readMaster(std::size_t count, std::chrono::milliseconds timeout) const {
  Bytes data;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (data.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A poll that times out or is interrupted comes back here, so the deadline alone ends the
    // wait. A result shorter than `count` means time-out, hang-up or a read error.
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - data.size()));
    if (n <= 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  return data;
}

bool PtyPair::waitQueuedAtSlave(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The queue is looked at once even when the timeout is zero.
  do {
    int queued = 0;
    if (::ioctl(slave_, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void PtyPair::closeMaster() {
  if (master_ >= 0) ::close(master_);
  // The -1 keeps the destructor from closing the same number again.
  master_ = -1;
}

}  // namespace kqt::test
