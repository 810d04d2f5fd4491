// kqt5706: the console's reads and relay switching from the command line, on the same session,
// traffic routines and answer classification as the window.

#include <QCoreApplication>
#include <QLocale>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/records.h"
#include "cli/runcontrol.h"
#include "cli/buscommand.h"
#include "cli/scancommand.h"
#include "link/qtclock.h"
#include "link/anylink.h"
#include "tools/session/session.h"

namespace {

using namespace kqt;
using namespace kqt::cli;

// Sleeps until `until` on the session's clock, in short steps so that a stop is seen at once.
void waitUntil(Clock& clock, std::chrono::milliseconds until) {
  constexpr std::chrono::milliseconds kStep{50};
  while (!stopRequested()) {
    const auto left = until - clock.monotonicNow();
    if (left <= std::chrono::milliseconds{0}) return;
    clock.sleep(std::min(left, kStep));
  }
}

class Output {
 public:
  explicit Output(OutputForm form) : form_(form) {}
  void write(const std::string& record) { writeLine(record); }
  [[nodiscard]] OutputForm form() const noexcept { return form_; }

 private:
  OutputForm form_;
};

int runRead(Session& session, const Options& options, Output& out) {
  if (out.form() == OutputForm::Csv) out.write(csvHeader());
  const auto every = options.every.value_or(kDefaultEvery);
  // Without --every one read, or --count of them; with it, until stopped or --count is reached.
  const long count = options.count.value_or(options.every ? 0 : 1);
  SystemClock clock;
  bool allAnswered = true;
  long done = 0;
  auto next = clock.monotonicNow();
  while (!stopRequested() && (count == 0 || done < count)) {
    if (done > 0) {
      next += every;
      // A read that took longer than the period is followed at once, not by a burst.
      if (next < clock.monotonicNow()) next = clock.monotonicNow();
      waitUntil(clock, next);
      if (stopRequested()) break;
    }
    const ReadOutcome outcome = session.read();
    if (outcome.late) out.write(readRecord(*outcome.late, options.address, out.form()));
    out.write(readRecord(outcome.answer, options.address, out.form()));
    if (!outcome.answer.hasValues()) allAnswered = false;
    ++done;
  }
  return done > 0 && allAnswered ? kAnswered : kNotAnswered;
}

int runRelay(Session& session, const Options& options, Output& out) {
  const RelayOutcome outcome = session.switchRelay(options.relay, options.on);
  if (outcome.confirmation) {
    if (outcome.confirmation->late) {
      std::cerr << readRecord(*outcome.confirmation->late, options.address, OutputForm::Text) << '\n';
    }
  }
  const std::string record = relayRecord(outcome, options.address, out.form());
  if (outcome.confirmed()) {
    out.write(record);
    return kAnswered;
  }
  // The failure goes where a script looks for it; the JSON object stays on standard output.
  if (out.form() == OutputForm::Json) out.write(record);
  std::cerr << "kqt5706: " << relayRecord(outcome, options.address, OutputForm::Text) << '\n';
  return kNotAnswered;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const Parsed parsed = parseArguments(args);
  if (!parsed.options) {
    std::cerr << "kqt5706: " << parsed.error << "\nTry 'kqt5706 --help'.\n";
    return kUsageError;
  }
  const Options& options = *parsed.options;
  if (options.help) {
    std::cout << usageText(options.command);
    return 0;
  }
  if (options.version) {
    std::cout << "kqt5706 " KQT_VERSION "\n";
    return 0;
  }

  std::ofstream logFile;
  if (!options.logPath.empty()) {
    // Added to what the file holds: a run never overwrites an earlier run's record.
    logFile.open(options.logPath, std::ios::out | std::ios::app | std::ios::binary);
    if (!logFile) {
      std::cerr << "kqt5706: cannot write the log file " << options.logPath << "\n";
      return kUsageError;
    }
  }

  QCoreApplication application(argc, argv);
  catchStopSignals();
  bool logFailed = false;
  LogSink log = [](const std::string&) {};
  if (logFile.is_open()) {
    log = [&logFile, &logFailed, &options](const std::string& line) {
      logFile << line << '\n' << std::flush;
      if (!logFile && !logFailed) {
        logFailed = true;
        std::cerr << "kqt5706: writing the log file " << options.logPath << " failed\n";
      }
    };
  }
  if (options.command == Command::Scan || options.command == Command::Bus) {
    const int status = options.command == Command::Scan ? runScan(options, log) : runBus(options, log);
    return logFailed && status == kAnswered ? kNotAnswered : status;
  }

  SystemClock clock;
  QtMessagePump pump;
  AnyLink link(clock);
  Session session(link, clock, pump);
  session.setSlaveAddress(options.address);
  session.setNumberFormat(NumberFormat{QLocale::system().decimalPoint().toStdString()});
  session.setLog(log);

  Output out(options.form);
  try {
    if (!session.open(options.port, options.baud, options.format)) {
      const std::string& reason = session.openFailure();
      std::cerr << (reason.empty() ? session.statusText() : reason) << '\n';
      return kPortFailed;
    }
    const int status =
        options.command == Command::Relay ? runRelay(session, options, out) : runRead(session, options, out);
    return logFailed ? kNotAnswered : status;
  } catch (const std::exception& error) {
    // A port lost or a line that stopped while reading: the serial component's own message.
    std::cerr << "kqt5706: " << error.what() << '\n';
    return kNotAnswered;
  }
}
