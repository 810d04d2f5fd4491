#pragma once

#include "link/netaddress.h"
#include "link/netlink.h"
#include "link/seriallink.h"
#include "link/traffic.h"
#include "link/txcomm.h"

namespace kqt {

// The console's link to the unit, whichever way it is reached: each opening picks the serial
// component for a serial port name and the network link for a tcp://, udp:// or mbtcp:// name,
// so the window, the tools and the command-line console take both kinds of name through the one
// port field or PORT argument. The settings are the link's own and go to the link it opens.
class AnyLink : public SerialPortLink {
 public:
  // `clock` times the network link's pause between frames; it must outlive the link.
  explicit AnyLink(Clock& clock) : net_(clock) {}

  [[nodiscard]] PortSettings& Settings() override { return settings_; }
  [[nodiscard]] bool IsOpen() const override { return active().IsOpen(); }
  void OpenPort() override;
  void ClosePort() override { active().ClosePort(); }
  void WriteBytes(const Bytes& data) override { active().WriteBytes(data); }
  Bytes ReadAvailable() override { return active().ReadAvailable(); }
  void setOnData(DataNotice notice) override;
  [[nodiscard]] AnswerFraming Framing() const override { return active().Framing(); }
  [[nodiscard]] std::uint16_t LastTransaction() const override { return active().LastTransaction(); }

  // The link the last opening picked (the serial component before any).
  [[nodiscard]] const SerialPortLink& active() const noexcept { return *active_; }
  [[nodiscard]] SerialPortLink& active() noexcept { return *active_; }

 private:
  PortSettings settings_;
  TXComm serial_;
  NetLink net_;
  SerialPortLink* active_ = &serial_;
};

}  // namespace kqt
