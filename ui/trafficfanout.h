#pragma once

#include "link/trafficobserver.h"

namespace kqt {

// Hands each traffic event to the console's own observer, then to one more watcher (a tool that
// is open), in that order. Either may be nullptr.
class TrafficFanOut : public TrafficObserver {
 public:
  TrafficObserver* first = nullptr;
  TrafficObserver* second = nullptr;

  void portOpened(const PortSettings& settings) noexcept override {
    if (first) first->portOpened(settings);
    if (second) second->portOpened(settings);
  }
  void frameSent(const Bytes& frame) noexcept override {
    if (first) first->frameSent(frame);
    if (second) second->frameSent(frame);
  }
  void relayCommandComing(RelayOrigin origin) noexcept override {
    if (first) first->relayCommandComing(origin);
    if (second) second->relayCommandComing(origin);
  }
  void bytesArrived() noexcept override {
    if (first) first->bytesArrived();
    if (second) second->bytesArrived();
  }
  void dataReceived(const Bytes& data, const Answer& answer) noexcept override {
    if (first) first->dataReceived(data, answer);
    if (second) second->dataReceived(data, answer);
  }
};

}  // namespace kqt
