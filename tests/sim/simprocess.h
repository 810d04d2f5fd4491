#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "protocol/bytes.h"

namespace kqt::test {

// Generous bounds: each wait normally ends within milliseconds.
inline constexpr std::chrono::milliseconds kWait{3000};

// What is left of the time until `deadline`, in whole milliseconds for poll(); 0 once past.
[[nodiscard]] int remainingMs(std::chrono::steady_clock::time_point deadline);

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] std::string path(const std::string& name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
};

// The simulator as a child process, its standard output and error read through pipes.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The next output line (after those already returned) that contains `text`.
  std::optional<std::string> waitForLine(const std::string& text, std::chrono::milliseconds timeout = kWait);
  // The exit status once the process has ended; nothing if it is still running after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = kWait);
  void sendSignal(int signal) const;
  // Writes to the simulator's standard input, which stays open until the process is gone.
  bool writeInput(const std::string& text) const;
  [[nodiscard]] const std::vector<std::string>& lines() const noexcept { return lines_; }
  [[nodiscard]] std::string errorText();

 private:
  bool readOutput(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t seen_ = 0;
  bool outputClosed_ = false;
  std::optional<int> status_;
};

// The simulator serving its line in one network mode ("tcp", "udp" or "mbtcp") on a free loopback
// port, `extra` options after it.
class NetworkSimulator {
 public:
  NetworkSimulator(const std::string& mode, const std::vector<std::string>& extra);
  // The port name a console types, as the simulator printed it; empty when it did not start.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  SimProcess& process() noexcept { return process_; }

 private:
  SimProcess process_;
  std::string name_;
};

// The console's end of the line: opens the link path raw, as a serial port would be.
class ConsolePort {
 public:
  explicit ConsolePort(const std::string& path);
  ~ConsolePort();
  ConsolePort(const ConsolePort&) = delete;
  ConsolePort& operator=(const ConsolePort&) = delete;

  [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }
  [[nodiscard]] int fd() const noexcept { return fd_; }
  void send(const Bytes& bytes) const;
  // Reads until `count` bytes have come or `timeout` has passed; returns what came.
  [[nodiscard]] Bytes receive(std::size_t count, std::chrono::milliseconds timeout = kWait) const;

 private:
  int fd_ = -1;
};

}  // namespace kqt::test
