#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "link/txcomm.h"
#include "tests/link/ptypair.h"
#include "tests/link/termiosspy.h"
#include "tests/support/hexbytes.h"

namespace kqt {
namespace {

using test::fromHex;
using test::PtyPair;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

struct NameCase {
  const char* name;
  std::string portName;
  std::string device;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class PortNameMapping : public ::testing::TestWithParam<NameCase> {};

// COM followed by a number without leading zero, in either case, maps to ttyS with one less: COM10
// gives /dev/ttyS9. Other names just get /dev/ in front, blanks included, while an absolute path
// and the empty name stay as they are.
TEST_P(PortNameMapping, NamesTheDevice) { EXPECT_EQ(devicePathForPort(GetParam().portName), GetParam().device); }

INSTANTIATE_TEST_SUITE_P(Table, PortNameMapping,
                         ::testing::Values(NameCase{"COM1_is_first_serial_port", "COM1", "/dev/ttyS0"},
                                           NameCase{"COM10_two_digits", "COM10", "/dev/ttyS9"},
                                           NameCase{"COM256", "COM256", "/dev/ttyS255"},
                                           NameCase{"lower_case_com", "com2", "/dev/ttyS1"},
                                           NameCase{"COM0_is_no_com_port", "COM0", "/dev/COM0"},
                                           NameCase{"leading_zero_is_no_com_port", "COM01", "/dev/COM01"},
                                           NameCase{"COM_without_number", "COM", "/dev/COM"},
                                           NameCase{"trailing_blank_kept", "COM1 ", "/dev/COM1 "},
                                           NameCase{"usb_adapter", "ttyUSB0", "/dev/ttyUSB0"},
                                           NameCase{"acm_device", "ttyACM0", "/dev/ttyACM0"},
                                           NameCase{"pseudo_terminal_under_dev", "pts/3", "/dev/pts/3"},
                                           NameCase{"absolute_path_as_is", "/tmp/ttyKQT5706", "/tmp/ttyKQT5706"},
                                           NameCase{"empty_names_nothing", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemErrorText, NumberAndSystemTextInParentheses) {
  EXPECT_EQ(systemErrorText(kUnableToRead, 5), "Unable to read from port. (errno 5: Input/output error)");
  EXPECT_EQ(systemErrorText(kUnableToWrite, 6), "Unable to write to port. (errno 6: No such device or address)");
}

// Gives the text of the EDeviceError that the action raises, or a fixed text when it raises
// nothing, so one comparison covers both. Exceptions of other types pass through and fail the
// test.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDeviceError& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Runs the event loop as the console does between polls.
void runEventsFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  // The timer ends the loop even when nothing else happens on the port.
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

// Processor time of the whole process, all threads together. A loop that sleeps in the kernel adds
// almost nothing to it, while one that spins adds about as much as the wall clock.
double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Reads until `count` bytes came or the time is up, letting events run between polls.
Bytes readAtLeast(TXComm& comm, std::size_t count, std::chrono::milliseconds timeout) {
  // The result can be longer than `count`, since each poll takes what is there, and shorter when
  // the time ran out. A caller that compares it with the expected bytes notices both.
  Bytes data;
  QElapsedTimer timer;
  timer.start();
  while (data.size() < count && timer.elapsed() < timeout.count()) {
    const Bytes more = comm.ReadAvailable();
    data.insert(data.end(), more.begin(), more.end());
    if (data.size() < count) runEventsFor(2ms);
  }
  return data;
}

Bytes allByteValues() {
  Bytes data;
  // The counter is an int because a byte would wrap from 255 to 0 and the loop would not end.
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i));
  return data;
}

TEST(TXCommClosed, OperationsRaiseDeviceNotOpened) {
  TXComm comm;
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_EQ(messageOf([&] { comm.ClosePort(); }), "Device not opened.");
  EXPECT_EQ(messageOf([&] { comm.WriteBytes(fromHex("01")); }), "Device not opened.");
  EXPECT_EQ(messageOf([&] { (void)comm.ReadAvailable(); }), "Device not opened.");
}

TEST(TXCommOpening, EmptyNameFails) {
  TXComm comm;
  comm.Settings().DeviceName = "";
  EXPECT_THROW(comm.OpenPort(), EDeviceError);
  EXPECT_FALSE(comm.IsOpen());
}

TEST(TXCommOpening, MissingDeviceFails) {
  TXComm comm;
  comm.Settings().DeviceName = "/dev/ttyKQT-no-such-device";
  EXPECT_THROW(comm.OpenPort(), EDeviceError);
  EXPECT_FALSE(comm.IsOpen());
}

// The component is declared after the terminal pair and so destroyed before it: its port closes
// while the slave still exists.
class TXCommOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    pty = std::make_unique<PtyPair>();
    comm.Settings().DeviceName = pty->slavePath();
  }

  std::unique_ptr<PtyPair> pty;
  TXComm comm;
};

TEST_F(TXCommOnPty, BytesCrossUnchangedBothWays) {
  comm.OpenPort();
  ASSERT_TRUE(comm.IsOpen());
  // All 256 values include CR, LF, XON, XOFF and the control characters that a terminal in its
  // default mode would translate, act on or swallow.
  const Bytes every = allByteValues();

  EXPECT_NO_THROW(comm.WriteBytes(every));
  EXPECT_EQ(pty->readMaster(every.size(), 2000ms), every);

  pty->writeMaster(every);
  EXPECT_EQ(readAtLeast(comm, every.size(), 2000ms), every);
}

TEST_F(TXCommOnPty, ReadReturnsEverythingQueuedInOneCallWithoutEvents) {
  comm.OpenPort();
  // The answer holds 00, CR, LF and XON/XOFF (11 and 13), so a read that stops at a line end or at
  // a zero would come back short.
  const Bytes answer = fromHex("01 03 30 00 0D 0A 11 13 00");
  pty->writeMaster(answer);
  // Bytes written to the master reach the slave's queue a little later. Without this wait the
  // single read below could come too early and find only a part.
  ASSERT_TRUE(pty->waitQueuedAtSlave(answer.size(), 2000ms));

  // No event loop has run since the bytes came, so the read has to fetch them from the device
  // itself and not only from what a notifier has already buffered.
  EXPECT_EQ(comm.ReadAvailable(), answer);
  EXPECT_THAT(comm.ReadAvailable(), IsEmpty()) << "what was read is gone from the queue";
}

TEST_F(TXCommOnPty, ReadWithNothingQueuedReturnsEmptyAtOnce) {
  comm.OpenPort();
  QElapsedTimer timer;
  timer.start();
  EXPECT_THAT(comm.ReadAvailable(), IsEmpty());
  EXPECT_LT(timer.elapsed(), 1000) << "a read never waits for the input time-out";
  EXPECT_TRUE(comm.IsOpen());
}

TEST_F(TXCommOnPty, ArrivalsAreReportedButLeftQueued) {
  int reports = 0;
  int lastCount = 0;
  comm.setOnData([&](int count) {
    ++reports;
    lastCount = count;
  });
  // The handler is set before the port opens, so no arrival can come ahead of it.
  comm.OpenPort();
  pty->writeMaster(fromHex("01 02 03 04"));

  QElapsedTimer timer;
  timer.start();
  while (reports == 0 && timer.elapsed() < 2000) runEventsFor(5ms);

  EXPECT_GT(reports, 0);
  // The count may be less than 4, as the bytes can come in pieces. What counts is that the handler
  // hears of them and that the read below still gets all four.
  EXPECT_GT(lastCount, 0);
  EXPECT_EQ(readAtLeast(comm, 4, 2000ms), fromHex("01 02 03 04"));
}

// An answer comes in pieces at the line's pace; only its start is told. The pieces after it wait
// in the queue, whole and in order, and a notice comes again once the console has read or
// written.
TEST_F(TXCommOnPty, ArrivalIsToldOnceAfterEachReadOrWrite) {
  int notices = 0;
  comm.setOnData([&](int) { ++notices; });
  comm.OpenPort();
  // The notices that a piece brings, the event loop running as between two polls.
  const auto noticesFor = [&](const Bytes& piece) {
    // The counter starts again for each piece, so the result is the number of notices for that
    // piece alone.
    notices = 0;
    pty->writeMaster(piece);
    QElapsedTimer timer;
    timer.start();
    while (notices == 0 && timer.elapsed() < 300) runEventsFor(5ms);
    // Runs on a little after the first notice, so that a second one for the same piece would be
    // counted too. When none comes, the loop before has already waited out its 300 ms.
    runEventsFor(20ms);
    return notices;
  };

  EXPECT_EQ(noticesFor(fromHex("01")), 1);
  EXPECT_EQ(noticesFor(fromHex("03")), 0) << "a later piece of the same answer";
  EXPECT_EQ(noticesFor(fromHex("30")), 0);
  EXPECT_EQ(comm.ReadAvailable(), fromHex("01 03 30"));

  EXPECT_EQ(noticesFor(fromHex("41")), 1) << "after a read";
  EXPECT_EQ(noticesFor(fromHex("42")), 0);
  comm.WriteBytes(fromHex("01 03 00 00 00 18 45 C0"));
  EXPECT_EQ(noticesFor(fromHex("43")), 1) << "after a write";
  // 41 was announced before the write and 43 after it; the write makes a new notice possible but
  // does not throw away what is queued.
  EXPECT_EQ(readAtLeast(comm, 3, 2000ms), fromHex("41 42 43"));
}

TEST_F(TXCommOnPty, OpeningDiscardsWhatWasQueuedBefore) {
  pty->writeMaster(fromHex("73 74 61 6C 65 0A"));  // "stale\n" completes a line in the closed tty
  // The closed terminal is still in line mode, where bytes are reported as readable only once a
  // line is complete. Without the 0A this wait would end in a time-out, and nothing would prove
  // that stale bytes were there.
  ASSERT_TRUE(pty->waitQueuedAtSlave(6, 2000ms));

  comm.OpenPort();
  runEventsFor(20ms);
  EXPECT_THAT(comm.ReadAvailable(), IsEmpty());

  // Shows that the opening cleared the queue once and did not stop later input.
  pty->writeMaster(fromHex("66 72 65 73 68"));
  EXPECT_EQ(readAtLeast(comm, 5, 2000ms), fromHex("66 72 65 73 68"));
}

// The typed texts, and the line settings that should come out of them. `odd` has a meaning only
// where `parity` is set.
struct LineCase {
  const char* name;
  std::string baudText;
  std::string formatText;
  unsigned long speed;
  tcflag_t size;
  bool parity;
  bool odd;
  bool twoStops;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineSettings : public TXCommOnPty, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettings, ReachTheDevice) {
  const LineCase& c = GetParam();
  applyPortTexts(comm.Settings(), pty->slavePath(), c.baudText, c.formatText);
  // The spy has to exist before the port is opened, as it records settings only while it is alive.
  const test::TermiosSpy spy;
  comm.OpenPort();

  // Character size and parity are checked on what was asked for, because the pseudo-terminal would
  // report 8 bits without parity in any case.
  const std::optional<termios> asked = spy.lastSet();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->c_cflag & CSIZE, c.size);
  EXPECT_EQ((asked->c_cflag & PARENB) != 0, c.parity);
  if (c.parity) {
    EXPECT_EQ((asked->c_cflag & PARODD) != 0, c.odd);
  }

  // Speed, stop bits and the input flags are kept by the pseudo-terminal, so they are read back
  // from it through the test's own descriptor.
  termios tio{};
  ASSERT_EQ(tcgetattr(pty->slaveFd(), &tio), 0);
  EXPECT_EQ(test::lineSpeed(pty->slaveFd()), c.speed);
  EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u) << "no hardware handshake";
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u) << "no XON/XOFF";
  EXPECT_EQ(tio.c_iflag & (INPCK | ISTRIP | ICRNL | INLCR | IGNCR), 0u) << "bytes pass unchecked and unchanged";
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

// 56000 is not among the accepted rates and falls back to 9600, whereas 230400, 14400 and 33600
// are used as typed.
INSTANTIATE_TEST_SUITE_P(
    Table, LineSettings,
    ::testing::Values(LineCase{"300_8N1", "300", "8N1", 300, CS8, false, false, false},
                      LineCase{"9600_7E1", "9600", "7E1", 9600, CS7, true, false, false},
                      LineCase{"115200_8O2", "115200", "8O2", 115200, CS8, true, true, true},
                      LineCase{"custom_230400_7N2", "230400", "7N2", 230400, CS7, false, false, true},
                      LineCase{"custom_14400_8E1", "14400", "8E1", 14400, CS8, true, false, false},
                      LineCase{"typed_33600_7O1", "33600", "7O1", 33600, CS7, true, true, false},
                      LineCase{"unknown_text_9600_8N1", "56000", "8N1", 9600, CS8, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TXCommOnPty, SecondOpenerOfTheSameDeviceFails) {
  comm.OpenPort();
  TXComm other;
  other.Settings().DeviceName = pty->slavePath();

  EXPECT_THROW(other.OpenPort(), EDeviceError);
  EXPECT_FALSE(other.IsOpen());

  // The refused opener must not have disturbed the first: its port still carries bytes.
  EXPECT_NO_THROW(comm.WriteBytes(fromHex("01 02")));
  EXPECT_EQ(pty->readMaster(2, 2000ms), fromHex("01 02"));
}

// A path of `length` bytes in a fresh directory under the system's temporary directory.
class LongPath {
 public:
  // Builds a path of exactly `length` bytes. With /tmp as the temporary directory the start has 21
  // bytes; for 300, one directory and its slash bring it to 122, and a last name of 178 bytes
  // fills the rest. `length` must be larger than the start, because the subtraction is unsigned
  // and would wrap.
  explicit LongPath(std::size_t length) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kqt-long-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    path_ = dir_ + "/";
    // No single name may pass 255 bytes: directories of 100 bytes until the rest fits.
    while (length - path_.size() > 200) {
      path_ += std::string(100, 'd');
      std::filesystem::create_directory(path_);
      path_ += "/";
    }
    // The last name is only made up and not created: the tests put a link or a file there.
    path_ += std::string(length - path_.size(), 'p');
  }
  ~LongPath() {
    // The error code keeps remove_all from throwing out of the destructor. A link inside is
    // removed as a link, and the terminal it leads to is left alone.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  LongPath(const LongPath&) = delete;
  LongPath& operator=(const LongPath&) = delete;
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// Qt names the lock file after the path ("LCK.." and the path with '/' as '_'); a path of 251
// bytes or more gives a name the file system refuses. Such a path is locked by the device's name.
TEST_F(TXCommOnPty, LinkWithALongPathOpensTheDeviceItLeadsTo) {
  // "LCK.." adds 5 bytes: a path of 250 gives a lock name of 255, the longest that fits, and 251
  // gives 256. The four lengths stand on both sides of that edge and far beyond it.
  for (const std::size_t length : {250U, 251U, 300U, 1000U}) {
    SCOPED_TRACE(length);
    const LongPath link(length);
    ASSERT_EQ(::symlink(pty->slavePath().c_str(), link.path().c_str()), 0) << std::strerror(errno);
    // Made anew in each round and destroyed at its end, so the device is free again before the
    // next link is tried.
    TXComm comm2;
    comm2.Settings().DeviceName = link.path();
    ASSERT_NO_THROW(comm2.OpenPort());
    ASSERT_TRUE(comm2.IsOpen());
    EXPECT_NO_THROW(comm2.WriteBytes(fromHex("01 03")));
    EXPECT_EQ(pty->readMaster(2, 2000ms), fromHex("01 03"));

    if (length > 250) {
      // Locked by the device's own name: an opener under that name finds it busy.
      TXComm other;
      other.Settings().DeviceName = pty->slavePath();
      EXPECT_THROW(other.OpenPort(), EDeviceError);
    }
  }
}

TEST(TXCommOpening, LongNameThatCannotCarryALockFileSaysSo) {
  const LongPath file(260);
  // An ordinary file gives the path something that exists, so the opening gets as far as the lock
  // file's name.
  std::ofstream(file.path()) << "not a port";
  TXComm comm;
  comm.Settings().DeviceName = file.path();
  EXPECT_THAT(messageOf([&] { comm.OpenPort(); }),
              ::testing::HasSubstr(": the name is too long for the port's lock file, 255 bytes at most)"));
  EXPECT_FALSE(comm.IsOpen());

  // This path is too long as well, but nothing is there. The missing file is the more useful
  // message and has to win over the length.
  comm.Settings().DeviceName = file.path() + "-missing";
  EXPECT_THAT(messageOf([&] { comm.OpenPort(); }), ::testing::HasSubstr("-missing: No such file or directory)"));
}
struct OtherNameCase {
  const char* name;
  bool firstViaLink;   // the first component opens a symbolic link to the terminal
  bool secondViaLink;  // the second does
};
void PrintTo(const OtherNameCase& c, std::ostream* os) { *os << c.name; }

// Adds two symbolic links to the same terminal, in a directory of their own, so that lock files
// named after the path cannot collide and only a lock on the device can tell that both names mean
// one port.
class DeviceUnderTwoNames : public TXCommOnPty, public ::testing::WithParamInterface<OtherNameCase> {
 protected:
  void SetUp() override {
    // The base sets up the terminal pair first, as the links need its path.
    TXCommOnPty::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "kqt-link-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : {"ttyFirst", "ttySecond"}) {
      std::filesystem::create_symlink(pty->slavePath(), dir_ / name);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] std::string name(bool viaLink, const char* link) const {
    return viaLink ? (dir_ / link).string() : pty->slavePath();
  }

 private:
  std::filesystem::path dir_;
};

// The lock file goes by name, and root opens a terminal whatever its exclusive flag says; the
// lock on the device itself still turns a second opener away under any name.
TEST_P(DeviceUnderTwoNames, SecondOpenerFailsAsOnABusyPort) {
  const OtherNameCase& c = GetParam();
  comm.Settings().DeviceName = name(c.firstViaLink, "ttyFirst");
  comm.OpenPort();
  // As for root: the terminal's exclusive flag stops nobody.
  ASSERT_EQ(::ioctl(pty->slaveFd(), TIOCNXCL), 0);

  TXComm other;
  other.Settings().DeviceName = name(c.secondViaLink, "ttySecond");
  // The text has to name the path the second opener used and the step that failed. A message from
  // the lock file or from the exclusive flag would mean that the wrong guard turned it away.
  EXPECT_THAT(messageOf([&] { other.OpenPort(); }),
              ::testing::AllOf(::testing::StartsWith("Unable to open port. (" + other.Settings().DeviceName + ": "),
                               ::testing::HasSubstr("locking the device")));
  EXPECT_FALSE(other.IsOpen());
  int exclusive = 0;
  ASSERT_EQ(::ioctl(pty->slaveFd(), TIOCGEXCL, &exclusive), 0);
  // The test cleared the flag just before the second opening, so a value other than 0 shows that
  // the refused attempt left the flag set for the holder.
  EXPECT_NE(exclusive, 0) << "the failed opener took the holder's exclusive flag with it";

  EXPECT_NO_THROW(comm.WriteBytes(fromHex("01 02")));
  EXPECT_EQ(pty->readMaster(2, 2000ms), fromHex("01 02")) << "the first holder keeps its port";

  comm.ClosePort();
  ASSERT_NO_THROW(other.OpenPort()) << "the device is free again once its holder closed it";
  EXPECT_TRUE(other.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceUnderTwoNames,
                         ::testing::Values(OtherNameCase{"terminal_path_then_link", false, true},
                                           OtherNameCase{"link_then_terminal_path", true, false},
                                           OtherNameCase{"two_links", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TXCommOnPty, ClosingOrDestroyingReleasesTheDevice) {
  comm.OpenPort();
  comm.ClosePort();
  EXPECT_FALSE(comm.IsOpen());
  {
    // This one is not closed by a call but goes out of scope; the reopening below succeeds only if
    // its destructor gave the device back.
    TXComm other;
    other.Settings().DeviceName = pty->slavePath();
    ASSERT_NO_THROW(other.OpenPort());
  }
  EXPECT_NO_THROW(comm.OpenPort());
  EXPECT_TRUE(comm.IsOpen());
}

struct StallCase {
  const char* name;
  bool lineStopped;  // the terminal's output is stopped (tcflow), as a hung adapter takes nothing
  std::size_t frameSize;
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class LineTakesNothing : public TXCommOnPty, public ::testing::WithParamInterface<StallCase> {
 protected:
  // Runs before the fixture's members are destroyed, so the terminal is still there, and the
  // component closes on a line that moves again even if the test ended early.
  ~LineTakesNothing() override { ::tcflow(pty->slaveFd(), TCOON); }
};

// A write on a line that takes nothing gives up within the frame's own bound instead of seconds,
// drops what it could not send, and lets the port go: one error, and nothing goes out late.
TEST_P(LineTakesNothing, WriteGivesUpSoonDropsTheFrameAndLetsThePortGo) {
  const StallCase& c = GetParam();
  comm.OpenPort();
  if (c.lineStopped) {
    ASSERT_EQ(::tcflow(pty->slaveFd(), TCOOFF), 0);
  }
  // 256 KiB is far more than the terminal buffers while nobody reads; the 8 bytes of the other
  // case stay behind only because the output is stopped.
  const Bytes frame(c.frameSize, 0x55);  // nobody reads the master: a flood fills the line

  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(messageOf([&] { comm.WriteBytes(frame); }), "Write timed out.");
  // The bound itself is at most 250 ms. The wider limit leaves room for a busy machine and still
  // rules out a wait of seconds.
  EXPECT_LT(timer.elapsed(), 1000) << "bound " << writeWaitBound(frame.size(), comm.Settings()).count() << " ms";
  EXPECT_FALSE(comm.IsOpen()) << "the port is given up after a write time-out";
  EXPECT_EQ(messageOf([&] { comm.WriteBytes(frame); }), "Device not opened.") << "the error comes once";

  // In the flood case a part of the frame has already reached the master, so only the stopped line
  // can show that nothing follows late.
  if (c.lineStopped) {
    ASSERT_EQ(::tcflow(pty->slaveFd(), TCOON), 0);
    EXPECT_TRUE(pty->readMaster(1, 200ms).empty()) << "the timed-out frame went out late";
  }
  // The operator opens the port again once the line moves.
  ::tcflow(pty->slaveFd(), TCOON);
  (void)pty->readMaster(c.frameSize, 200ms);
  // What the master still held was read away first, so the reply below starts with the new frame.
  ASSERT_NO_THROW(comm.OpenPort());
  EXPECT_NO_THROW(comm.WriteBytes(fromHex("01 03 00 00 00 18 45 C0")));
  EXPECT_EQ(pty->readMaster(8, 2000ms), fromHex("01 03 00 00 00 18 45 C0"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LineTakesNothing,
                         ::testing::Values(StallCase{"read_request_on_stopped_line", true, 8},
                                           StallCase{"flood_nobody_reads", false, 256 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WaitBoundCase {
  const char* name;
  std::string baudText;
  std::string formatText;
  std::size_t bytes;
  std::chrono::milliseconds bound;
  std::chrono::microseconds line;  // the frame's own time on the line, rounded up
};
void PrintTo(const WaitBoundCase& c, std::ostream* os) { *os << c.name; }

class WriteWaitBound : public ::testing::TestWithParam<WaitBoundCase> {};

// The frame's line time (start bit, data, parity, stop bits per byte, rounded up to the
// millisecond) plus 100 ms, never above 250 ms.
TEST_P(WriteWaitBound, IsTheFramesLineTimePlusAMarginAtMost250ms) {
  const WaitBoundCase& c = GetParam();
  PortSettings settings;
  applyPortTexts(settings, "COM1", c.baudText, c.formatText);
  EXPECT_EQ(writeWaitBound(c.bytes, settings), c.bound);
  EXPECT_EQ(frameLineTime(c.bytes, settings), c.line);
}

INSTANTIATE_TEST_SUITE_P(Table, WriteWaitBound,
                         ::testing::Values(WaitBoundCase{"read_request_9600_8N1", "9600", "8N1", 8, 109ms, 8334us},
                                           WaitBoundCase{"relay_write_9600_8E2", "9600", "8E2", 11, 114ms, 13750us},
                                           WaitBoundCase{"mode_frame_1200_7O1", "1200", "7O1", 9, 175ms, 75000us},
                                           WaitBoundCase{"read_request_921600_7N1", "921600", "7N1", 8, 101ms, 79us},
                                           WaitBoundCase{"nothing", "9600", "8N1", 0, 100ms, 0us},
                                           WaitBoundCase{"just_under_the_cap_4800", "4800", "8N1", 71, 248ms, 147917us},
                                           WaitBoundCase{"just_over_the_cap_4800", "4800", "8N1", 72, 250ms, 150000us},
                                           WaitBoundCase{"mode_frame_300_8N1", "300", "8N1", 9, 250ms, 300000us},
                                           WaitBoundCase{"large_text_115200", "115200", "8N1", 65536, 250ms,
                                                         5688889us}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TXCommOnPty, MegabyteFloodArrivesWholeOverManyPolls) {
  comm.OpenPort();
  Bytes flood(1024 * 1024);
  // The added i / 251 shifts the pattern from block to block, so it does not simply repeat every
  // 256 bytes and a lost or swapped block shows.
  for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  // Written from a second thread because writeMaster blocks once the line is full, and the reading
  // that empties it happens here.
  std::thread unit([&] { pty->writeMaster(flood); });

  const Bytes received = readAtLeast(comm, flood.size(), 30000ms);
  // The thread is joined before the first ASSERT: a failing one returns at once, and destroying a
  // thread still joinable ends the program.
  unit.join();

  ASSERT_EQ(received.size(), flood.size());
  EXPECT_TRUE(received == flood);
}

// A unit that babbles faster than any line: between two polls the event loop runs and the
// notifier pulls what it can, yet no read returns more than the bound; the rest waits in the
// kernel, the writer held back, and later reads bring it all, in order.
TEST_F(TXCommOnPty, FloodIsTakenAtMostTheBoundPerReadAndNothingIsLost) {
  comm.OpenPort();
  Bytes flood(3 * 1024 * 1024);
  for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
  // Set by the writing thread and read by this one, hence atomic.
  std::atomic<bool> written{false};
  std::thread unit([&] {
    pty->writeMaster(flood);
    written = true;
  });

  Bytes received;
  std::size_t largest = 0;
  int reads = 0;
  QElapsedTimer timer;
  timer.start();
  while (received.size() < flood.size() && timer.elapsed() < 30000) {
    runEventsFor(20ms);  // the notifier fills Qt's buffer as far as it may
    const Bytes more = comm.ReadAvailable();
    largest = std::max(largest, more.size());
    // Looked at on the first read that brings bytes. Of the 3 MiB little has been taken by then,
    // so the writer must still be waiting; if it had finished, the component would have buffered
    // without limit.
    if (!more.empty() && ++reads == 1) {
      EXPECT_FALSE(written) << "the writer waits while the bound holds the rest in the kernel";
    }
    received.insert(received.end(), more.begin(), more.end());
  }
  unit.join();

  // Equality says two things: no read went over the bound, and at least one reached it, so the
  // limit was really put to the test.
  EXPECT_EQ(largest, static_cast<std::size_t>(kReadQueueBytes)) << "a read under a flood takes the bound, no more";
  ASSERT_EQ(received.size(), flood.size());
  EXPECT_TRUE(received == flood) << "every byte, in order";
  EXPECT_TRUE(comm.ReadAvailable().empty());
}

// Qt's wait for a write gives up at once when its read buffer is full: under a flood a frame
// must still go out at once, and what arrives meanwhile is neither lost nor handed out beyond
// the bound.
TEST_F(TXCommOnPty, FrameGoesOutWhileAFloodFillsTheReadQueue) {
  comm.OpenPort();
  Bytes flood(2 * 1024 * 1024);
  for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>(i * 29 + i / 1021);
  std::atomic<bool> written{false};
  std::thread unit([&] {
    pty->writeMaster(flood);
    written = true;
  });
  // The pause has to come before the write, or the frame could go out while the read queue still
  // has room and the case of interest would not arise.
  runEventsFor(50ms);  // the read queue fills up to its bound

  const Bytes request = fromHex("01 03 00 00 00 18 45 C0");
  EXPECT_EQ(messageOf([&] { comm.WriteBytes(request); }), "(nothing raised)")
      << "the write must not wait out its bound";
  if (!comm.IsOpen()) comm.OpenPort();  // only so that the unit can finish writing
  // The master is read here while the other thread writes to it. The two directions are separate,
  // so the request is not mixed up with the flood.
  EXPECT_EQ(pty->readMaster(request.size(), 2000ms), request);

  Bytes received;
  QElapsedTimer timer;
  timer.start();
  for (bool more = true; more && timer.elapsed() < 30000;) {
    // Sampled before the read on purpose. Asked afterwards, the writer could finish between an
    // empty read and the question, and the loop would stop with its last bytes still queued.
    const bool unitDone = written;
    const Bytes piece = comm.ReadAvailable();
    EXPECT_LE(piece.size(), static_cast<std::size_t>(kReadQueueBytes));
    received.insert(received.end(), piece.begin(), piece.end());
    // An empty piece alone does not end the loop, since the writer may just be slow; it must also
    // have been done before this read.
    more = !(unitDone && piece.empty());
    runEventsFor(5ms);
  }
  unit.join();
  ASSERT_EQ(received.size(), flood.size());
  EXPECT_TRUE(received == flood) << "every byte, in order";
}

struct HangUpCase {
  const char* name;
  bool eventsRunFirst;  // the console's event loop ran between the hang-up and the operation
  bool write;           // the operation that finds out: a write, or else a read
  std::string message;
};
void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class UnitSideVanishes : public TXCommOnPty, public ::testing::WithParamInterface<HangUpCase> {};

// The test checks when a hang-up is reported and that it is reported once, for a read and a write,
// each with and without the event loop running in between.
TEST_P(UnitSideVanishes, NextOperationRaisesOnceAndClosesWithoutSpinning) {
  const HangUpCase& c = GetParam();
  comm.OpenPort();
  pty->closeMaster();

  if (c.eventsRunFirst) {
    const double before = processCpuMs();
    runEventsFor(300ms);
    // A notifier that keeps firing on the hung-up terminal would use close to the full 300 ms of
    // processor time; half of that is the limit.
    EXPECT_LT(processCpuMs() - before, 150.0) << "the event loop must not spin on the hung-up tty";
    EXPECT_TRUE(comm.IsOpen()) << "the failure waits for the next operation to report it";
  }

  const auto operation = [&] {
    if (c.write) {
      comm.WriteBytes(fromHex("01 03 00 00 00 18 45 C0"));
    } else {
      (void)comm.ReadAvailable();
    }
  };
  EXPECT_EQ(messageOf(operation), c.message);
  EXPECT_FALSE(comm.IsOpen());
  // The first operation raised the device's error and closed the port, so the same operation now
  // meets a closed port and not the old error again.
  EXPECT_EQ(messageOf(operation), "Device not opened.");
}

// The message depends on the operation and not on whether events ran first: what the event loop
// noticed meanwhile is kept and reported in the same words.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitSideVanishes,
    ::testing::Values(
        HangUpCase{"read_right_after", false, false, "Unable to read from port. (errno 5: Input/output error)"},
        HangUpCase{"read_after_events", true, false, "Unable to read from port. (errno 5: Input/output error)"},
        HangUpCase{"write_right_after", false, true, "Unable to write to port. (errno 5: Input/output error)"},
        HangUpCase{"write_after_events", true, true, "Unable to write to port. (errno 5: Input/output error)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TXCommOnPty, ReopeningOnANewPtyAfterHangUpWorks) {
  comm.OpenPort();
  pty->closeMaster();
  // The failed read closes the port, so it can be opened again without a ClosePort, which would
  // raise here.
  EXPECT_THROW((void)comm.ReadAvailable(), EDeviceError);

  // The new pair may have another path, so the name is set again. The component is the same
  // object, and no trace of the old failure may stay in it.
  pty = std::make_unique<PtyPair>();
  comm.Settings().DeviceName = pty->slavePath();
  ASSERT_NO_THROW(comm.OpenPort());
  pty->writeMaster(fromHex("01 03 02 00 07"));
  EXPECT_EQ(readAtLeast(comm, 5, 2000ms), fromHex("01 03 02 00 07"));
}

}  // namespace
}  // namespace kqt
