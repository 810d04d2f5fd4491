#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "link/seriallink.h"
#include "link/traffic.h"
#include "link/trafficobserver.h"
#include "tools/diagnostics/csvrecorder.h"
#include "tools/diagnostics/diagnosticsmodel.h"
#include "ui/diagnostics/diagnosticswindow.h"

namespace kqt::diag {

// The diagnostics behind the console's "诊断" button: the model that watches the traffic from
// the start, the recording, and the window, built the first time it is asked for. The link and
// clock must outlive it. It watches the traffic for the model, and tells the model which relay
// frames repeat what a read reported.
class Diagnostics : public QObject, public TrafficObserver {
  Q_OBJECT

 public:
  Diagnostics(SerialLink& link, Clock& clock, QWidget* mainWindow);
  // The window goes first: it shows the model and the recorder.
  ~Diagnostics() override;
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  [[nodiscard]] DiagnosticsModel& model() noexcept { return model_; }
  [[nodiscard]] CsvRecorder& recorder() noexcept { return recorder_; }
  // The window, or nullptr until it was first shown.
  [[nodiscard]] DiagnosticsWindow* window() const noexcept { return window_; }

  // Shows the window where it was last (creating it beside the console the first time) and brings
  // it to the front.
  void showWindow();

  // Why the latest opening failed ("" after a success); the window shows it, also when it is
  // made later.
  void setOpenFailure(const QString& reason);

  void portOpened(const PortSettings& settings) noexcept override { model_.portOpened(settings); }
  void frameSent(const Bytes& frame) noexcept override { model_.frameSent(frame); }
  void relayCommandComing(RelayOrigin origin) noexcept override;
  void bytesArrived() noexcept override { model_.bytesArrived(); }
  void dataReceived(const Bytes& data, const Answer& answer) noexcept override { model_.dataReceived(data, answer); }

 private:
  void takeSnapshot(WallTime time, const ChannelSnapshot& snapshot);

  DiagnosticsModel model_;
  CsvRecorder recorder_;
  QWidget* mainWindow_;
  QPointer<DiagnosticsWindow> window_;
  QString openFailure_;
};

}  // namespace kqt::diag
