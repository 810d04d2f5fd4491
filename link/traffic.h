#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/framegather.h"
#include "link/seriallink.h"
#include "link/trafficobserver.h"
#include "protocol/bytes.h"

namespace kqt {

// What the traffic routines need of the window.
class TrafficView {
 public:
  virtual ~TrafficView() = default;
  virtual void appendLog(const std::string& line) = 0;
  virtual void setStatusText(const std::string& text) = 0;
  virtual void decode(const Bytes& data) = 0;  // DecodeChannelStatus into the window's controls
  // The slave address the console's requests carry; received frames are judged against it.
  [[nodiscard]] virtual std::int32_t slaveAddress() const = 0;
  // The open sequence has just opened the port; its status text and working-mode frame follow.
  virtual void portOpened() {}
};

// Time as the traffic routines see it; tests pass a fake that never sleeps.
class Clock {
 public:
  virtual ~Clock() = default;
  // The system's short date, a space, the system's long time.
  [[nodiscard]] virtual std::string dateTimeText() = 0;
  // Blocks the calling thread; nothing is handled meanwhile.
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // A time that never jumps, for intervals such as response times.
  [[nodiscard]] virtual std::chrono::milliseconds monotonicNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
  // The wall clock, for times shown to the operator and written to files.
  [[nodiscard]] virtual std::chrono::system_clock::time_point wallNow() { return std::chrono::system_clock::now(); }
};

// Runs every window message that is waiting, then returns.
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  virtual void processMessages() = 0;
};

inline constexpr std::chrono::milliseconds kModeSwitchPause{500};
inline constexpr std::chrono::milliseconds kReceiveGatherPause{60};
// On a link that gathers by frame: how long the start of a frame waits for its rest.
inline constexpr std::chrono::milliseconds kNetworkAnswerTimeout{1000};
// On a link that gathers by frame: the most frames logged each on its own line from one poll to
// the next, by the link's notices and the poll together. No unit answers so many between two
// polls; a peer that floods whole frames gets the rest of the poll's bytes in one bounded line, so
// the window's thread never logs without end.
inline constexpr int kMostFramesPerPoll = 32;
// On a link that gathers by frame: the most bytes the receive line of bytes that are no whole
// frame shows (the longest Modbus frame on a serial line). A note says how many more came; they
// are neither logged nor decoded, so a peer that floods cannot grow the log without end.
inline constexpr std::size_t kMostUnframedBytesLogged = 256;
// The line after the receive line of a frame whose rest never came.
inline constexpr const char* kIncompleteNote = "数据不完整";
// The line after such a receive line: how many bytes came after the ones it shows.
[[nodiscard]] std::string unloggedBytesNote(std::size_t unlogged);
// Logged once an opening through a Modbus TCP gateway, where the working-mode frame would be
// due: a gateway carries Modbus frames only.
inline constexpr const char* kModeFrameNotSentNote = "经Modbus TCP网关不发送工作模式帧";
// Logged, with the frame's bytes, for a frame written through a gateway that is no Modbus frame
// (a data-centre text): the gateway has no header to carry it in, so nothing was sent.
inline constexpr const char* kNoModbusFrameNotSentNote = "经Modbus TCP网关不发送非Modbus帧：";

// The console's serial traffic: opening, sending with a log line, the working mode, the poll.
class Traffic {
 public:
  Traffic(SerialLink& link, TrafficView& view, Clock& clock, MessagePump& pump);

  // The working mode last commanded: -1 none since start or the last opening, 0 Modbus, 1 data centre.
  int WorkMode = -1;

  // The open sequence behind "打开串口", with the texts of the port, baud and format fields.
  // Should a later read or write fail and leave the port closed (the serial component gives up a
  // device that is lost), the status shows this port name followed by "已断开".
  void openPort(const std::string& portName, const std::string& baudText, const std::string& formatText);

  // Why the latest opening failed, for the operator; empty after one that succeeded.
  [[nodiscard]] const std::string& openFailure() const noexcept { return openFailure_; }

  // The line's settings: a serial port's own; for a link without a line, what the rate and
  // format texts of the last opening describe.
  [[nodiscard]] const PortSettings& lineSettings() const;

  // Writes the frame and appends its send line; errors from the link pass through.
  void SendFrame(const Bytes& frame);

  void EnterModbusMode();
  void EnterDataCenterMode();

  // The link's notice that bytes arrived: the observer learns when.
  void bytesArrived();

  // On a link that gathers by frame (a network link), after the link's notice: the whole frames
  // at the front of what has come are taken at once (receive line, decoder, observer), as the
  // poll takes them, so an answer is the read's it answers even when its last segment comes
  // just before the next request. The rest waits for the poll: the start of a frame still
  // coming, bytes that are no frame (nothing more is read for them meanwhile), and frames beyond
  // kMostFramesPerPoll since the last poll. Takes nothing during a read or a write of the link
  // (a notice from inside either) and on a serial port, whose poll alone reads.
  void takeArrivedFrames();

  // The receive poll behind the 200 ms timer. Every piece gathered gets its receive line; pieces
  // over 10 bytes go to the decoder, shorter ones that are an exception or another slave's
  // answer get a line that says so. On a serial port a piece is what came in the poll and a
  // further 60 ms. On a link that gathers by frame (a network link) each whole frame is a piece
  // of its own, whatever segments brought it; the start of a frame waits for its rest over later
  // polls, and once the answer timeout has passed since it came it is logged as it is, followed
  // by "数据不完整". Bytes no frame length can be read from are taken as a serial poll takes them
  // (without the pause once they fill a line). Such pieces, the rest after kMostFramesPerPoll
  // frames and incomplete ones alike, show at most kMostUnframedBytesLogged bytes in their line.
  void receivePoll();

  // How long the start of a frame waits for its rest on a link that gathers by frame.
  void setNetworkAnswerTimeout(std::chrono::milliseconds timeout) noexcept { networkAnswerTimeout_ = timeout; }

  // Who watches the traffic; nullptr for nobody. It must outlive the traffic routines.
  void setObserver(TrafficObserver* observer) noexcept { observer_ = observer; }

 private:
  void enterMode(int mode);
  [[nodiscard]] Bytes readAvailable();
  // After a link call that failed: tells the operator when it closed a port that was open.
  void reportIfDisconnected(bool wasOpen);
  // The receive poll of a link that gathers by frame.
  void gatherFrames();
  // Appends what the link holds to what is gathered.
  void gatherArrived();
  // Takes the whole frames at the front of what is gathered, each counted in framesTaken_, until
  // kMostFramesPerPoll are; returns what the front is then (Whole: more than the count allows).
  FrontKind takeWholeFrames(std::chrono::milliseconds now);
  // What the front of what is gathered is, by the link's framing.
  [[nodiscard]] Front judgeGathered() const;
  // Bytes that are no whole frame, on a link that gathers by frame: the observer learns all of
  // them; the receive line shows at most kMostUnframedBytesLogged, and only those go on (to the
  // decoder, or "数据不完整" after them for a frame whose rest never came).
  void takeUnframed(const Bytes& piece, bool incomplete);
  // Logs one piece received as it came (`logged`), then decodes it or says what it is; `piece`
  // is the same as an RTU frame.
  void takePiece(const Bytes& logged, const Bytes& piece);
  void takePiece(const Bytes& piece) { takePiece(piece, piece); }
  // After a piece's receive line: over 10 bytes go to the decoder, shorter ones get a line that
  // says what they are, if anything.
  void decodeOrNote(const Bytes& data, const Answer& answer);
  // A whole Modbus TCP frame: the answer to the last request, or a late one that is only logged.
  void takeMbapFrame(const Bytes& frame);

  std::string portName_;  // the port field's text at the last opening

  SerialLink& link_;
  TrafficView& view_;
  Clock& clock_;
  MessagePump& pump_;
  std::string openFailure_;
  PortSettings described_;  // the line behind a link that has none of its own
  TrafficObserver* observer_ = nullptr;
  std::chrono::milliseconds networkAnswerTimeout_ = kNetworkAnswerTimeout;
  bool modeFrameNoteLogged_ = false;            // since the last opening
  Bytes gathered_;                              // the start of a frame still coming, on a network link
  std::chrono::milliseconds gatheredSince_{0};  // when it came
  int framesTaken_ = 0;                         // whole frames taken a line each since the last poll
  bool inLinkCall_ = false;                     // a read or write of the link is running
};

}  // namespace kqt
