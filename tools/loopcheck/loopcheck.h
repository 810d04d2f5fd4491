#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kqt::loop {

using WallTime = std::chrono::system_clock::time_point;

inline constexpr int kAnalogChannels = 8;  // AIN0-AIN7
inline constexpr int kDigitalInputs = 4;   // DI0-DI3
inline constexpr int kRelays = 4;          // DO1-DO4

enum class Verdict { Pass, Fail, Incomplete, NotTested };

// "合格", "不合格", "未完成", "未测".
[[nodiscard]] const char* verdictText(Verdict verdict) noexcept;

enum class Direction { Up, Down };

// One analogue input's test as the engineer sets it up.
struct AnalogSetup {
  std::string tag;                                   // free text, e.g. "FT-101"
  std::string service;                               // "用途", e.g. "进水流量"
  std::string range;                                 // "工程量程", e.g. "0–100 m³/h"
  double lowMa = 4.0;                                // 0 % of span
  double highMa = 20.0;                              // 100 % of span
  std::vector<double> percents{0, 25, 50, 75, 100};  // ascending
  double tolerancePct = 0.25;                        // ± % of span
  bool skipped = false;

  [[nodiscard]] double spanMa() const noexcept { return highMa - lowMa; }
  [[nodiscard]] double toleranceMa() const noexcept { return spanMa() * tolerancePct / 100.0; }
  [[nodiscard]] double currentAt(double percent) const noexcept { return lowMa + spanMa() * percent / 100.0; }
};

struct PlanPoint {
  double percent = 0;
  Direction direction = Direction::Up;
  double targetMa = 0;
};

// The points in the order they are approached: every percent upwards, then downwards from the one
// below the top. The top of the range is the turning point and is taken once (5 percents give 9
// points), so hysteresis is judged at every percent but the top.
[[nodiscard]] std::vector<PlanPoint> testPoints(const AnalogSetup& setup);

// "0,25,50,75,100" read back; nothing for a text that is no ascending list of percents in 0-100.
[[nodiscard]] std::optional<std::vector<double>> parsePercents(const std::string& text);
[[nodiscard]] std::string percentsText(const std::vector<double>& percents);

// How a point was taken: by the stability rule ("自动"), by "记录" ("手动"), or again after
// "重测上一点" ("重测", automatic or by hand).
enum class Taken { Auto, ByHand, Repeat };

struct AnalogPoint {
  PlanPoint plan;
  std::optional<float> readingMa;  // as the unit reported it
  bool byHand = false;             // recorded by "记录" rather than by the stability rule
  std::optional<WallTime> time;
  Taken how = Taken::Auto;

  [[nodiscard]] bool taken() const noexcept { return readingMa.has_value(); }
  // From the reading as the unit gave it (its shortest decimal, not the float's binary tail), so
  // equal errors are equal numbers.
  [[nodiscard]] double errorMa() const noexcept;
  [[nodiscard]] double errorPct(const AnalogSetup& setup) const noexcept;
  // Within ± tolerance of span; an error on the band's edge passes.
  [[nodiscard]] bool passes(const AnalogSetup& setup) const noexcept;
};

struct Hysteresis {
  double percent = 0;
  double pct = 0;  // |down − up| in % of span
};

struct AnalogChannel {
  AnalogSetup setup;
  std::vector<AnalogPoint> points;  // testPoints(setup) with what was taken
  // Readings that a redo replaced, in the order they were taken; they stay in the record.
  std::vector<AnalogPoint> replaced;
  // Skipped while the check ran ("跳过本通道"): the reason the technician gave. The points taken
  // before the skip stay; setup.skipped is the skip planned before the start.
  std::optional<std::string> skipReason;

  // Starts the channel over with the points of its setup.
  void plan();
  // Every percent read both ways; the top is never among them.
  [[nodiscard]] std::vector<Hysteresis> hysteresis() const;
  [[nodiscard]] std::optional<double> maxHysteresisPct() const;
  // Fail when a taken point is out of tolerance or the hysteresis exceeds the tolerance, skipped
  // or not; else not tested when skipped (before or during the check); incomplete while a point
  // is missing. A reading a redo replaced does not judge the channel; it stays in `replaced`.
  [[nodiscard]] Verdict verdict() const;
  [[nodiscard]] bool skippedAny() const noexcept { return setup.skipped || skipReason.has_value(); }
};

// The rule a point is judged and taken by, stated in the report in words.
struct DecisionRule {
  int readIntervalMs = 500;
  int stableReads = 3;
  double stabilityBandShare = 0.25;  // of the tolerance
  int settleMs = 2000;
  int noAnswerMs = 3000;  // a step without an answer this long pauses the check ("无应答")
};

// Why a point is not taken yet, or that it is.
enum class CaptureWait {
  Taken,
  Unchanged,  // still at the previous point's value: "读数未变化：请调整信号源"
  OpenLoop,   // no current where one is asked: "回路开路？"
  OffTarget,  // outside the capture window around the current asked for
  Settling,   // in the window, not steady long enough yet: "等待稳定 k/N"
};

struct CaptureStatus {
  CaptureWait wait = CaptureWait::Settling;
  int streak = 0;  // readings within the stability band of the latest, the latest included
  int reads = 0;   // the number the rule asks for
  std::chrono::milliseconds steadyFor{0};
  std::chrono::milliseconds settle{0};
  std::optional<float> value;  // the reading to record once taken
};

// What the technician is shown: "等待稳定 2/3", "读数未变化：请调整信号源", "回路开路？".
[[nodiscard]] std::string captureText(const CaptureStatus& status);

// Half the width of the window a reading must lie in to be taken for the point at `percent`:
// 0.4 of the distance to the nearest other percent of the setup, never more than 10 % of span,
// so the steady value of a neighbouring point can never qualify.
[[nodiscard]] double captureWindowMa(const AnalogSetup& setup, double percent) noexcept;

// A reading no point could give: below the range by more than 2.5 % of span (3.6 mA on 4-20 mA),
// above it by more than that, or no current at all (under 0.05 mA) while a current is asked.
// A loop without current at a 0 mA point cannot be told from the point itself: it too counts
// as open until the technician confirms the source is set.
[[nodiscard]] bool implausibleReading(const AnalogSetup& setup, double readingMa) noexcept;

// The capture of one point. A reading is taken only after it has left the previous point's value
// (moved by more than the tolerance from it, or the technician confirmed the source is set), is
// plausible, lies within the capture window, and the last `stableReads` readings have stayed
// within the stability band (a share of the tolerance) of the latest for at least the settle time.
class PointCapture {
 public:
  // `previousMa`: the reading the point before left behind (none for a channel's first point).
  PointCapture(const AnalogSetup& setup, const PlanPoint& point, std::optional<float> previousMa,
               const DecisionRule& rule);
  // One reading, taken at `at` (monotonic). The status says whether the point is taken.
  const CaptureStatus& feed(float readingMa, std::chrono::milliseconds at);
  // The technician says the source is set: the reading need not move, and no current is allowed.
  void confirm() noexcept { confirmed_ = true; }
  [[nodiscard]] bool confirmed() const noexcept { return confirmed_; }
  // Readings start over (after a silence): steadiness is counted anew.
  void restart() noexcept { history_.clear(); }
  [[nodiscard]] const CaptureStatus& status() const noexcept { return status_; }

 private:
  struct Read {
    float ma;
    std::chrono::milliseconds at;
  };
  AnalogSetup setup_;
  double targetMa_;
  std::optional<float> previousMa_;
  double bandMa_;
  double captureMa_;
  int reads_;
  std::chrono::milliseconds settle_;
  bool left_ = false;
  bool confirmed_ = false;
  std::vector<Read> history_;
  CaptureStatus status_;
};

// A setup the check can run: finite numbers within sane limits. Empty when fine, else why not.
[[nodiscard]] std::string setupProblem(const AnalogSetup& setup);

// The DI register's meaning: 1 is the contact closed (the input energised, as a relay's 1 is the
// relay on), 0 open. Any other value is neither and decides nothing. The main panel's LED shows
// the other way round: it is dark at 1 (closed) and lit otherwise.
enum class Contact { Closed, Open, Neither };
[[nodiscard]] Contact contactFromRegister(int value) noexcept;

struct DigitalInput {
  bool skipped = false;
  std::optional<std::string> skipReason;
  std::optional<int> closedRegister;  // the DI register's value in the read taken as closed
  std::optional<int> openedRegister;  // and as open
  std::optional<WallTime> closedAt;   // the read that first showed the contact closed (1)
  std::optional<WallTime> openedAt;   // then open (0)
  // From the prompt to the answer of the read that first showed the state: the technician's
  // handling plus at most one read interval, not a property of the unit.
  std::optional<std::int64_t> closeMs;
  std::optional<std::int64_t> openMs;

  [[nodiscard]] Verdict verdict() const noexcept;
};

// One switching of a relay: the command, the unit's echo and the next read's state.
struct RelayStep {
  bool on = false;
  bool sent = false;
  std::optional<std::int64_t> echoMs;       // command to echo
  std::optional<bool> readState;            // DOn in the first read after the echo
  std::optional<bool> loopState;            // DI(n−1) in that read, when the loop-back is checked
  std::optional<std::int64_t> confirmedMs;  // command to that read
  bool finished = false;                    // its read came, or it waited in vain

  [[nodiscard]] bool passes(bool loopback) const noexcept;
};

struct RelayCheck {
  bool loopback = false;  // "DO→DI 回环": DI(n−1) must follow DOn
  bool skipped = false;
  std::optional<std::string> skipReason;
  // The state the check left the relay in, as the unit last confirmed it (echo or read); nothing
  // when the check never switched it. A relay left on is named in the report.
  std::optional<bool> leftOn;
  bool leftConfirmed = false;  // leftOn was confirmed by the unit, not only commanded
  RelayStep switchOn = stepTo(true);
  RelayStep switchOff = stepTo(false);

  [[nodiscard]] static RelayStep stepTo(bool on) noexcept {
    RelayStep step;
    step.on = on;
    return step;
  }

  [[nodiscard]] Verdict verdict() const noexcept;
  // Echoed but the read did not show the commanded state: the relay does not switch.
  [[nodiscard]] bool echoedWithoutSwitching() const noexcept;
};

// The calibrator or other standard the currents were set with.
struct ReferenceStandard {
  std::string model;
  std::string serialNumber;
  std::string certificate;                 // its calibration certificate's number
  std::optional<WallTime> calibrationDue;  // "校准有效期"
  std::string uncertainty;                 // "不确定度", as its certificate states it
};

struct ReportHeader {
  std::string reportNumber;  // "报告编号", unique: serial + date + sequence
  std::string model = "KQT5706";
  int address = 1;
  std::string port;
  std::string settings;  // "9600 8N1", as applied to the port the check ran on
  std::string site;
  std::string procedure;
  std::optional<WallTime> started;
  std::optional<WallTime> ended;
  std::string engineer;
  std::string reviewer;
  std::string customer;  // "用户代表"
  std::string serialNumber;
  std::string notes;
  std::string ambientTemperature;  // "环境温度", as entered (e.g. "23.5 °C")
  std::string humidity;
  ReferenceStandard reference;
  DecisionRule rule;
};

// Where an as-found record came from: its own file's header.
struct AsFoundOrigin {
  std::string reportNumber;
  std::string engineer;
  std::optional<WallTime> date;
  std::string serialNumber;
};

struct Results {
  std::array<AnalogChannel, kAnalogChannels> analog;
  std::array<DigitalInput, kDigitalInputs> digital;
  std::array<RelayCheck, kRelays> relays;

  Results();
  [[nodiscard]] Verdict unitVerdict() const;
  [[nodiscard]] int pointsTaken() const;
  [[nodiscard]] int failedChannels() const;  // analogue channels and inputs
  [[nodiscard]] int failedRelays() const;
};

struct LoopCheck {
  ReportHeader header;
  Results results;
  std::optional<Results> asFound;  // the earlier run this one repeats after adjustment
  std::optional<AsFoundOrigin> asFoundOrigin;
};

// The as-found point paired with `point`: the earlier run's point of the same direction and
// percent; nothing when that run had no such point.
[[nodiscard]] const AnalogPoint* asFoundPoint(const AnalogChannel& asFound, const PlanPoint& point) noexcept;
// The earlier run's points are not this run's (other percents): the report says so.
[[nodiscard]] bool pointsDiffer(const AnalogChannel& asFound, const AnalogChannel& asLeft);

// An as-found file larger than this is refused before its body is read.
inline constexpr std::size_t kMaxAsFoundBytes = 1U << 20;
// The lines before an exported CSV's header row that say where it came from ("# 报告编号,…",
// "# 测试人,…", "# 日期,…", "# 设备序列号,…"), when it has them. Returns the first line after them.
[[nodiscard]] AsFoundOrigin parseCsvOrigin(const std::string& text, std::size_t* headerAt = nullptr);

// The raw results in the console's CSV rules: a header row, then one row per analogue point,
// input change and relay switching, each ending in CR LF.
[[nodiscard]] std::string csvText(const Results& results);
// The same led by comment lines that say where the record comes from, so that a later as-left run
// can name it: "# 报告编号,…", "# 测试人,…", "# 日期,…" (ISO 8601 local time of the start) and
// "# 设备序列号,…", each value a CSV field, then the header row.
[[nodiscard]] std::string csvText(const LoopCheck& check);
inline constexpr const char* kOriginNumber = "报告编号";
inline constexpr const char* kOriginEngineer = "测试人";
inline constexpr const char* kOriginDate = "日期";
inline constexpr const char* kOriginSerial = "设备序列号";
// Results read back from csvText, comment lines before the header skipped (times are not kept); nothing, with `error`
// set, for a text that is not such a file.
[[nodiscard]] std::optional<Results> parseCsv(const std::string& text, std::string* error = nullptr);

// A float reading as its shortest decimal text reads back: 12.1 rather than 12.1000003814697.
[[nodiscard]] double decimalReading(float readingMa) noexcept;

// The reading as shown to the operator: 3 decimals in mA, bounded (see boundedNumber).
[[nodiscard]] std::string milliampText(double value);

}  // namespace kqt::loop
