#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "link/seriallink.h"
#include "link/traffic.h"
#include "tests/support/eventtrace.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "tests/support/recordingview.h"

namespace kqt {
namespace {

using ::testing::ElementsAre;

// A link that carries the bytes but is no serial port: a name, no line to set.
class LinkWithoutLine : public test::FakeLink {
 public:
  using FakeLink::FakeLink;
  std::string& DeviceName() override { return name; }
  SerialLine* serialLine() noexcept override { return nullptr; }

  std::string name = "none";
};

struct OpenTextsCase {
  const char* name;
  bool serial;
  const char* baud;
  const char* format;
  std::uint32_t rate;
  const char* code;
};

class OpenTexts : public ::testing::TestWithParam<OpenTextsCase> {};

// The rate and format go to a serial port's line and nowhere else; the name goes to every link.
TEST_P(OpenTexts, SetTheLineOnlyWhereThereIsOne) {
  const OpenTextsCase& c = GetParam();
  test::FakeLink serialPort;
  LinkWithoutLine other;
  SerialLink& link = c.serial ? static_cast<SerialLink&>(serialPort) : other;

  const PortSettings applied = applyOpenTexts(link, "tcp://127.0.0.1:4001", c.baud, c.format);

  EXPECT_EQ(link.DeviceName(), "tcp://127.0.0.1:4001");
  EXPECT_EQ(applied.BaudValue(), c.rate);
  EXPECT_EQ(formatCode(applied.DataControl), c.code);
  // What the fake would open with: changed on the serial port only.
  const PortSettings& own = c.serial ? serialPort.settings : other.settings;
  EXPECT_EQ(own.BaudValue(), c.serial ? c.rate : 9600U);
  EXPECT_EQ(formatCode(own.DataControl), c.serial ? c.code : "8N1");
  EXPECT_EQ(lineSettings(link) != nullptr, c.serial);
}

INSTANTIATE_TEST_SUITE_P(Links, OpenTexts,
                         ::testing::Values(OpenTextsCase{"SerialPort19200_7E1", true, "19200", "7E1", 19200, "7E1"},
                                           OpenTextsCase{"SerialPortUnknownRate", true, "56000", "8N2", 9600, "8N2"},
                                           OpenTextsCase{"NoLine19200_7E1", false, "19200", "7E1", 19200, "7E1"},
                                           OpenTextsCase{"NoLineUnknownRate", false, "56000", "8N2", 9600, "8N2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenTexts, AnEmptyFormatIsRefusedWithTheNameTakenOnEveryLink) {
  test::FakeLink serialPort;
  LinkWithoutLine other;
  for (SerialLink* link : {static_cast<SerialLink*>(&serialPort), static_cast<SerialLink*>(&other)}) {
    EXPECT_THROW((void)applyOpenTexts(*link, "COM7", "19200", ""), EDeviceError);
    EXPECT_EQ(link->DeviceName(), "COM7");
  }
  // As the serial port took it before: the rate was set before the format was read.
  EXPECT_EQ(serialPort.settings.BaudValue(), 19200U);
}

// A tool that opens the port its own way gives back the name and the line as they were.
TEST(SavedLine, RestoresTheNameAndTheLine) {
  test::FakeLink serialPort;
  LinkWithoutLine other;
  (void)applyOpenTexts(serialPort, "COM3", "4800", "7O2");
  (void)applyOpenTexts(other, "udp://10.0.0.5:4001", "4800", "7O2");
  const PortSettings serialSaved = savedLine(serialPort);
  const PortSettings otherSaved = savedLine(other);
  EXPECT_EQ(otherSaved.DeviceName, "udp://10.0.0.5:4001");

  (void)applyOpenTexts(serialPort, "COM4", "115200", "8N1");
  (void)applyOpenTexts(other, "tcp://10.0.0.6:4001", "115200", "8N1");
  restoreLine(serialPort, serialSaved);
  restoreLine(other, otherSaved);

  EXPECT_EQ(serialPort.DeviceName(), "COM3");
  EXPECT_EQ(serialPort.settings.BaudValue(), 4800U);
  EXPECT_EQ(formatCode(serialPort.settings.DataControl), "7O2");
  EXPECT_EQ(other.DeviceName(), "udp://10.0.0.5:4001");
  EXPECT_EQ(other.settings.BaudValue(), 9600U);
}

// The open sequence on a link without a line: the status keeps its form, the texts describing
// the line behind the link, and the working-mode frame goes out as on a serial port.
TEST(TrafficWithoutLine, OpensWithTheTextsDescribingTheLine) {
  test::EventTrace trace;
  test::FakeClock clock{&trace};
  LinkWithoutLine link{&trace, &clock};
  test::RecordingView view{&trace};
  test::FakePump pump{&trace};
  Traffic traffic{link, view, clock, pump};

  traffic.openPort("tcp://10.0.0.5:4001", "19200", "8E1");

  EXPECT_THAT(view.statuses, ElementsAre("tcp://10.0.0.5:4001打开成功,BaudRate=19200,参数=8E1"));
  EXPECT_EQ(link.name, "tcp://10.0.0.5:4001");
  EXPECT_EQ(traffic.lineSettings().BaudValue(), 19200U);
  EXPECT_EQ(formatCode(traffic.lineSettings().DataControl), "8E1");
  EXPECT_EQ(link.settings.BaudValue(), 9600U);
  ASSERT_EQ(link.writes.size(), 1U);
  EXPECT_EQ(test::hexOf(link.writes[0]), "AA 55 00 05 E0 50 00 01 35");
}

}  // namespace
}  // namespace kqt
