/*
 * Joins the traffic model, the CSV recorder and a window that is built on first request. Decoded
 * snapshots go from the model's callback to the recorder, and a recording that breaks off is
 * reported to the window. The latest opening failure is kept here, so that a window built later
 * shows it too.
 */
#include "ui/diagnostics/diagnostics.h"

#include "ui/placement.h"

namespace kqt::diag {

Diagnostics::Diagnostics(SerialLink& link, Clock& clock, QWidget* mainWindow)
    : QObject(mainWindow), model_(link, clock), mainWindow_(mainWindow) {
  model_.onSnapshot = [this](WallTime time, const ChannelSnapshot& snapshot) { takeSnapshot(time, snapshot); };
}

Diagnostics::~Diagnostics() { delete window_; }

void Diagnostics::takeSnapshot(WallTime time, const ChannelSnapshot& snapshot) {
  if (!recorder_.recording()) return;
  recorder_.record(time, snapshot);
  // Recording was on before record(), so being off now means that this call ended it.
  if (!recorder_.recording() && window_) window_->recordingFailed();
}

void Diagnostics::relayCommandComing(RelayOrigin origin) noexcept {
  model_.nextRelayFrameFrom(origin == RelayOrigin::WriteBack ? RelaySource::WriteBack : RelaySource::Operator);
}

void Diagnostics::showWindow() {
  if (!window_) {
    window_ = new DiagnosticsWindow(model_, recorder_, mainWindow_);
    window_->setOpenFailure(openFailure_);
    if (mainWindow_ != nullptr) placeBesideConsole(*window_, *mainWindow_->window());
  }
  showInFront(*window_);
}

void Diagnostics::setOpenFailure(const QString& reason) {
  openFailure_ = reason;
  if (window_) window_->setOpenFailure(reason);
}

}  // namespace kqt::diag
