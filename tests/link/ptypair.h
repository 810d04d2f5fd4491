#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "protocol/bytes.h"

namespace kqt::test {

// A pseudo-terminal pair made in the test: the component opens the slave by its path, the test
// plays the unit on the master. The test keeps a slave descriptor of its own to look at the
// line settings and at what is queued, without reading anything.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  [[nodiscard]] const std::string& slavePath() const noexcept { return slavePath_; }
  [[nodiscard]] int slaveFd() const noexcept { return slave_; }

  // Blocks until the kernel took every byte.
  void writeMaster(const Bytes& data) const;
  // What the component sent, up to `count` bytes, waiting at most `timeout` in all.
  [[nodiscard]] Bytes readMaster(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until at least `count` bytes sit in the slave's input queue.
  [[nodiscard]] bool waitQueuedAtSlave(std::size_t count, std::chrono::milliseconds timeout) const;
  // The unit side vanishes: the slave is hung up, as when an adapter is pulled.
  void closeMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// The output rate of the tty behind `fd`, read with TCGETS2 so custom rates show too.
[[nodiscard]] unsigned long lineSpeed(int fd);

}  // namespace kqt::test
