#pragma once

#include <QString>

#include <optional>
#include <string>

#include "link/traffic.h"

namespace kqt {

// The platform's clock: the system's short date and long time, and a real blocking sleep.
class SystemClock : public Clock {
 public:
  [[nodiscard]] std::string dateTimeText() override;
  void sleep(std::chrono::milliseconds duration) override;

  // The text for a moment given as milliseconds since the epoch, in the local time.
  [[nodiscard]] std::string dateTimeTextAt(qint64 msecsSinceEpoch);

 private:
  qint64 madeSecond_ = 0;
  std::optional<std::string> madeText_;  // the text of madeSecond_, once made
};

// A time format without its time-zone fields ("t"), as a desktop's long time is shown: the zone
// would only repeat itself on every log line.
[[nodiscard]] QString withoutTimeZone(const QString& timeFormat);

// The window's message pump: runs every event that is waiting, once.
class QtMessagePump : public MessagePump {
 public:
  void processMessages() override;
};

}  // namespace kqt
