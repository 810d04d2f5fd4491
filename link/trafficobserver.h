#pragma once

#include "link/portsettings.h"
#include "protocol/answer.h"
#include "protocol/bytes.h"

namespace kqt {

// Watches the console's traffic without taking part in it: an observer must not send, pause,
// pump messages or change anything the console shows, and must not throw.
class TrafficObserver {
 public:
  virtual ~TrafficObserver() = default;
  // The open sequence has just opened the port with `settings`, before its working-mode frame
  // goes out.
  virtual void portOpened(const PortSettings& settings) noexcept = 0;
  // A frame went out whole; its send line follows.
  virtual void frameSent(const Bytes& frame) noexcept = 0;
  // The port reports bytes waiting to be read: the moment an answer's first byte arrived.
  virtual void bytesArrived() noexcept = 0;
  // What one receive poll gathered, before the console logs and decodes it, and what it is for
  // the console's slave address.
  virtual void dataReceived(const Bytes& data, const Answer& answer) noexcept = 0;
};

}  // namespace kqt
