#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

#include "tools/diagnostics/csvrecorder.h"
#include "tools/diagnostics/diagnosticsmodel.h"
#include "ui/diagnostics/trendview.h"

namespace kqt::diag {

inline constexpr int kRefreshInterval = 250;  // ms, while the window is shown

// "通信诊断": the unit's state, the line statistics, the channels' health, the relays commanded
// against confirmed, the trend and the recording. It only shows what the model derived; it sends
// nothing. While hidden it does no work at all; closing it only hides it, so it keeps its size
// and place for the run.
class DiagnosticsWindow : public QWidget {
  Q_OBJECT

 public:
  DiagnosticsWindow(DiagnosticsModel& model, CsvRecorder& recorder, QWidget* parent = nullptr);

  // Brings every text up to date with the model now (the refresh timer does this while shown).
  void refresh();

  // Starts recording to `path`; the "开始记录…" button asks for the path first.
  void startRecording(const std::string& path);
  void stopRecording();
  // The recorder stopped on its own (a failed write): say why.
  void recordingFailed();
  // "" after a successful opening.
  void setOpenFailure(const QString& reason);

  // How "开始记录…" asks for a file; a test can answer in its place. "" cancels.
  std::function<QString(const QString& suggestedName)> askForFile;

  QLabel* stateLabel;
  QLabel* stateDetail;
  QLabel* ageLabel;
  // Why the latest press of "打开串口" failed; hidden after a successful opening.
  QLabel* openFailureLabel;
  QTabWidget* tabs;
  QTableWidget* lineTable;
  QSpinBox* timeoutBox;
  QPushButton* clearButton;
  QTableWidget* channelTable;
  QTableWidget* relayTable;
  TrendView* trend;
  QComboBox* spanBox;
  std::array<QCheckBox*, 8> legend{};
  QPushButton* recordButton;
  QLabel* recordLabel;
  QTimer* refreshTimer;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* buildLineTab();
  QWidget* buildChannelTab();
  QWidget* buildRelayTab();
  QWidget* buildTrendTab();
  void refreshState();
  void refreshTable();
  void refreshLine();
  void refreshChannels();
  void refreshRelays();
  void refreshRecording();
  void onRecordClicked();

  DiagnosticsModel& model_;
  CsvRecorder& recorder_;
  std::uint64_t shownRevision_ = ~std::uint64_t{0};
  Millis trendPaintedAt_{0};
  Millis trendNewest_{-1};
};

}  // namespace kqt::diag
