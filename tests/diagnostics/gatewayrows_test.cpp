#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "protocol/answer.h"
#include "protocol/envelope.h"
#include "protocol/frames.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "tools/diagnostics/diagnosticsmodel.h"

namespace kqt::test {
namespace {

using diag::DiagnosticsModel;

struct ExceptionCase {
  const char* name;
  const char* port;
  std::uint8_t code;
  long pathUnavailable;
  long targetFailed;
  std::map<std::uint8_t, long> exceptions;  // the unit's own, by code
};

class GatewayRowsTest : public ::testing::TestWithParam<ExceptionCase> {};

// A read answered with an exception frame, as the console's receive poll hands it on.
TEST_P(GatewayRowsTest, AGatewaysExceptionsCountInRowsOfTheirOwnOnANetworkLinkOnly) {
  const ExceptionCase& c = GetParam();
  FakeClock clock;
  FakeLink link(nullptr, &clock);
  link.open = true;
  DiagnosticsModel model(link, clock);
  PortSettings settings;
  settings.DeviceName = c.port;
  model.portOpened(settings);
  // Two rounds, so that the expected counts of 2 prove adding up and not just noting that it
  // happened.
  for (int read = 0; read < 2; ++read) {
    model.frameSent(BuildReadAllRequest(1));
    const Bytes frame = RtuEnvelope::Wrap(1, {0x83, c.code});
    model.dataReceived(frame, classifyAnswer(frame, 1));
  }
  const diag::LineStatistics& s = model.statistics();
  EXPECT_EQ(s.gatewayPathUnavailable, c.pathUnavailable);
  EXPECT_EQ(s.gatewayTargetFailed, c.targetFailed);
  EXPECT_EQ(s.exceptions, c.exceptions);
  EXPECT_EQ(s.sentOf(diag::RequestKind::Read), 2);
}

// On a network link code 0x0A counts as path unavailable and 0x0B as target failed, and neither
// enters the exceptions map. Code 0x02 stays the unit's own even through a gateway, and on the
// serial port so does 0x0B.
INSTANTIATE_TEST_SUITE_P(
    Links, GatewayRowsTest,
    ::testing::Values(ExceptionCase{"Gateway0B", "mbtcp://127.0.0.1:5020", 0x0B, 0, 2, {}},
                      ExceptionCase{"Gateway0A", "mbtcp://gw.local", 0x0A, 2, 0, {}},
                      ExceptionCase{"ServerAnswer0B", "tcp://10.0.0.5:4001", 0x0B, 0, 2, {}},
                      ExceptionCase{"GatewayUnitsOwn02", "mbtcp://127.0.0.1", 0x02, 0, 0, {{0x02, 2}}},
                      ExceptionCase{"SerialPort0BStaysAnException", "ttyUSB0", 0x0B, 0, 0, {{0x0B, 2}}}),
    [](const ::testing::TestParamInfo<ExceptionCase>& info) { return info.param.name; });

TEST(GatewayConnection, TheConnectionsStateShowsOnANetworkLinkOnly) {
  FakeClock clock;
  FakeLink link(nullptr, &clock);
  DiagnosticsModel model(link, clock);
  PortSettings settings;
  settings.DeviceName = "ttyUSB0";
  link.open = true;
  model.portOpened(settings);
  EXPECT_FALSE(model.onNetwork());
  EXPECT_EQ(model.connectionText(), "");

  settings.DeviceName = "tcp://10.0.0.5:4001";
  model.portOpened(settings);
  EXPECT_TRUE(model.onNetwork());
  EXPECT_EQ(model.connectionText(), "已连接");
  // The model is told nothing here: connectionText() has to look at the link when it is called.
  link.open = false;  // lost, or closed by the operator
  EXPECT_EQ(model.connectionText(), "已断开");
}

}  // namespace
}  // namespace kqt::test
