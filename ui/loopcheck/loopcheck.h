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
  // Fail when a taken point is out of tolerance or the hysteresis exceeds the tolerance;
  // incomplete while a point is missing; not tested when skipped.
  [[nodiscard]] Verdict verdict() const;
};

// The stability rule: a point is taken when the last `reads` readings all lie within `bandMa` of
// the latest one and the latest lies within `captureMa` of the current asked for. The capture
// window keeps a reading that is steady only because the calibrator has not been set yet (still
// at the previous point) from being taken.
class StabilityRule {
 public:
  StabilityRule(double bandMa, int reads, double captureMa) noexcept;
  void reset() noexcept { history_.clear(); }
  // The reading to record once the rule is met, else nothing.
  [[nodiscard]] std::optional<float> feed(float readingMa, double targetMa);
  // How many of the latest readings agree so far.
  [[nodiscard]] int streak() const noexcept;

 private:
  double bandMa_;
  int reads_;
  double captureMa_;
  std::vector<float> history_;
};

// The capture window of the stability rule: 10 % of span.
[[nodiscard]] double captureWindowMa(const AnalogSetup& setup) noexcept;

struct DigitalInput {
  bool skipped = false;
  std::optional<std::string> skipReason;
  std::optional<int> closedRegister;    // the DI register's value in the read taken as closed
  std::optional<int> openedRegister;    // and as open
  std::optional<WallTime> closedAt;     // the read that first showed the contact closed (1)
  std::optional<WallTime> openedAt;     // then open (0)
  std::optional<std::int64_t> closeMs;  // from asking to the read that showed it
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

// The rule a point is judged and taken by, stated in the report in words.
struct DecisionRule {
  int readIntervalMs = 500;
  int stableReads = 3;
  double stabilityBandShare = 0.25;  // of the tolerance
  int settleMs = 2000;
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
