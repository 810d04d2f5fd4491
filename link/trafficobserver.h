#pragma once

#include "link/portsettings.h"
#include "protocol/answer.h"
#include "protocol/bytes.h"

namespace kqt {

// Who a relay command is sent for: the operator, or the console repeating what a read reported
// (a rocker the decoder turned, whose change handler writes the relay back).
enum class RelayOrigin { Operator, WriteBack };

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
  // The console's next relay command is sent for `origin`: told after its working-mode switch,
  // right before its frame goes out. Watchers that do not tell the two apart leave it alone.
  virtual void relayCommandComing(RelayOrigin origin) noexcept { (void)origin; }
  // The port reports bytes waiting to be read: the moment an answer's first byte arrived.
  virtual void bytesArrived() noexcept = 0;
  // What one receive poll gathered, before the console logs and decodes it, and what it is for
  // the console's slave address.
  virtual void dataReceived(const Bytes& data, const Answer& answer) noexcept = 0;
};

}  // namespace kqt
