/*
 * Carries port settings to and from a link, whether or not it has a serial line, and works out
 * which bytes a write put on it. The name always goes through the link itself.
 */
#include "link/seriallink.h"

#include "protocol/envelope.h"

namespace kqt {

PortSettings applyOpenTexts(SerialLink& link, const std::string& portName, const std::string& baudText,
                            const std::string& formatText) {
  // The name first: a format text refused leaves the name and rate taken, on every link alike.
  link.DeviceName() = portName;
  // Starts from the defaults at each call, so without a line nothing carries over from an earlier
  // opening.
  PortSettings described;
  PortSettings* const line = lineSettings(link);
  PortSettings& applied = line != nullptr ? *line : described;
  applyPortTexts(applied, portName, baudText, formatText);
  return applied;
}

PortSettings savedLine(SerialLink& link) {
  const PortSettings* const line = lineSettings(link);
  PortSettings saved = line != nullptr ? *line : PortSettings{};
  // Without a line, this is the only field taken from the link.
  saved.DeviceName = link.DeviceName();
  return saved;
}

void restoreLine(SerialLink& link, const PortSettings& saved) {
  if (PortSettings* const line = lineSettings(link)) *line = saved;
  link.DeviceName() = saved.DeviceName;
}

Bytes writtenBytes(const SerialLink& link, const Bytes& frame) {
  if (link.Framing() != AnswerFraming::Mbap) return frame;
  const Opened opened = RtuEnvelope::Open(frame.data(), frame.size(), frame.empty() ? 0 : frame[0]);
  // Traffic::SendFrame reads an empty result for a non-empty frame as nothing sent.
  if (!opened.whole()) return {};
  return MbapEnvelope(link.LastTransaction()).wrap(opened.unit, Bytes(opened.pdu, opened.pdu + opened.pduSize));
}

}  // namespace kqt
