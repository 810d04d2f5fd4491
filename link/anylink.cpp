/*
 * Routes each opening to the serial or network link by port name, while the data notice goes to
 * both, whichever opens.
 */
#include "link/anylink.h"

#include <utility>

namespace kqt {

void AnyLink::OpenPort() {
  if (IsOpen()) {
    throw EDeviceError("Device already opened.");
  }
  active_ = isNetworkPortName(settings_.DeviceName) ? static_cast<SerialPortLink*>(&net_) : &serial_;
  active_->Settings() = settings_;
  active_->OpenPort();
}

void AnyLink::setOnData(DataNotice notice) {
  net_.setOnData(notice);
  serial_.setOnData(std::move(notice));
}

}  // namespace kqt
