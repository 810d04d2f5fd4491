#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "link/seriallink.h"
#include "link/traffic.h"
#include "ui/portcompleter.h"
#include "tools/scan/scanengine.h"
#include "ui/portloan.h"
#include "ui/toolhost.h"

namespace kqt {

// "查找设备": finds units on a port by trying rates, formats and addresses, and hands a found
// one's settings to the console. A window of its own; the scan runs on a timer, so the console
// stays responsive throughout.
class ScanWindow : public QWidget {
  Q_OBJECT

 public:
  // How often the scan looks at the line while it runs.
  static constexpr std::chrono::milliseconds kTickInterval{5};

  ScanWindow(ToolHost& host, SerialLink& link, Clock& clock, QWidget* parent = nullptr);
  // A scan still running ends at once and the port goes back to the console.
  ~ScanWindow() override;

  ScanWindow(const ScanWindow&) = delete;
  ScanWindow& operator=(const ScanWindow&) = delete;

  // A monotonic clock in milliseconds; a steady clock unless a test sets its own.
  void setTimeSource(std::function<std::chrono::milliseconds()> now) { loan_->setTimeSource(std::move(now)); }

  [[nodiscard]] const ScanEngine& engine() const noexcept { return engine_; }
  [[nodiscard]] QTimer* tickTimer() const noexcept { return tickTimer_; }
  // Asks the console for the port again while it is busy.
  [[nodiscard]] QTimer* lendRetryTimer() const noexcept { return loan_->retryTimer(); }

  QLineEdit* portEdit;
  PortCompleter* portCompleter;
  QLineEdit* ratesEdit;
  QLineEdit* formatsEdit;
  QSpinBox* firstAddressBox;
  QSpinBox* lastAddressBox;
  QCheckBox* stopAtFirstBox;
  QCheckBox* modeFrameBox;         // "发送工作模式帧"
  QSpinBox* answerWaitBox;         // the answer-start wait in ms
  QSpinBox* modeWaitBox;           // the wait after the mode frame in ms
  QPushButton* busOverviewButton;  // "加入总线总览"
  QPushButton* startButton;
  QPushButton* stopButton;
  QProgressBar* progressBar;
  QLabel* progressLabel;
  QTableWidget* resultTable;
  QPushButton* useButton;
  QLabel* messageLabel;

  void startScan();
  void stopScan();
  void useSelected();
  // Emits addToBusOverview with the units found at the selected row's rate and format.
  void addFoundToBusOverview();

 signals:
  // The units found at one rate and format, for the bus overview to poll.
  void addToBusOverview(const QList<int>& addresses, const QString& rate, const QString& format);

 protected:
  // The first showing opens the window beside the console.
  void showEvent(QShowEvent* event) override;

 private:
  void begin();
  // The answer wait's default for the kind of port typed.
  void followPortKind();
  void onTick();
  void showProgress();
  void addFoundRows();
  // A status or message text that never widens the window: wrapped at its blanks within the
  // window's width, and whole in its tooltip.
  static void setFittedText(QLabel* label, const QString& text);
  void end();
  void setRunning(bool running);

  ToolHost& host_;
  ScanEngine engine_;
  QTimer* tickTimer_;
  ScanPlan pending_;
  // After the engine: a scan the window's end cuts short is aborted before the engine goes.
  // Closing the window stops a scan as "停止" does; it ends after the probe in flight.
  std::unique_ptr<PortLoan> loan_;
  std::size_t shownFound_ = 0;
  std::size_t shownNotices_ = 0;
  std::chrono::milliseconds defaultWait_{kDefaultAnswerStartWait};  // for the port the field names
};

// The port status text after a scan: what it found, and that the port is closed.
[[nodiscard]] std::string scanEndStatus(const ScanEngine& engine);

// "0:40", "12:05": minutes and seconds, rounded up.
[[nodiscard]] std::string minutesAndSeconds(std::chrono::milliseconds duration);

}  // namespace kqt
