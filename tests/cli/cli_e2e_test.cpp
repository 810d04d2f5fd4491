/*
 * Runs the kqt5706 program as a separate process against a simulated unit and checks what a user
 * would see: exit status, standard output, standard error, and the log and recording files. Each
 * test gets a temporary directory of its own; the simulator puts its port there, the program is
 * started on that port, and its output is then parsed as JSON, CSV or plain text. The simulator
 * has to announce its port before the program starts, and a control command has to be acknowledged
 * before its effect is relied on. One table of cases covers exit codes and messages, while tests
 * of their own cover timing, exact values and file contents.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/file.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "link/qtclock.h"
#include "protocol/decoder.h"
#include "tests/cli/programrun.h"
#include "tests/sim/simprocess.h"
#include "tests/support/hexbytes.h"

namespace kqt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The macro has to expand to a string literal holding the path of the built program.
const std::string kCli = KQT_CLI_EXECUTABLE;

// kqt5706 against the simulated unit on a pseudo-terminal in the test's own directory, its
// control commands taken from standard input.
class CliTest : public ::testing::Test {
 protected:
  // Options in extra follow the fixed ones, so a test names just what differs from a plain unit.
  // The function has to return void, because ASSERT macros leave it with a bare return.
  void startSimulator(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--link", port, "--quiet", "--control", "-"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<SimProcess>(args);
    // The simulator writes the port's name as a line once it is up. Without this wait the program
    // could be started before the port exists and end with the status for a port that does not
    // open.
    ASSERT_TRUE(sim->waitForLine(port)) << sim->errorText();
  }

  // Sends one command and waits for its "ok" echo, so the unit has taken the new behaviour before
  // the program asks it anything. Needs startSimulator first, as sim is null until then.
  void control(const std::string& command) {
    ASSERT_TRUE(sim->writeInput(command + "\n"));
    ASSERT_TRUE(sim->waitForLine("ok " + command)) << sim->errorText();
  }

  // The order of these members matters: port is built from dir, and since members are destroyed in
  // reverse, sim goes before the directory that holds its port.
  TempDir dir;
  std::string port = dir.path("tty");
  std::unique_ptr<SimProcess> sim;
};

// The raw text of a JSON member's value, to read a float back exactly as written.
std::string memberText(const std::string& line, const std::string& name) {
  // Takes either a quoted string, quotes included, or everything up to the next comma or closing
  // brace. The quote after the name keeps AIN3 from matching AIN3_band: in
  // "AIN3":7.25,"AIN3_band":"normal" the result is 7.25. The name goes into the pattern unescaped,
  // so it must hold no regex characters.
  const std::regex member("\"" + name + "\":(\"[^\"]*\"|[^,}]*)");
  std::smatch match;
  // An absent member gives empty text, which strtof would read as 0, so a caller has to check
  // separately that the member is there.
  if (!std::regex_search(line, match, member)) return {};
  return match[1];
}

TEST_F(CliTest, ReadWritesOneJsonObjectWithTheUnitsValuesExactly) {
  // Values chosen to expose lossy printing: 21.000002 is the next float above 21 and would become
  // 21 with six significant digits, and -0 differs from 0 in its sign alone.
  const std::vector<float> ai{4.0F, 12.5F, 20.0F, 3.5999999F, 0.0F, -0.0F, 1e30F, 21.000002F};
  startSimulator({"--ai", "4,12.5,20,3.5999999,0,-0,1e30,21.000002", "--di", "0,1,0,1", "--do", "0,0,1,0"});
  // This reading and the one after the run bracket the record's own time, which must fall between
  // them.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();

  const ProgramRun run = runProgram(kCli, {"read", port, "--count", "1", "--json"});

  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  QJsonParseError error{};
  const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0]), &error).object();
  // After a parse error the object is simply empty, so this check comes first; otherwise a syntax
  // error would show up as a string of wrong values.
  ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[0];
  EXPECT_EQ(object.value("address").toInt(), 1);
  // Records of a failed read carry an event such as "no-answer"; an answered read has none.
  EXPECT_FALSE(object.contains("event"));
  const char* const bands[] = {"normal",    "normal",    "normal",     "under-range",
                               "low-fault", "low-fault", "high-fault", "high-fault"};
  for (int k = 0; k < 8; ++k) {
    const std::string name = "AIN" + std::to_string(k);
    const std::string text = memberText(lines[0], name);
    ASSERT_TRUE(object.value(QString::fromStdString(name)).isDouble()) << name;
    // Parsing the written text straight to float avoids a second rounding by way of double, so
    // equality below is exact.
    const float back = std::strtof(text.c_str(), nullptr);
    EXPECT_EQ(back, ai[static_cast<std::size_t>(k)]) << name << " = " << text;
    // -0 and 0 compare equal, so the comparison above would accept a lost minus sign; AIN5 is the
    // channel that needs this check.
    EXPECT_EQ(std::signbit(back), std::signbit(ai[static_cast<std::size_t>(k)])) << name << " = " << text;
    EXPECT_EQ(object.value(QString::fromStdString(name + "_band")).toString().toStdString(), bands[k]) << name;
  }
  EXPECT_EQ(object.value("DI1").toInt(), 1);
  EXPECT_EQ(object.value("DI2").toInt(), 0);
  EXPECT_EQ(object.value("DO3").toInt(), 1);
  EXPECT_EQ(object.value("DO4").toInt(), 0);
  // The default of -1 makes an absent or non-numeric member fail the lower bound instead of
  // passing as 0.
  const double response = object.value("response_ms").toDouble(-1);
  EXPECT_GE(response, 0);
  EXPECT_LT(response, 200);
  const QDateTime at = QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs);
  ASSERT_TRUE(at.isValid()) << lines[0];
  EXPECT_EQ(at.timeSpec(), Qt::UTC);
  EXPECT_GE(at.toMSecsSinceEpoch(), before);
  EXPECT_LE(at.toMSecsSinceEpoch(), after);
  // The text still has its quotes here, which is why the pattern has them too. Each bare dot
  // stands for one character, the escaped one for the point before the milliseconds.
  EXPECT_THAT(memberText(lines[0], "time"), ::testing::MatchesRegex("\"....-..-..T..:..:..\\....Z\""));
}

TEST_F(CliTest, CsvGivesAHeaderThenARowPerRead) {
  startSimulator({"--ai", "4,5,6,7,8,9,10,11"});

  const ProgramRun run = runProgram(kCli, {"read", port, "--count", "3", "--every", "100", "--csv"});

  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = linesOf(run.out);
  // The header and three rows.
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_THAT(lines[0], StartsWith("time,address,event,AIN0,AIN0_band,AIN1"));
  for (std::size_t k = 1; k < lines.size(); ++k) {
    // The two commas after address 1 enclose the event column, which stays empty for an answered
    // read.
    EXPECT_THAT(lines[k], ::testing::MatchesRegex("....-..-..T..:..:..\\....Z,1,,4,normal,5,normal,6,normal,.*"));
  }
}

// --every reads until Ctrl+C, one record a period, each printed as it comes; the stop ends the
// run between two reads with the status of the reads so far.
TEST_F(CliTest, EveryReadsUntilStoppedThenEndsWithTheirStatus) {
  startSimulator({"--ai", "4,5,6,7,8,9,10,11"});

  // The last duration is when the program is stopped, 1.4 s into the run.
  const ProgramRun run = runProgram(kCli, {"read", port, "--every", "150", "--json"}, std::chrono::milliseconds(10000),
                                    std::chrono::milliseconds(1400));

  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = linesOf(run.out);
  // The working-mode frame's 15 ms on the line, then a read every 150 ms (fewer on a loaded
  // machine): 10 at most in 1.4 s.
  ASSERT_GE(lines.size(), 2u) << run.out;
  // Reads fall at 15, 165, 315 ms and so on; the tenth comes at 15 + 9 × 150 = 1365 ms and an
  // eleventh would come at 1515 ms, after the stop.
  ASSERT_LE(lines.size(), 10u) << run.out;
  // Invalid until the first record is seen, so gaps are checked from the second record on.
  QDateTime previous;
  for (const std::string& line : lines) {
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    EXPECT_EQ(object.value("AIN7").toDouble(), 11.0) << line;
    const QDateTime at = QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs);
    if (previous.isValid()) {
      // Leaves 50 ms of slack below the 150 ms period, yet still fails if late reads are made up
      // for in a burst.
      EXPECT_GE(previous.msecsTo(at), 100) << line;
    }
    previous = at;
  }
}

// One row of the table: how the simulator is started, what it is told before the run, the
// program's arguments, and the expected outcome. An empty out or err is itself a demand that the
// stream stay empty.
struct ExitCase {
  const char* name;
  std::vector<std::string> simArgs;
  std::vector<std::string> controls;
  std::vector<std::string> args;  // "PORT" stands for the simulator's port
  int status;
  std::string out;  // a part of standard output; "" for none expected
  std::string err;  // the start of standard error; "" for nothing there
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExitCase. Failures then show the case's name instead of the object's raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture to the parameter, so each case has a directory and a simulator of its own and
// a stuck or silent unit cannot affect the next case.
class CliExits : public CliTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(CliExits, SayHowTheUnitAnswered) {
  const ExitCase& c = GetParam();
  // Started for each case, even those that never open the port, so a refusal of bad arguments
  // cannot be mistaken for a port that is not there.
  startSimulator(c.simArgs);
  for (const std::string& command : c.controls) control(command);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    // Only an argument that is exactly the marker is replaced. "ABSENT" becomes a path in the
    // test's directory at which nothing was created.
    args.push_back(arg == "PORT" ? port : arg == "ABSENT" ? dir.path("absent") : arg);
  }
  std::string err = c.err;
  // A message can name the port twice, as the one for no_such_port does, hence the loop. It
  // searches from the start after each replacement, so the path put in must not itself contain the
  // marker.
  for (auto at = err.find("ABSENT"); at != std::string::npos; at = err.find("ABSENT"))
    err.replace(at, 6, dir.path("absent"));

  const ProgramRun run = runProgram(kCli, args);

  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  // An empty expectation needs its own branch, since every string contains and starts with the
  // empty string and the matchers would accept any output.
  if (c.out.empty()) {
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_THAT(run.out, HasSubstr(c.out));
  }
  if (err.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_THAT(run.err, StartsWith(err));
  }
}

// The statuses in the table: 0 for success, help and version, 1 when a unit does not answer, a
// relay is not confirmed or a scan finds nothing, 2 for bad arguments, 3 when the port does not
// open. KQT_VERSION must be a string literal, as it is joined to its neighbours by literal
// concatenation. The names become test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CliExits,
    ::testing::Values(
        ExitCase{"read_answered", {}, {}, {"read", "PORT"}, 0, "  AIN0  ", ""},
        ExitCase{"no_such_port",
                 {},
                 {},
                 {"read", "ABSENT"},
                 3,
                 "",
                 "没有这个设备：ABSENT\nUnable to open port. (ABSENT: No such file or directory)\n"},
        ExitCase{"bad_option", {}, {}, {"read", "PORT", "--fast"}, 2, "", "kqt5706: unknown option --fast\n"},
        ExitCase{"unknown_rate", {}, {}, {"read", "PORT", "--baud", "9601"}, 2, "", "kqt5706: --baud"},
        ExitCase{"relay_five", {}, {}, {"relay", "PORT", "5", "on"}, 2, "", "kqt5706: the relay is 1, 2, 3 or 4"},
        ExitCase{"silent_unit_json", {}, {"silent 1"}, {"read", "PORT", "--json"}, 1, "\"event\":\"no-answer\"", ""},
        ExitCase{"silent_unit_text", {}, {"silent 1"}, {"read", "PORT"}, 1, "无应答", ""},
        // Still switching when first asked: the read goes out again and answers; one record.
        ExitCase{"unit_still_switching",
                 {"--mode-delay", "300"},
                 {},
                 {"read", "PORT", "--json"},
                 0,
                 ",\"DO4\":0,\"response_ms\":",
                 ""},
        ExitCase{"other_address", {"--address", "2"}, {}, {"read", "PORT", "--json"}, 1, "\"event\":\"no-answer\"", ""},
        ExitCase{"relay_on_confirmed", {}, {}, {"relay", "PORT", "1", "on"}, 0, "继电器1开  已确认：DO1=1", ""},
        ExitCase{"relay_off_confirmed",
                 {"--do", "0,0,1,0"},
                 {},
                 {"relay", "PORT", "3", "off", "--json"},
                 0,
                 "\"relay\":3,\"state\":\"off\",\"echo\":true,\"confirmed\":true",
                 ""},
        ExitCase{"stuck_relay", {}, {"stuck 1 2"}, {"relay", "PORT", "2", "on"}, 1, "", "kqt5706: "},
        ExitCase{"silent_relay",
                 {},
                 {"silent 1"},
                 {"relay", "PORT", "4", "on", "--json"},
                 1,
                 "\"echo\":false,\"confirmed\":false",
                 "kqt5706: "},
        ExitCase{"scan_finds_units",
                 {"--address", "3,17"},
                 {},
                 {"scan", "PORT", "--addresses", "1-20", "--rates", "9600", "--formats", "8N1"},
                 0,
                 ",\"address\":17,\"rate\":\"9600\",\"format\":\"8N1\",\"response_ms\":",
                 ""},
        ExitCase{"scan_finds_none",
                 {"--address", "9"},
                 {},
                 {"scan", "PORT", "--addresses", "1-3", "--rates", "9600", "--formats", "8N1"},
                 1,
                 "\"event\":\"summary\",\"outcome\":\"completed\",\"units\":0,",
                 ""},
        ExitCase{"scan_no_such_port",
                 {},
                 {},
                 {"scan", "ABSENT", "--rates", "9600"},
                 3,
                 "\"outcome\":\"open-failed\"",
                 "没有这个设备：ABSENT\nUnable to open port. (ABSENT: No such file or directory)\n"},
        // A unit that starts its answer 300 ms late is found once the scan waits that long for it.
        ExitCase{"scan_finds_slow_unit",
                 {"--address", "3,5", "--delay", "5:300"},
                 {},
                 {"scan", "PORT", "--addresses", "1-6", "--rates", "9600", "--formats", "8N1", "--answer-wait", "400"},
                 0,
                 ",\"address\":5,\"rate\":\"9600\",\"format\":\"8N1\",\"response_ms\":",
                 ""},
        ExitCase{"scan_answer_wait_out_of_range",
                 {},
                 {},
                 {"scan", "PORT", "--answer-wait", "4"},
                 2,
                 "",
                 "kqt5706: --answer-wait takes milliseconds (5-2000), not 4"},
        ExitCase{"scan_bad_range", {}, {}, {"scan", "PORT", "--addresses", "0-9"}, 2, "", "kqt5706: --addresses"},
        ExitCase{"scan_help", {}, {}, {"scan", "--help"}, 0, "Usage: kqt5706 scan PORT", ""},
        ExitCase{"bus_every_unit_answers",
                 {"--address", "1-3"},
                 {},
                 {"bus", "PORT", "1-3", "--count", "1"},
                 0,
                 "\"address\":3,\"state\":\"online\",\"AIN0\":",
                 ""},
        ExitCase{"bus_a_unit_absent",
                 {"--address", "1-3"},
                 {},
                 {"bus", "PORT", "1-3,17", "--count", "1"},
                 1,
                 "\"address\":17,\"state\":\"no-answer\",\"reads\":1,\"answers\":0,\"no_answers\":1",
                 ""},
        ExitCase{"bus_no_such_port",
                 {},
                 {},
                 {"bus", "ABSENT", "1-3"},
                 3,
                 "",
                 "没有这个设备：ABSENT\nUnable to open port. (ABSENT: No such file or directory)\n"},
        ExitCase{"bus_bad_units", {}, {}, {"bus", "PORT", "1-300"}, 2, "", "kqt5706: the units' addresses"},
        ExitCase{"bus_help", {}, {}, {"bus", "--help"}, 0, "Usage: kqt5706 bus PORT ADDRESSES", ""},
        ExitCase{"help_touches_no_port", {}, {}, {"read", "ABSENT", "--help"}, 0, "Usage: kqt5706 read PORT", ""},
        ExitCase{"relay_help", {}, {}, {"relay", "--help"}, 0, "Usage: kqt5706 relay PORT N on|off", ""},
        ExitCase{"program_help", {}, {}, {"--help"}, 0, "Usage: kqt5706 COMMAND PORT", ""},
        ExitCase{"program_help_network_forms", {}, {}, {"--help"}, 0, "  mbtcp://HOST[:PORT] Modbus TCP", ""},
        ExitCase{"read_help_network_forms", {}, {}, {"read", "--help"}, 0, "tcp://HOST:PORT, udp://HOST:PORT", ""},
        ExitCase{
            "bus_help_network_forms", {}, {}, {"bus", "--help"}, 0, "mbtcp://HOST[:PORT] (kqt5706 --help says", ""},
        ExitCase{"version", {}, {}, {"relay", "ABSENT", "1", "on", "--version"}, 0, "kqt5706 " KQT_VERSION "\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, AStuckRelayIsEchoedButTheReadSaysItStayed) {
  startSimulator();
  // Address 1, relay 2: the unit goes on echoing the command but the relay's state no longer
  // changes.
  control("stuck 1 2");

  const ProgramRun run = runProgram(kCli, {"relay", port, "2", "on"});

  EXPECT_EQ(run.status, 1);
  // A correct echo is not enough for success; the state read back decides, and DO2=0 after "on"
  // gives status 1.
  EXPECT_THAT(run.err, HasSubstr("继电器2开  未确认：回应正确，但读回 DO2=0"));
}

TEST_F(CliTest, APortHeldByAnotherProgramDoesNotOpenAndSaysWhy) {
  startSimulator();
  // The lock belongs to this open descriptor, so holder has to stay alive until the program has
  // ended.
  const ConsolePort holder(port);
  ASSERT_TRUE(holder.isOpen());
  // LOCK_NB makes a lock that cannot be had fail the test at once instead of blocking it.
  ASSERT_EQ(::flock(holder.fd(), LOCK_EX | LOCK_NB), 0);

  const ProgramRun run = runProgram(kCli, {"read", port, "--json"});

  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  // The expected text stops before the system's own reason, so the test does not depend on its
  // wording.
  EXPECT_THAT(run.err, StartsWith("端口被占用：另一程序已锁定 " + port + "\nUnable to open port. (" + port + ": "));
}

// The log file holds the lines the window's log shows for the same traffic: the send and
// receive lines stamped with the system's date and time, and the decoder's value lines.
TEST_F(CliTest, TheLogFileHoldsTheWindowsLines) {
  startSimulator({"--ai", "4,12.5,20,8,10,16,5.5,19", "--do", "1,0,0,0"});
  const std::string log = dir.path("run.log");
  const qint64 before = QDateTime::currentMSecsSinceEpoch();

  const ProgramRun run = runProgram(kCli, {"read", port, "--log", log});

  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream file(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  // Two sends and one receive, then sixteen values: 8 analogue inputs, 4 digital inputs and 4
  // outputs. AI0 is therefore lines[3], the digital inputs start at lines[11] and DO1 is
  // lines[15].
  ASSERT_EQ(lines.size(), 3u + 16u);

  SystemClock clock;
  // Splits a log line at its tag and returns what follows if the text in front is the clock's
  // stamp for some second of the run. Otherwise it returns text that cannot equal an expected
  // frame, so the comparison fails and, where there was a tag, shows the stamp.
  const auto stampedWith = [&](const std::string& line, const std::string& tag) {
    const auto at = line.find(tag);
    if (at == std::string::npos) return std::string();
    const std::string stamp = line.substr(0, at);
    // Starts at the whole second so that none is skipped. With before at 1000750 and after at
    // 1002100 it tries 1000000, 1001000 and 1002000; steps from 1000750 itself would pass over the
    // last one. This relies on a stamp that shows whole seconds.
    for (qint64 ms = before - before % 1000; ms <= after; ms += 1000) {
      if (clock.dateTimeTextAt(ms) == stamp) return line.substr(at + tag.size());
    }
    return std::string("(no stamp of the run: ") + stamp + ")";
  };
  EXPECT_EQ(stampedWith(lines[0], " 发送："), "AA 55 00 05 E0 50 00 01 35 ");
  EXPECT_EQ(stampedWith(lines[1], " 发送："), "01 03 00 00 00 18 45 C0 ");
  const std::string received = stampedWith(lines[2], " 接收：");
  // The request asks for 0x18 = 24 registers, so the Modbus answer has 3 bytes in front, 48 of
  // data and 2 of CRC, 53 in all, each logged as two hex digits and a space.
  ASSERT_EQ(received.size(), 53u * 3) << lines[2];

  // The value lines are the decoder's for the bytes received.
  struct Lines : ChannelOutput {
    // Keeps the log lines alone; the other overrides do nothing, so only the decoder's text is
    // compared.
    std::vector<std::string> logged;
    void appendLog(const std::string& line) override { logged.push_back(line); }
    void setListCell(int, const std::string&) override {}
    void setGaugePosition(int, double) override {}
    [[nodiscard]] double gaugePosition(int) const override { return 0; }
    void setValueLabel(int, const std::string&) override {}
    void setLed(int, bool) override {}
    void setRocker(int, bool) override {}
  } decoded;
  // Turns the logged hex text back into bytes, so the expected lines come from the very answer the
  // program received.
  DecodeChannelStatus(fromHex(received), 1, decoded);
  ASSERT_EQ(decoded.logged.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), decoded.logged);
  // Fixed texts besides the comparison above, which would still hold if the decoder's format
  // changed for both sides.
  EXPECT_EQ(lines[3], "AI0=4.000");
  EXPECT_EQ(lines[15], "DO1=01 ");
}

// A unit still switching ignores the read hurried after the working-mode frame: the log holds
// both sends, standard output the one record of the read that was answered.
TEST_F(CliTest, ARepeatedFirstReadIsLoggedTwiceAndPrintedOnce) {
  // The same 300 ms delay is in the table of cases; here the log shows the repetition that
  // standard output hides.
  startSimulator({"--mode-delay", "300"});
  const std::string log = dir.path("run.log");

  const ProgramRun run = runProgram(kCli, {"read", port, "--json", "--log", log});

  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(linesOf(run.out).size(), 1u) << run.out;
  EXPECT_THAT(run.out, HasSubstr("\"AIN0\":"));
  std::ifstream file(log);
  std::vector<std::string> sends;
  for (std::string line; std::getline(file, line);) {
    // Cuts off the stamp in front of the tag, which differs from run to run.
    if (line.find(" 发送：") != std::string::npos) sends.push_back(line.substr(line.find(" 发送：")));
  }
  // Only the read is repeated; the working-mode frame goes out once.
  EXPECT_THAT(sends, ::testing::ElementsAre(" 发送：AA 55 00 05 E0 50 00 01 35 ", " 发送：01 03 00 00 00 18 45 C0 ",
                                            " 发送：01 03 00 00 00 18 45 C0 "));
}

// Two units at 19200 bit/s: one line for each as it is found, in the order of the sweep, then the
// summary; the log gets the scan's own lines, the working-mode frame first.
TEST_F(CliTest, ScanWritesAJsonLinePerUnitThenTheSummary) {
  startSimulator({"--address", "3,17", "--baud", "19200"});
  const std::string log = dir.path("scan.log");

  const ProgramRun run = runProgram(
      kCli, {"scan", port, "--addresses", "1-20", "--rates", "9600,19200", "--formats", "8N1", "--log", log});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no progress into a pipe
  const auto lines = linesOf(run.out);
  // Two units and the summary.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    ASSERT_TRUE(QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs).isValid()) << line;
    // The summary has no address, so found collects units only.
    if (object.contains("address")) {
      found.push_back(std::to_string(object.value("address").toInt()) + " " +
                      object.value("rate").toString().toStdString() + " " +
                      object.value("format").toString().toStdString());
      EXPECT_GE(object.value("response_ms").toInt(-1), 0) << line;
    }
  }
  // The units answer at their own rate only: nothing at 9600, both at 19200, the summary last.
  EXPECT_THAT(found, ::testing::ElementsAre("3 19200 8N1", "17 19200 8N1"));
  // The closing brace in the expected text pins these as the summary's last members.
  EXPECT_THAT(lines.back(),
              HasSubstr("\"event\":\"summary\",\"outcome\":\"completed\",\"units\":2,\"probes\":42,\"of\":42}"));

  std::ifstream file(log);
  std::vector<std::string> logged;
  for (std::string line; std::getline(file, line);) logged.push_back(line);
  ASSERT_FALSE(logged.empty());
  EXPECT_THAT(logged.front(), ::testing::EndsWith(" 发送：AA 55 00 05 E0 50 00 01 35 "));
  EXPECT_THAT(logged.at(1), ::testing::EndsWith(" 发送：01 03 00 00 00 18 45 C0 "));  // address 1 at once
  // One answer for each unit; a receive line at 9600 would raise the count.
  const auto received = std::count_if(
      logged.begin(), logged.end(), [](const std::string& line) { return line.find(" 接收：") != std::string::npos; });
  EXPECT_EQ(received, 2);
}

// The recording is the overview's: its header, a row for each answer with the unit's address in
// front, the values the JSON line carried, each row ending in CR LF.
TEST_F(CliTest, BusRecordsEveryAnswerAsTheOverviewDoes) {
  startSimulator({"--address", "2,5", "--ai", "4,5,6,7.25,8,9,10,-0", "--do", "0,1,0,0"});
  const std::string csv = dir.path("bus.csv");
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the program starts.
  std::ofstream(csv) << "an earlier recording\r\n";

  // The addresses are given out of numeric order, so a program that sorted them would fail the
  // order check below.
  const ProgramRun run = runProgram(kCli, {"bus", port, "5,2", "--count", "2", "--csv", csv});

  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> order;
  for (const std::string& line : linesOf(run.out)) {
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    EXPECT_EQ(object.value("state").toString().toStdString(), "online") << line;
    EXPECT_EQ(object.value("AIN3").toDouble(), 7.25) << line;
    EXPECT_EQ(object.value("AIN7_band").toString().toStdString(), "low-fault") << line;
    EXPECT_EQ(object.value("DO2").toInt(), 1) << line;
    order.push_back(std::to_string(object.value("address").toInt()));
  }
  // In the order of the list, each unit once a round, two rounds at least.
  ASSERT_GE(order.size(), 4u) << run.out;
  EXPECT_THAT(std::vector<std::string>(order.begin(), order.begin() + 4), ::testing::ElementsAre("5", "2", "5", "2"));

  std::ifstream file(csv, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string header = "address,time,AI0,AI1,AI2,AI3,AI4,AI5,AI6,AI7,DI0,DI1,DI2,DI3,DO1,DO2,DO3,DO4\r\n";
  ASSERT_THAT(text, StartsWith(header));  // a new file: the earlier recording is gone
  std::vector<std::string> rows;
  // Each pass takes one row and moves on past its CR LF, two characters. A last row that was cut
  // short fails here instead of counting as a row.
  for (std::size_t at = header.size(); at < text.size();) {
    const auto end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a row without its CR LF";
    rows.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // Each JSON line has its row, in the same order, which lets order[k] give the address expected
  // in rows[k].
  ASSERT_EQ(rows.size(), order.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // After the escaped point, six characters cover the milliseconds, the sign and the hours of a
    // UTC offset, then come a colon and the minutes, unlike the Z of the JSON records. The digital
    // inputs 0,1,0,1 are the simulator's own, since the test sets none.
    EXPECT_THAT(rows[k],
                ::testing::MatchesRegex(order[k] + ",....-..-..T..:..:..\\.......:..,4,5,6,7.25,8,9,10,-0,0,1,0,"
                                                   "1,0,1,0,0"))
        << k;
  }
}

// Ctrl+C ends the scan after the probe in flight: what was found, then the summary of a stop.
TEST_F(CliTest, AnInterruptedScanSaysItStoppedAndKeepsWhatItFound) {
  startSimulator();

  // With no --addresses the sweep is long enough that the stop at 900 ms lands in the middle,
  // while the unit at address 1 is found early.
  const ProgramRun run = runProgram(kCli, {"scan", port, "--rates", "9600", "--formats", "8N1"},
                                    std::chrono::milliseconds(10000), std::chrono::milliseconds(900));

  // A stopped scan that found a unit still counts as a success.
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = linesOf(run.out);
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_THAT(lines.front(), HasSubstr(",\"address\":1,\"rate\":\"9600\",\"format\":\"8N1\","));
  EXPECT_THAT(lines.back(), HasSubstr("\"event\":\"summary\",\"outcome\":\"stopped\",\"units\":1,"));
  // The total stays that of the whole planned sweep, not of the probes made before the stop.
  EXPECT_THAT(lines.back(), HasSubstr(",\"of\":247}"));
}

// With --every the overview's table every period: each unit's latest state, in the list's order.
TEST_F(CliTest, BusEveryWritesEveryUnitsLatestStateEachPeriod) {
  startSimulator({"--address", "1,2"});

  const ProgramRun run = runProgram(kCli, {"bus", port, "2,1,9", "--every", "400"}, std::chrono::milliseconds(10000),
                                    std::chrono::milliseconds(1500));

  EXPECT_EQ(run.status, 1) << run.err;  // 9 never answered
  const auto lines = linesOf(run.out);
  // At least two full tables, so that both the gap and the states below are really checked.
  ASSERT_GE(lines.size(), 6u) << run.out;
  // A stop must not cut a table short: three units, three lines each time.
  ASSERT_EQ(lines.size() % 3, 0u) << run.out;
  QDateTime previous;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(lines[k])).object();
    EXPECT_EQ(object.value("address").toInt(), (std::vector<int>{2, 1, 9})[k % 3]) << lines[k];
    const QDateTime at = QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs);
    // The first line of each table stands for the whole table when measuring the period; 350 ms
    // leaves 50 ms of slack below the 400 asked for.
    if (k % 3 == 0) {
      if (previous.isValid()) {
        EXPECT_GE(previous.msecsTo(at), 350) << lines[k];
      }
      previous = at;
    }
    // From the second table on each unit must show its outcome, with 9, the third in the list, as
    // no-answer. The first table's states are left open.
    if (k >= 3) {
      EXPECT_EQ(object.value("state").toString().toStdString(), k % 3 == 2 ? "no-answer" : "online") << lines[k];
    }
  }
}

// A recording that cannot be made is a usage error before the port is touched, with the reason
// in Chinese and the system's words.
TEST_F(CliTest, ABusRecordingThatCannotBeMadeStopsBeforeTheLine) {
  // The port works here, so the failure can only come from the recording.
  startSimulator();
  // The directory is never created, so the file cannot be made in it.
  const std::string csv = dir.path("missing") + "/bus.csv";

  const ProgramRun run = runProgram(kCli, {"bus", port, "1", "--count", "1", "--csv", csv});

  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  // Compared in full rather than by its start, so nothing else may be written to standard error.
  EXPECT_EQ(run.err, "kqt5706: cannot write the recording " + csv + ": " + "文件夹不存在\nNo such file or directory\n");
}

// Unlike the recording of the bus command, which replaces an existing file, the log keeps what it
// held.
TEST_F(CliTest, ALogFileIsAddedToNotOverwritten) {
  startSimulator();
  const std::string log = dir.path("run.log");
  std::ofstream(log) << "earlier line\n";

  ASSERT_EQ(runProgram(kCli, {"read", port, "--log", log}).status, 0);

  std::ifstream file(log);
  std::string first;
  std::getline(file, first);
  // Checking the first line is enough: a truncated file would begin with a send line instead.
  EXPECT_EQ(first, "earlier line");
}

}  // namespace
}  // namespace kqt::test
