#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include <QDoubleSpinBox>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "protocol/decoder.h"
#include "tools/loopcheck/loopcheck.h"
#include "tools/loopcheck/procedure.h"
#include "ui/loopcheck/loopcheckhost.h"
#include "ui/loopcheck/loopchecksettings.h"
#include "ui/loopcheck/reportform.h"
#include "tools/loopcheck/wholefiles.h"

namespace kqt::loop {

// "回路测试": walks the engineer through every analogue point, every input's contact and every
// relay, reading through the console's own commands at its own pace, and signs the unit off in
// a report. It learns the answers by watching the traffic; while it runs the console's operator
// controls that send are held.
class LoopCheckWindow : public QWidget, private TrafficObserver, private LoopCheckView {
  Q_OBJECT

 public:
  using Phase = LoopCheckProcedure::Phase;
  using Step = LoopCheckProcedure::Step;

  // The technician's and reference standard's fields are remembered in `settingsPath`.
  LoopCheckWindow(LoopCheckHost& host, QWidget* console,
                  const QString& settingsPath = LoopCheckSettings::defaultPath());
  ~LoopCheckWindow() override;
  LoopCheckWindow(const LoopCheckWindow&) = delete;
  LoopCheckWindow& operator=(const LoopCheckWindow&) = delete;

  [[nodiscard]] const Step& step() const noexcept { return procedure_.step(); }
  [[nodiscard]] const LoopCheck& check() const noexcept { return procedure_.check(); }
  [[nodiscard]] bool running() const noexcept { return procedure_.running(); }
  // No answer for the set time: the check waits, reading on, and goes on when answers return.
  [[nodiscard]] bool paused() const noexcept { return procedure_.paused(); }
  // Where the point under way stands with the capture rule.
  [[nodiscard]] const std::optional<PointCapture>& capture() const noexcept { return procedure_.capture(); }

  // Writes the report as PDF, the raw results as CSV and the whole record as JSON, all whole or
  // none at all; false with the reason in `error` when any fails (then none of them is left, and
  // files of those names keep what they held). A path left empty is not written.
  bool exportReport(const QString& pdfPath, const QString& csvPath, const QString& jsonPath, QString* error);
  // The files an export writes for the name chosen in the dialog, relative names taken in
  // `folder`: the PDF (".pdf" added to a name without it), and the CSV and JSON beside it. A name
  // in quotes is taken without them; nothing, with the reason, for a name still holding a quote.
  struct ExportPaths {
    QString pdf;
    QString csv;
    QString json;
  };
  [[nodiscard]] static std::optional<ExportPaths> exportPaths(const QString& chosen, const QString& folder,
                                                              QString* why);
  // Exports to the files for `chosen`, asking before any existing one is replaced; the outcome in
  // readingLabel.
  void exportTo(const QString& chosen, const QString& folder);
  // Asks the technician a yes/no question (a message box; tests answer it themselves).
  void setConfirmation(std::function<bool(const QString&)> confirm) { confirm_ = std::move(confirm); }
  // How the export's bytes go into its files (tests hand in a full disk).
  void setFileWriter(FileWriter writer) { writer_ = std::move(writer); }
  // The technician's and reference standard's fields as last remembered.
  [[nodiscard]] const LoopCheckSettings& settings() const noexcept { return settings_; }
  // Takes an earlier run's CSV as the as-found results and its setup for the next run.
  bool loadAsFound(const QString& csvPath, QString* error);

  void start();
  void stop();
  void recordByHand();
  void repeatPoint();
  void skipChannel();
  // "信号已设定": the technician says the source is set; the reading need not move to be taken.
  void confirmSignal();
  // One beat of the read pace (the timer's tick): a read, a relay command, or nothing while an
  // answer is awaited.
  void tick();

  // Asks the reason for skipping `what` ("AIN3"); nothing when the technician cancels.
  std::function<std::optional<QString>(const QString& what)> askSkipReason;

  QLineEdit* engineerEdit;
  QLineEdit* serialEdit;
  QPlainTextEdit* notesEdit;
  ReportForm* reportForm;
  QSpinBox* intervalSpin;     // the read pace in ms
  QSpinBox* stableReadsSpin;  // reads the stability rule needs
  QSpinBox* settleSpin;       // the settle time in ms
  QDoubleSpinBox* bandSpin;   // the stability band in % of the tolerance
  QSpinBox* noAnswerSpin;     // ms without an answer before "无应答"
  QTableWidget* setupTable;   // per AIN: 位号, 下限, 上限, 测试点 %, 允差 ±%, 跳过
  std::array<QCheckBox*, kRelays> loopbackBoxes{};
  QLabel* promptLabel;
  QLabel* readingLabel;
  QLabel* verdictLabel;
  QTableWidget* resultTable;
  QPushButton* startButton;
  QPushButton* recordButton;
  QPushButton* confirmButton;
  QPushButton* repeatButton;
  QPushButton* skipButton;
  QPushButton* stopButton;
  QPushButton* exportButton;
  QPushButton* asLeftButton;

 signals:
  // A new instruction is shown (a new point, contact or relay switching, or the end).
  void stepChanged();
  void finished();

 private:
  void portOpened(const PortSettings&) noexcept override {}
  void frameSent(const Bytes&) noexcept override {}
  void bytesArrived() noexcept override;
  void dataReceived(const Bytes& data, const Answer& answer) noexcept override;

  void buildSetup();
  void fillSetup(const Results& results);
  [[nodiscard]] bool readSetup(Results& results, QString& why) const;
  void handleEvents();
  // What the procedure tells: shown here.
  void stepEntered() override;
  void answersStopped() override { showPause(); }
  void answersReturned() override { showStep(); }
  void analogRead(float readingMa, const CaptureStatus& status) override;
  void digitalRead(int value, Contact contact) override;
  void relayEchoed(int relay, std::int64_t echoMs) override;
  void pointTaken(int channel, int point) override;
  void pointReplaced(int channel, const AnalogPoint& old) override;
  void contactTaken(int value, std::int64_t tookMs) override;
  void relayJudged() override;
  void skipped(const std::string& reason) override;
  void verdictChanged() override { updateVerdict(); }
  void released() override;
  void ended() override;
  [[nodiscard]] QString stepName() const;
  void holdFields(bool held);
  [[nodiscard]] DecisionRule ruleFromFields() const;
  void showPause();
  void showStep();
  void addResultRow(const QStringList& cells, bool pass);
  void updateVerdict();
  void exportWithDialog();
  // The certificate's fields from the form, the report number and the remembered fields saved;
  // false when the form is wrong or the technician will not start with an expired standard.
  [[nodiscard]] bool prepareReportHeader(QString& why);
  void asLeftWithDialog();

  LoopCheckHost& host_;
  LoopCheckSettings settings_;
  std::function<bool(const QString&)> confirm_;
  FileWriter writer_;
  LoopCheckProcedure procedure_;
  QTimer pace_;
  std::string asFoundSerial_;
  int asFoundAddress_ = 0;
  std::deque<LoopCheckProcedure::Event> events_;
  bool handling_ = false;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace kqt::loop
