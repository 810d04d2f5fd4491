#include "link/anylink.h"

#include <utility>

namespace kqt {

void AnyLink::OpenPort() {
  if (IsOpen()) {
    throw EDeviceError("Device already opened.");
  }
  if (!isNetworkPortName(settings_.DeviceName)) {
    active_ = &serial_;
  } else {
#if defined(KQT_NETWORK_LINKS)
    active_ = &net_;
#else
    throw EOpenError("Unable to open port. (" + settings_.DeviceName + ": this build has no network links)",
                     OpenFailure::Other, settings_.DeviceName);
#endif
  }
  active_->Settings() = settings_;
  active_->OpenPort();
}

void AnyLink::setOnData(DataNotice notice) {
#if defined(KQT_NETWORK_LINKS)
  net_.setOnData(notice);
#endif
  serial_.setOnData(std::move(notice));
}

}  // namespace kqt
