#include <gmock/gmock.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the console as a shell user would, but where no window can open: no X or Wayland display,
// and the X platform asked for, so a program that made its window would fail instead of waiting.
Finished runConsole(const QStringList& args) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(KQT_CONSOLE_EXECUTABLE), args);
  Finished finished;
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
    return finished;
  }
  if (process.exitStatus() == QProcess::NormalExit) finished.status = process.exitCode();
  finished.out = process.readAllStandardOutput().toStdString();
  finished.err = process.readAllStandardError().toStdString();
  return finished;
}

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

}  // namespace
