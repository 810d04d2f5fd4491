#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/seriallink.h"
#include "link/traffic.h"
#include "tools/bus/busengine.h"
#include "tools/diagnostics/csvrecorder.h"
#include "ui/bus/bustablemodel.h"
#include "ui/portloan.h"
#include "ui/toolhost.h"

namespace kqt {

// "总线总览": several units on the console's line, polled in turn with the read-all request, one
// row each. A window of its own; it borrows the console's port while it runs, on a timer, so the
// console stays responsive throughout.
class BusWindow : public QWidget {
  Q_OBJECT

 public:
  // How often the overview looks at the line while it runs: short against a frame's time.
  static constexpr std::chrono::milliseconds kTickInterval{2};
  // How often the ages of the last answers, the round's time and the bus load are brought up to date.
  static constexpr std::chrono::milliseconds kAgeInterval{1000};

  BusWindow(ToolHost& host, SerialLink& link, Clock& clock, QWidget* parent = nullptr);
  // An overview still running ends at once and the port goes back to the console.
  ~BusWindow() override;

  BusWindow(const BusWindow&) = delete;
  BusWindow& operator=(const BusWindow&) = delete;

  // A monotonic clock in milliseconds; a steady clock unless a test sets its own.
  void setTimeSource(std::function<std::chrono::milliseconds()> now) { loan_->setTimeSource(std::move(now)); }

  [[nodiscard]] const BusEngine& engine() const noexcept { return engine_; }
  [[nodiscard]] QTimer* tickTimer() const noexcept { return tickTimer_; }
  [[nodiscard]] QTimer* ageTimer() const noexcept { return ageTimer_; }
  [[nodiscard]] QTimer* lendRetryTimer() const noexcept { return loan_->retryTimer(); }
  [[nodiscard]] const diag::CsvRecorder& recorder() const noexcept { return recorder_; }
  [[nodiscard]] BusTableModel* model() const noexcept { return model_; }

  // "查看" of the row, or nullptr.
  [[nodiscard]] QPushButton* viewButton(int row) const;

  QLineEdit* addressEdit;
  QLabel* portLabel;
  QPushButton* startButton;
  QPushButton* stopButton;
  QSpinBox* answerWaitBox;    // the answer-start wait, ms
  QSpinBox* absentBudgetBox;  // line time a round gives units that do not answer, ms
  QTableView* unitTable;
  QLabel* cycleLabel;  // the round's time and the bus load
  QLabel* messageLabel;
  QPushButton* recordButton;
  QLabel* recordLabel;

  // How "开始记录…" asks for a file; a test can answer in its place. "" cancels.
  std::function<QString(const QString& suggestedName)> askForFile;

  void startOverview();
  void stopOverview();
  // "查看": stops the overview, gives the port back and opens `address` in the console.
  void viewUnit(int address);
  void startRecording(const std::string& path);
  void stopRecording();

 public slots:
  // Adds units to the address field, those already there kept.
  void addUnits(const QList<int>& addresses);
  // Units the device scan found: into the address field, their rate and format into the console's.
  void addScanResults(const QList<int>& addresses, const QString& rate, const QString& format);

 protected:
  // The first showing opens the window beside the console.
  void showEvent(QShowEvent* event) override;

 private:
  void begin();
  void onTick();
  void end();
  void setRunning(bool running);
  void buildRows();
  void refreshRows();
  void refreshAges();
  void refreshCycle();
  void refreshRecording();
  void showPortTexts();
  void onRecordClicked();
  void onAnswer(const BusUnit& unit);

  ToolHost& host_;
  Clock& clock_;
  BusEngine engine_;
  diag::CsvRecorder recorder_;
  QTimer* tickTimer_;
  QTimer* ageTimer_;
  BusPlan pending_;
  std::optional<int> viewAfterStop_;
  BusTableModel* model_;
  // After the engine: an overview the window's end cuts short is aborted before the engine goes.
  // Closing the window stops the overview as "停止" does.
  std::unique_ptr<PortLoan> loan_;
};

// The port status text after the overview: how it ended, and that the port is closed.
[[nodiscard]] std::string busEndStatus(const BusEngine& engine);

// "0.4 s", "12 s", "3 min": how long ago a unit last answered; "—" when it never did.
[[nodiscard]] std::string answerAgeText(std::optional<std::chrono::milliseconds> age);

}  // namespace kqt
