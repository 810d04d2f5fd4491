#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "link/seriallink.h"
#include "tests/support/eventtrace.h"
#include "tests/support/fakeclock.h"

namespace kqt::test {

// A serial link in memory. Writes are recorded; received bytes are scripted as chunks that are
// queued now (`arrive`) or once the fake clock reaches a time (`arriveAt`), so one answer can be
// split over polls or several merged into one. Errors are scripted per operation and stay set
// until cleared.
class FakeLink : public SerialPortLink {
 public:
  explicit FakeLink(EventTrace* trace = nullptr, const FakeClock* clock = nullptr) : trace_(trace), clock_(clock) {}

  PortSettings& Settings() override { return settings; }
  bool IsOpen() const override { return open; }

  void OpenPort() override {
    note("open " + settings.DeviceName);
    openings.push_back(settings);
    if (openError) throw *openError;
    if (openException) std::rethrow_exception(openException);
    open = openSucceeds;
    if (open) queued_.clear();  // opening empties the driver's queues
  }

  void ClosePort() override {
    note("close");
    if (!open) throw EDeviceError(kDeviceNotOpened);
    open = false;
  }

  void WriteBytes(const Bytes& data) override {
    if (!open) throw EDeviceError(kDeviceNotOpened);
    if (writeError) {
      note("write failed " + hexOf(data));
      if (errorClosesPort) open = false;
      throw *writeError;
    }
    if (onWrite) onWrite(data);
    note("write " + hexOf(data));
    writes.push_back(data);
  }

  Bytes ReadAvailable() override {
    if (!open) throw EDeviceError(kDeviceNotOpened);
    ++readCount;
    if (readError) {
      if (errorClosesPort) open = false;
      throw *readError;
    }
    if (duringRead) duringRead();
    releaseDue();
    Bytes data;
    for (const Bytes& chunk : queued_) data.insert(data.end(), chunk.begin(), chunk.end());
    queued_.clear();
    note(data.empty() ? "read nothing" : "read " + hexOf(data));
    return data;
  }

  void setOnData(DataNotice notice) override { onData = std::move(notice); }
  [[nodiscard]] AnswerFraming Framing() const override { return framing; }

  // Queued at once: the next ReadAvailable returns it.
  void arrive(const Bytes& chunk) { queued_.push_back(chunk); }
  // Queued once the fake clock reaches `at` (needs the clock passed at construction).
  void arriveAt(std::chrono::milliseconds at, const Bytes& chunk) { scheduled_.emplace_back(at, chunk); }
  // Bytes queued or scheduled and not read yet.
  [[nodiscard]] std::size_t pendingChunks() const noexcept { return queued_.size() + scheduled_.size(); }

  PortSettings settings;
  bool open = false;
  bool openSucceeds = true;  // false: OpenPort returns normally but the port stays closed
  std::optional<EDeviceError> openError;
  std::exception_ptr openException;  // an error of a derived type, thrown as it is
  std::optional<EDeviceError> writeError;
  std::optional<EDeviceError> readError;
  // A failed read or write (an error above) also closes the port, as the
  // serial component gives up a device that is lost.
  bool errorClosesPort = false;
  std::function<void(const Bytes&)> onWrite;       // runs before a write is recorded; may throw
  std::function<void()> duringRead;                // runs inside a read, before it takes the queue
  AnswerFraming framing = AnswerFraming::ByPause;  // a serial port unless set
  DataNotice onData;  // what the owner asked to be told of arrivals; tests call it themselves

  std::vector<PortSettings> openings;  // the settings at each OpenPort call
  std::vector<Bytes> writes;
  int readCount = 0;

 private:
  void note(const std::string& event) {
    if (trace_) trace_->add(event);
  }
  void releaseDue() {
    const auto now = clock_ ? clock_->now() : std::chrono::milliseconds::max();
    for (auto it = scheduled_.begin(); it != scheduled_.end();) {
      if (it->first <= now) {
        queued_.push_back(it->second);
        it = scheduled_.erase(it);
      } else {
        ++it;
      }
    }
  }

  EventTrace* trace_;
  const FakeClock* clock_;
  std::deque<Bytes> queued_;
  std::vector<std::pair<std::chrono::milliseconds, Bytes>> scheduled_;
};

}  // namespace kqt::test
