#include "link/anylink.h"

namespace kqt {

void AnyLink::OpenPort() {
  if (IsOpen()) {
    throw EDeviceError("Device already opened.");
  }
  active_ = isNetworkPortName(settings_.DeviceName) ? static_cast<SerialLink*>(&net_) : &serial_;
  active_->Settings() = settings_;
  active_->OpenPort();
}

void AnyLink::setOnData(DataNotice notice) {
  serial_.setOnData(notice);
  net_.setOnData(std::move(notice));
}

}  // namespace kqt
