/*
 * Starts the built programs as child processes and checks what a shell user would see: exit
 * status, standard output and standard error. The tests get these as a Finished from run(), which
 * the console tests reach through runConsole(). Help and version must succeed with no display,
 * while a console started without options must fail there. The manual page tests take option names
 * out of a program's help output and look each one up in the roff source. Program paths, page
 * paths and the version are KQT_ macros that must be string literals when this is compiled.
 */
#include <gmock/gmock.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Finished {
  // Stays -1 unless the program ended normally, so a program that never started, hung or crashed
  // cannot pass for status 0.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the console as a shell user would, but where no window can open: no X or Wayland display,
// and the X platform asked for, so a program that made its window would fail instead of waiting.
Finished run(const char* program, const QStringList& args) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  // Replaces a value inherited from the caller: with offscreen, for example, a window could be
  // made without a display.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QString::fromUtf8(program), args);
  Finished finished;
  // False after ten seconds, and also when the program could not be started. The second wait lets
  // the killed child end before the QProcess is destroyed; the caller gets status -1 and empty
  // texts.
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
    return finished;
  }
  // After a crash only the status is withheld; both outputs are still read, so a test can see what
  // the program said before it aborted.
  if (process.exitStatus() == QProcess::NormalExit) finished.status = process.exitCode();
  finished.out = process.readAllStandardOutput().toStdString();
  finished.err = process.readAllStandardError().toStdString();
  return finished;
}

Finished runConsole(const QStringList& args) { return run(KQT_CONSOLE_EXECUTABLE, args); }

struct HelpCase {
  const char* name;
  QStringList args;
};

class ConsoleHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(ConsoleHelp, PrintsTheUsageAndEndsWithStatusZero) {
  const Finished run = runConsole(GetParam().args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, StartsWith("Usage: " KQT_CONSOLE_EXECUTABLE " [-platform NAME]"));
  EXPECT_THAT(run.out, HasSubstr("  -h, --help "));
  EXPECT_THAT(run.out, HasSubstr("  --version "));
}

INSTANTIATE_TEST_SUITE_P(Options, ConsoleHelp,
                         ::testing::Values(HelpCase{"Long", {"--help"}}, HelpCase{"Short", {"-h"}},
                                           HelpCase{"AfterQtsOwnOption", {"-platform", "offscreen", "--help"}},
                                           HelpCase{"BeforeTheVersion", {"--help", "--version"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleVersion, IsTheBuildsAloneOnStandardOutput) {
  const Finished run = runConsole({QStringLiteral("--version")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "kqt5706-console " KQT_VERSION "\n");
  EXPECT_EQ(run.err, "");
}

// Anything else is still the window's: without a display it cannot open, and says so.
TEST(ConsoleWithoutOptions, StillWantsItsWindow) {
  const Finished run = runConsole({});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("xcb"));
}

struct ManualCase {
  const char* name;
  const char* program;
  const char* page;
  const char* command = nullptr;  // whose --help, for a program of several commands
};

class ManualPage : public ::testing::TestWithParam<ManualCase> {};

// Every option the program's usage names is described in its manual page too.
TEST_P(ManualPage, DescribesEveryOptionOfTheUsage) {
  QStringList arguments{QStringLiteral("--help")};
  if (GetParam().command) arguments.prepend(QString::fromUtf8(GetParam().command));
  const Finished help = run(GetParam().program, arguments);
  ASSERT_EQ(help.status, 0) << help.err;
  std::ifstream file(GetParam().page);
  ASSERT_TRUE(file) << GetParam().page;
  std::ostringstream roff;
  roff << file.rdbuf();
  // In roff a minus is written \-.
  const std::string page = std::regex_replace(roff.str(), std::regex(R"(\\-)"), "-");
  // Group 2 is the option without the whitespace before it. "-h, --help" gives -h and --help,
  // while "[-platform" gives nothing because a bracket precedes the hyphen.
  const std::regex option(R"((^|\s)(--?[a-z][a-z-]*))");
  std::set<std::string> options;
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it)
    options.insert((*it)[2]);
  // Without this floor, a help text in which the pattern finds nothing would pass the loop below
  // unchecked.
  ASSERT_GE(options.size(), 2U) << help.out;
  // The names hold only lowercase letters and hyphens, so they go into a pattern unescaped.
  for (const std::string& name : options) {
    // The name whole: --drop is not described by a --dropout.
    EXPECT_TRUE(std::regex_search(page, std::regex(name + "(?![a-z-])"))) << GetParam().page << " leaves out " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualPage,
                         ::testing::Values(ManualCase{"Console", KQT_CONSOLE_EXECUTABLE, KQT_CONSOLE_MANUAL},
                                           ManualCase{"Simulator", KQT_SIM_EXECUTABLE, KQT_SIM_MANUAL},
                                           ManualCase{"CommandLineRead", KQT_CLI_EXECUTABLE, KQT_CLI_MANUAL, "read"},
                                           ManualCase{"CommandLineRelay", KQT_CLI_EXECUTABLE, KQT_CLI_MANUAL, "relay"},
                                           ManualCase{"CommandLineScan", KQT_CLI_EXECUTABLE, KQT_CLI_MANUAL, "scan"},
                                           ManualCase{"CommandLineBus", KQT_CLI_EXECUTABLE, KQT_CLI_MANUAL, "bus"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
