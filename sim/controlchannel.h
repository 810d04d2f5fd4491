#pragma once

#include <string>

#include "sim/bus.h"
#include "sim/trace.h"

namespace kqt::sim {

// Where control commands come from (--control): a named pipe made at a path, or standard input
// for "-". Each whole line is carried out on the units and answered on the trace's output.
class ControlChannel {
 public:
  explicit ControlChannel(std::string path) : path_(std::move(path)) {}
  ~ControlChannel() { close(); }
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Makes and opens the pipe (nothing without a path); throws SetupError when it cannot.
  void open();
  void close() noexcept;
  // The descriptor to poll for reading; -1 when there is none (or standard input has ended).
  [[nodiscard]] int fd() const noexcept { return fd_; }
  // Reads what the channel holds and carries out each whole line.
  void read(Bus& bus, const Trace& trace);

 private:
  std::string path_;
  int fd_ = -1;
  // The pipe's own writer: without it the pipe reads as ended whenever no one else holds it open.
  int writer_ = -1;
  bool made_ = false;
  std::string line_;
};

}  // namespace kqt::sim
