#pragma once

#include <functional>
#include <string>
#include <vector>

#include "link/traffic.h"
#include "tests/support/eventtrace.h"

namespace kqt::test {

// The window as the traffic routines see it: every log line, status text and decode call kept.
class RecordingView : public TrafficView {
 public:
  explicit RecordingView(EventTrace* trace = nullptr) : trace_(trace) {}

  void appendLog(const std::string& line) override {
    logs.push_back(line);
    if (trace_) trace_->add("log " + line);
  }
  void setStatusText(const std::string& text) override {
    statuses.push_back(text);
    if (trace_) trace_->add("status " + text);
  }
  void decode(const Bytes& data) override {
    decoded.push_back(data);
    if (trace_) trace_->add("decode " + hexOf(data));
    if (onDecode) onDecode(data);
  }

  [[nodiscard]] std::int32_t slaveAddress() const override { return address; }

  std::vector<std::string> logs;
  std::vector<std::string> statuses;
  std::vector<Bytes> decoded;
  std::int32_t address = 1;  // the console's slave address
  // Runs inside decode, e.g. a rocker switch sending its relay command.
  std::function<void(const Bytes&)> onDecode;

 private:
  EventTrace* trace_;
};

}  // namespace kqt::test
