#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/seriallink.h"
#include "link/traffic.h"

namespace kqt::bench {

// Resident bytes of this process, from /proc.
inline long residentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// User plus system CPU time of this process.
inline std::chrono::microseconds processCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return std::chrono::duration_cast<std::chrono::microseconds>(us(usage.ru_utime) + us(usage.ru_stime));
}

// A clock whose pauses cost nothing, so a figure shows the console's own work.
class InstantClock : public Clock {
 public:
  std::string dateTimeText() override { return "2026-12-15 10:00:00"; }
  void sleep(std::chrono::milliseconds) override {}
};

class NoPump : public MessagePump {
 public:
  void processMessages() override {}
};

// A port that is always open and, at each poll, hands out the next of its answers.
class AnsweringLink : public SerialPortLink {
 public:
  explicit AnsweringLink(std::vector<Bytes> answers) : answers_(std::move(answers)) {}
  PortSettings& Settings() override { return settings_; }
  bool IsOpen() const override { return true; }
  void OpenPort() override {}
  void ClosePort() override {}
  void WriteBytes(const Bytes&) override {}
  Bytes ReadAvailable() override {
    // The poll reads twice: the answer, then nothing more after its pause.
    pending_ = !pending_;
    if (!pending_) return {};
    next_ = (next_ + 1) % answers_.size();
    return answers_[next_];
  }

 private:
  PortSettings settings_;
  std::vector<Bytes> answers_;
  std::size_t next_ = 0;
  bool pending_ = false;
};

// Forwards to a real port and counts the read requests that go out; `onReadRequest` runs after
// each one has gone.
class CountingLink : public SerialLink {
 public:
  explicit CountingLink(SerialLink& inner) : inner_(inner) {}
  [[nodiscard]] std::string& DeviceName() override { return inner_.DeviceName(); }
  [[nodiscard]] SerialLine* serialLine() noexcept override { return inner_.serialLine(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  void OpenPort() override { inner_.OpenPort(); }
  void ClosePort() override { inner_.ClosePort(); }
  void WriteBytes(const Bytes& data) override {
    const bool readRequest = data.size() == 8 && data[1] == 0x03;
    inner_.WriteBytes(data);
    if (!readRequest) return;
    ++readRequests;
    if (onReadRequest) onReadRequest();
  }
  Bytes ReadAvailable() override { return inner_.ReadAvailable(); }
  // A network link gathers answers by frame and numbers its Modbus TCP requests: the window must
  // see both through the counter, or it would read a network link as a serial line.
  void setOnData(DataNotice notice) override { inner_.setOnData(std::move(notice)); }
  [[nodiscard]] AnswerFraming Framing() const override { return inner_.Framing(); }
  [[nodiscard]] std::uint16_t LastTransaction() const override { return inner_.LastTransaction(); }

  long readRequests = 0;
  std::function<void()> onReadRequest;

 private:
  SerialLink& inner_;
};

}  // namespace kqt::bench
