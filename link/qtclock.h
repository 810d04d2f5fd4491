#pragma once

#include "link/traffic.h"

namespace kqt {

// The platform's clock: the system's short date and long time, and a real blocking sleep.
class SystemClock : public Clock {
 public:
  [[nodiscard]] std::string dateTimeText() override;
  void sleep(std::chrono::milliseconds duration) override;
};

// The window's message pump: runs every event that is waiting, once.
class QtMessagePump : public MessagePump {
 public:
  void processMessages() override;
};

}  // namespace kqt
