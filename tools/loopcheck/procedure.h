#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "link/traffic.h"
#include "protocol/answer.h"
#include "protocol/bytes.h"
#include "protocol/decoder.h"
#include "tools/loopcheck/loopcheck.h"

namespace kqt::loop {

// What the procedure sends through: the console's own read and relay commands (so every frame
// gets the console's log lines), whether its port is open, and its clock.
class LoopCheckSends {
 public:
  virtual ~LoopCheckSends() = default;
  [[nodiscard]] virtual bool portIsOpen() const = 0;
  // The read behind "读取"; errors from the link pass through.
  virtual void readAllChannels() = 0;
  // The relay command behind "继电器n开/关"; errors from the link pass through.
  virtual void commandRelay(int relay, bool on) = 0;
  [[nodiscard]] virtual Clock& clock() = 0;
};

// What the procedure tells whoever shows it, at the moment it happens. The step and the record
// are read back from the procedure itself and are up to date at each call, but for `released`,
// which comes first when the check ends, while the step is still the last one.
class LoopCheckView {
 public:
  virtual ~LoopCheckView() = default;
  // A new instruction: a point, a contact, a relay switching or a relay being switched off.
  virtual void stepEntered() = 0;
  // No answer for the set time; readings are asked on.
  virtual void answersStopped() = 0;
  // Answers again after a pause; the step is what it was.
  virtual void answersReturned() = 0;
  // A reading of the point under way and where it stands with the capture rule.
  virtual void analogRead(float readingMa, const CaptureStatus& status) = 0;
  // The DI register of the contact under way, before a wanted state is taken.
  virtual void digitalRead(int value, Contact contact) = 0;
  // The relay under way echoed its command.
  virtual void relayEchoed(int relay, std::int64_t echoMs) = 0;
  // A point of `channel` taken (the step still on it).
  virtual void pointTaken(int channel, int point) = 0;
  // A taken point set aside for a redo, as it was.
  virtual void pointReplaced(int channel, const AnalogPoint& old) = 0;
  // The contact under way showed the wanted state, `tookMs` after the prompt (the step still on it).
  virtual void contactTaken(int value, std::int64_t tookMs) = 0;
  // The relay under way's switching is judged by its read (the step still on it).
  virtual void relayJudged() = 0;
  // The channel, input or relay under way is skipped for `reason` (the step still on it).
  virtual void skipped(const std::string& reason) = 0;
  // The counts and the unit's verdict may have changed.
  virtual void verdictChanged() = 0;
  // The check is over and no longer sends: the port and the operator's controls go back.
  virtual void released() = 0;
  // The check stands done; `ending` says why it ended when it did not run to its end.
  virtual void ended() = 0;
};

// "回路测试"'s procedure: every analogue point through the capture rule, every input's contact
// closed and opened, every relay switched on and off with its echo and read, then every relay it
// may have left on switched off before the port goes back. It is driven by the beat of the read
// pace (`tick`), the unit's answers and the technician's actions, and sends only from `tick`.
class LoopCheckProcedure {
 public:
  // SafeOff: stopped, switching off every relay the check turned on before the port is given back.
  enum class Phase { Idle, Analog, Digital, Relay, SafeOff, Done };

  // Where the check stands: the channel (AINn, DIn, or relay 1-4), the point, and what is asked.
  struct Step {
    Phase phase = Phase::Idle;
    int channel = 0;
    int point = 0;         // Analog: index into the channel's points
    double targetMa = 0;   // Analog
    bool close = false;    // Digital: closing (true) or opening the contact
    bool relayOn = false;  // Relay: the switching under way
  };

  // An answer of the unit under check, as it came: a read's channels or a relay's echo.
  struct Event {
    bool echo = false;
    int relay = 0;
    ChannelSnapshot snapshot;
    WallTime wall;
    std::chrono::milliseconds mono{};
  };

  // Why a check ended before its end: stopped, or the link failed (the system's message),
  // perhaps again while its relays were being switched off.
  struct Ending {
    bool stopped = false;
    std::optional<std::string> failure;
    std::optional<std::string> safeOffFailure;
  };

  // An answer that has not come by then is given up, and the next read goes out.
  static constexpr std::chrono::milliseconds kAnswerWait{1000};
  // A relay command without an echo by then is judged by the next read alone.
  static constexpr std::chrono::milliseconds kEchoWait{1500};

  LoopCheckProcedure(LoopCheckSends& sends, LoopCheckView& view) : sends_(sends), view_(view) {}

  [[nodiscard]] const Step& step() const noexcept { return step_; }
  [[nodiscard]] const LoopCheck& check() const noexcept { return check_; }
  // The header and the as-found record, for the window to fill while no check runs.
  [[nodiscard]] LoopCheck& record() noexcept { return check_; }
  [[nodiscard]] bool running() const noexcept { return step_.phase != Phase::Idle && step_.phase != Phase::Done; }
  [[nodiscard]] bool paused() const noexcept { return paused_; }
  [[nodiscard]] const std::optional<PointCapture>& capture() const noexcept { return capture_; }
  [[nodiscard]] const Ending& ending() const noexcept { return ending_; }
  // Skipping and stopping are offered while the check runs, not while it switches relays off.
  [[nodiscard]] bool working() const noexcept { return running() && step_.phase != Phase::SafeOff; }
  // "重测上一点" can reach back to an earlier point.
  [[nodiscard]] bool canRepeat() const noexcept {
    return step_.phase == Phase::Analog || (step_.phase == Phase::Digital && step_.channel == 0 && step_.close);
  }

  // Runs `results` with the header's rule, from the first channel not skipped. The header's
  // start time is set here.
  void start(const Results& results);
  // Ends the check: first every relay the check may have left on is switched off (SafeOff).
  void stop() { finish(Ending{true, std::nullopt, std::nullopt}); }
  // One beat of the read pace: a read, a relay command, or nothing while an answer is awaited.
  void tick();
  // Bytes came in; the first after a relay command times its echo.
  void bytesArrived();
  // The event an answer of the unit under check makes; nothing for another unit's, another kind
  // or while the check is not running.
  [[nodiscard]] std::optional<Event> eventFor(const Bytes& data, const Answer& answer);
  // Handles an answer, once the console is done with it.
  void handle(const Event& event);
  // "记录": takes the latest reading of the point under way; false when there is none recent
  // enough (or no point is under way).
  bool recordByHand();
  // "信号已设定": the source is set, the reading need not move; false when no point is under way.
  bool confirmSignal();
  // "重测上一点": the point before again, reaching back to the channel before at a first point.
  void repeatPoint();
  // "跳过本通道" with the technician's reason (not empty).
  void skip(const std::string& reason);
  // Going away with the console: no answer can be awaited any more, so every relay the check may
  // have left on gets its off command once, unconfirmed.
  void abandon() noexcept;

 private:
  enum class RelayStage { Command, AwaitEcho, AwaitRead };
  enum class Waiting { Nothing, Read, Echo };
  struct Reading {
    float ma;
    WallTime wall;
    std::chrono::milliseconds mono;
  };

  [[nodiscard]] std::chrono::milliseconds now() { return sends_.clock().monotonicNow(); }
  void finish(const Ending& ending);
  void release();
  void safeOffTick();
  void handleSafeOff(const Event& event);
  void handleEcho(const Event& event);
  void handleRead(const Event& event);
  void recordPoint(float reading, Taken how, WallTime at);
  void enterAnalog(int channel, int point, std::optional<float> previous);
  void enterDigital(int channel, bool close);
  void enterRelay(int relay, bool on);
  void nextAfterAnalog(int channel);
  void nextAfterDigital(int channel);
  void nextAfterRelay(int relay);

  LoopCheckSends& sends_;
  LoopCheckView& view_;
  LoopCheck check_;
  Step step_;
  Ending ending_;
  std::optional<PointCapture> capture_;
  std::optional<Reading> lastReading_;                // of the point under way
  std::chrono::milliseconds lastAnswer_{};            // the unit's latest answer of any kind
  std::optional<std::chrono::milliseconds> arrival_;  // bytes first arrived after the command
  bool paused_ = false;
  bool redoing_ = false;     // the point under way replaces a reading
  std::deque<int> safeOff_;  // relays still to switch off
  std::chrono::milliseconds stepStarted_{};
  RelayStage relayStage_ = RelayStage::Command;
  std::chrono::milliseconds commandAt_{};
  Waiting waiting_ = Waiting::Nothing;
  std::chrono::milliseconds sentAt_{};
  bool sending_ = false;
};

}  // namespace kqt::loop
