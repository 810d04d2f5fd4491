#include "link/traffic.h"

#include <algorithm>

#include "link/logtags.h"
#include "link/openfailure.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"

namespace kqt {
namespace {

constexpr const char* kOpenedText = "打开成功,BaudRate=";
constexpr const char* kParamsText = ",参数=";
constexpr const char* kOpenFailedText = "打开失败";
constexpr const char* kDisconnectedText = "已断开";

// The fields' texts as typed; where the line runs otherwise than a text says (a rate without a
// row in the table, a format character that changed nothing), what it runs at follows that text:
// "BaudRate=56000（实为9600）", "参数=4N1（实为8N1）".
std::string openedText(const std::string& portName, const std::string& baudText, const std::string& formatText,
                       const PortSettings& applied) {
  std::string text = portName + kOpenedText + baudText;
  if (!baudTextRecognised(baudText)) text += "（实为" + std::to_string(applied.BaudValue()) + "）";
  text += kParamsText + formatText;
  const std::string code = formatCode(applied.DataControl);
  if (formatText != code) text += "（实为" + code + "）";
  return text;
}

// Marks a read or write of the link as running: a network link's notice from inside it (its
// socket's waits hand out notices) takes nothing.
class LinkCall {
 public:
  explicit LinkCall(bool& running) : running_(running), was_(running) { running_ = true; }
  ~LinkCall() { running_ = was_; }
  LinkCall(const LinkCall&) = delete;
  LinkCall& operator=(const LinkCall&) = delete;

 private:
  bool& running_;
  bool was_;
};

}  // namespace

std::string unloggedBytesNote(std::size_t unlogged) {
  return "只记录前" + std::to_string(kMostUnframedBytesLogged) + "字节，其后的" + std::to_string(unlogged) +
         "字节未记录，不解码";
}

Traffic::Traffic(SerialLink& link, TrafficView& view, Clock& clock, MessagePump& pump)
    : link_(link), view_(view), clock_(clock), pump_(pump) {}

void Traffic::openPort(const std::string& portName, const std::string& baudText, const std::string& formatText) {
  WorkMode = -1;
  portName_ = portName;
  openFailure_.clear();
  gathered_.clear();
  framesTaken_ = 0;
  modeFrameNoteLogged_ = false;
  if (link_.IsOpen()) {
    link_.ClosePort();
  }
  try {
    described_ = applyOpenTexts(link_, portName, baudText, formatText);
    link_.OpenPort();
    if (link_.IsOpen()) {
      view_.portOpened();
      if (observer_) observer_->portOpened(lineSettings());
      view_.setStatusText(openedText(portName, baudText, formatText, lineSettings()));
      EnterModbusMode();
    } else {
      view_.setStatusText(portName + kOpenFailedText);
    }
  } catch (const std::exception& error) {
    // The status text says only that it failed; why is kept for the operator to look up.
    openFailure_ = openFailureReason(error);
    view_.setStatusText(portName + kOpenFailedText);
  } catch (...) {
    openFailure_ = std::string(kOpenFailedLine) + "\nUnknown error.";
    view_.setStatusText(portName + kOpenFailedText);
  }
}

const PortSettings& Traffic::lineSettings() const {
  const PortSettings* const line = kqt::lineSettings(link_);
  return line != nullptr ? *line : described_;
}

void Traffic::SendFrame(const Bytes& frame) {
  const bool wasOpen = link_.IsOpen();
  try {
    const LinkCall call(inLinkCall_);
    link_.WriteBytes(frame);
  } catch (...) {
    // A frame that did not go out whole is not logged as sent.
    reportIfDisconnected(wasOpen);
    throw;
  }
  const Bytes written = writtenBytes(link_, frame);
  if (written.empty() && !frame.empty()) {
    // Through a gateway only a Modbus frame has a header to go in: nothing went out.
    view_.appendLog(clock_.dateTimeText() + " " + kNoModbusFrameNotSentNote + BytesToHexText(frame));
    return;
  }
  if (observer_) observer_->frameSent(frame);  // the write has just ended: answers count from here
  view_.appendLog(clock_.dateTimeText() + kSendTag + BytesToHexText(written));
}

void Traffic::bytesArrived() {
  if (observer_) observer_->bytesArrived();
}

void Traffic::EnterModbusMode() { enterMode(0); }

void Traffic::EnterDataCenterMode() { enterMode(1); }

void Traffic::enterMode(int mode) {
  if (WorkMode == mode) {
    return;
  }
  WorkMode = mode;  // records the command, not a confirmation
  if (link_.Framing() == AnswerFraming::Mbap) {
    if (!modeFrameNoteLogged_) view_.appendLog(kModeFrameNotSentNote);
    modeFrameNoteLogged_ = true;
    return;
  }
  SendFrame(WorkingModeFrame(mode));
  clock_.sleep(kModeSwitchPause);
  pump_.processMessages();
}

Bytes Traffic::readAvailable() {
  const bool wasOpen = link_.IsOpen();
  const LinkCall call(inLinkCall_);
  try {
    return link_.ReadAvailable();
  } catch (...) {
    reportIfDisconnected(wasOpen);
    throw;
  }
}

void Traffic::reportIfDisconnected(bool wasOpen) {
  if (wasOpen && !link_.IsOpen()) {
    view_.setStatusText(portName_ + kDisconnectedText);
  }
}

void Traffic::receivePoll() {
  if (!link_.IsOpen()) {
    return;
  }
  if (link_.Framing() != AnswerFraming::ByPause) {
    gatherFrames();
    return;
  }
  Bytes data = readAvailable();
  if (data.empty()) {
    return;
  }
  clock_.sleep(kReceiveGatherPause);
  const Bytes more = readAvailable();
  data.insert(data.end(), more.begin(), more.end());
  takePiece(data);
}

void Traffic::gatherFrames() {
  gatherArrived();
  const auto now = clock_.monotonicNow();
  // The notices since the last poll and this poll share one count of frames a line each.
  const FrontKind front = takeWholeFrames(now);
  framesTaken_ = 0;
  if (gathered_.empty()) return;
  Bytes piece;
  if (front == FrontKind::Whole) {
    // More whole frames than are logged a line each from one poll to the next: the rest of the
    // poll's bytes in one.
    piece.swap(gathered_);
    takeUnframed(piece, false);
    return;
  }
  if (front == FrontKind::Unframed) {
    piece.swap(gathered_);
    // Nothing tells where these bytes end: what comes in the serial poll's pause joins them,
    // unless they already fill the line, when more would only be left out of it.
    if (piece.size() < kMostUnframedBytesLogged) {
      clock_.sleep(kReceiveGatherPause);
      const Bytes more = readAvailable();
      piece.insert(piece.end(), more.begin(), more.end());
    }
    takeUnframed(piece, false);
    return;
  }
  if (now - gatheredSince_ >= networkAnswerTimeout_) {
    piece.swap(gathered_);
    takeUnframed(piece, true);
  }
}

void Traffic::takeArrivedFrames() {
  if (inLinkCall_ || !link_.IsOpen() || link_.Framing() == AnswerFraming::ByPause) return;
  if (framesTaken_ >= kMostFramesPerPoll) return;
  // Only an empty gathering or the start of a frame reads on: what is gathered stays within the
  // longest frame and one read, however fast a peer floods.
  if (!gathered_.empty() && judgeGathered().kind != FrontKind::Incomplete) return;
  gatherArrived();
  static_cast<void>(takeWholeFrames(clock_.monotonicNow()));
}

void Traffic::gatherArrived() {
  const Bytes data = readAvailable();
  if (data.empty()) return;
  if (gathered_.empty()) gatheredSince_ = clock_.monotonicNow();
  gathered_.insert(gathered_.end(), data.begin(), data.end());
}

Front Traffic::judgeGathered() const {
  return link_.Framing() == AnswerFraming::Mbap ? judgeMbapFront(gathered_) : judgeFront(gathered_);
}

FrontKind Traffic::takeWholeFrames(std::chrono::milliseconds now) {
  while (!gathered_.empty()) {
    const Front front = judgeGathered();
    if (front.kind != FrontKind::Whole || framesTaken_ >= kMostFramesPerPoll) return front.kind;
    ++framesTaken_;
    // Taken out before it is handled: a poll or a notice nested in its handling (a pump in the
    // decoder's relay command) goes on with what follows it.
    const Bytes frame(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(front.size));
    gathered_.erase(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(front.size));
    gatheredSince_ = now;  // what follows came with this frame or after it
    if (link_.Framing() == AnswerFraming::Mbap) {
      takeMbapFrame(frame);
    } else {
      takePiece(frame);
    }
  }
  return FrontKind::Incomplete;
}

void Traffic::takeUnframed(const Bytes& piece, bool incomplete) {
  const Answer answer = classifyAnswer(piece, view_.slaveAddress());
  if (observer_) observer_->dataReceived(piece, answer);  // every byte that came counts
  const std::size_t shown = std::min(piece.size(), kMostUnframedBytesLogged);
  const Bytes logged(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(shown));
  view_.appendLog(clock_.dateTimeText() + kReceiveTag + BytesToHexText(logged));
  if (shown < piece.size()) view_.appendLog(unloggedBytesNote(piece.size() - shown));
  if (incomplete) {
    view_.appendLog(kIncompleteNote);
  } else {
    decodeOrNote(logged, answer);
  }
}

void Traffic::takeMbapFrame(const Bytes& frame) {
  const Opened opened = MbapEnvelope().open(frame.data(), frame.size(), unitByte(view_.slaveAddress()));
  if (opened.transaction != link_.LastTransaction()) {
    // An answer to an earlier request, come after its time: not this read's, so not decoded.
    view_.appendLog(clock_.dateTimeText() + kReceiveTag + BytesToHexText(frame));
    view_.appendLog("迟到的应答：事务号" + std::to_string(opened.transaction) + "（最近请求的事务号" +
                    std::to_string(link_.LastTransaction()) + "），不解码");
    return;
  }
  // The decoder and the observers know the serial line's frame: the same PDU in the RTU envelope.
  takePiece(frame, RtuEnvelope::Wrap(opened.unit, Bytes(opened.pdu, opened.pdu + opened.pduSize)));
}

void Traffic::takePiece(const Bytes& logged, const Bytes& data) {
  const Answer answer = classifyAnswer(data, view_.slaveAddress());
  if (observer_) observer_->dataReceived(data, answer);

  // Whatever its bytes: an echo of zeros and control bytes, a break, is part of the record.
  view_.appendLog(clock_.dateTimeText() + kReceiveTag + BytesToHexText(logged));
  decodeOrNote(data, answer);
}

void Traffic::decodeOrNote(const Bytes& data, const Answer& answer) {
  if (data.size() > kDecodeThreshold) {
    view_.decode(data);
  } else if (const std::string note = answerNote(answer); !note.empty()) {
    view_.appendLog(note);
  }
}

}  // namespace kqt
