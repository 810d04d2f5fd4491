// A complete loop check in a real window: the console opens the simulated unit's port, the loop
// check runs with a calibrator played through the simulator's control pipe (AIN5 trimmed 0.1 mA
// high, AIN2 damped, relay 3 stuck, DO1 wired back to DI0), and the report, CSV and JSON (beside
// the CSV) are written.
//   kqt-loopcheck-demo PORT CONTROL_PIPE PDF CSV [WINDOW_PNG]
// Ends with: loop-check points=N failed_channels=N failed_relays=N pdf=PATH csv=PATH json=PATH
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "link/qtclock.h"
#include "link/txcomm.h"
#include "tests/loopcheck/calibrator.h"
#include "ui/application.h"
#include "ui/loopcheck/loopcheckwindow.h"
#include "ui/rtutest.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s PORT CONTROL_PIPE PDF CSV [WINDOW_PNG]\n", argv[0]);
    return 2;
  }
  // The loop check remembers its fields; the demonstration's stay in a folder of its own.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  kqt::TApplication app(argc, argv);
  app.Initialize();
  app.setErrorPresenter(
      [](const QString& message) { std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData()); });
  const QString pdf = QString::fromLocal8Bit(argv[3]);
  const QString csv = QString::fromLocal8Bit(argv[4]);
  const QString json = (csv.endsWith(QStringLiteral(".csv")) ? csv.chopped(4) : csv) + QStringLiteral(".json");
  const QString shot = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();

  QFile control(QString::fromLocal8Bit(argv[2]));
  if (!control.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    std::fprintf(stderr, "cannot open the control pipe: %s\n", control.errorString().toLocal8Bit().constData());
    return 1;
  }
  kqt::TXComm link;
  kqt::SystemClock clock;
  kqt::QtMessagePump pump;
  kqt::TfrmRTUTest console(link, clock, pump);
  console.show();
  console.Edit1->setText(QString::fromLocal8Bit(argv[1]));
  console.Button1->click();
  if (!link.IsOpen()) {
    std::fprintf(stderr, "the port did not open: %s\n", console.openFailureReason().toLocal8Bit().constData());
    return 1;
  }
  console.loopCheckButton->click();
  kqt::loop::LoopCheckWindow& check = *console.loopCheckWindow();
  kqt::test::SimCalibrator calibrator(
      check, [&control](const std::string& command) { control.write(QByteArray::fromStdString(command + "\n")); });
  calibrator.offsetMa[5] = 0.1;
  calibrator.loopbacks = {1};
  control.write("stuck 1 3\n");
  control.write("lag 1 2 300\n");  // AIN2 is damped: it is taken only once it has settled

  check.engineerEdit->setText(QStringLiteral("张工"));
  check.serialEdit->setText(QStringLiteral("KQT-0042"));
  check.notesEdit->setPlainText(QStringLiteral("出厂回路测试（模拟装置）"));
  kqt::loop::ReportForm& form = *check.reportForm;
  form.siteEdit->setText(QStringLiteral("一号泵站 控制室"));
  form.procedureEdit->setText(QStringLiteral("回路测试规程 LC-01 第 2 版"));
  form.reviewerEdit->setText(QStringLiteral("李工"));
  form.customerEdit->setText(QStringLiteral("王工"));
  form.temperatureEdit->setText(QStringLiteral("23.5 °C"));
  form.humidityEdit->setText(QStringLiteral("45 %RH"));
  form.referenceModelEdit->setText(QStringLiteral("过程校验仪（模拟）"));
  form.referenceSerialEdit->setText(QStringLiteral("CAL-7731"));
  form.certificateEdit->setText(QStringLiteral("JZ2026-0815"));
  form.dueEdit->setText(QStringLiteral("2027-08-14"));
  form.uncertaintyEdit->setText(QStringLiteral("±(0.01 %读数 + 1 µA)，k=2"));
  check.intervalSpin->setValue(200);
  check.settleSpin->setValue(1000);
  const char* tags[] = {"FT-101", "FT-102", "PT-201", "PT-202", "LT-301", "TT-401", "TT-402", "AT-501"};
  const char* services[] = {"进水流量", "出水流量", "进水压力", "出水压力", "水池液位", "轴承温度", "电机温度", "余氯"};
  for (int ch = 0; ch < kqt::loop::kAnalogChannels; ++ch) {
    check.setupTable->item(ch, 0)->setText(QString::fromLatin1(tags[ch]));
    check.setupTable->item(ch, 6)->setText(QString::fromUtf8(services[ch]));
  }
  check.setupTable->item(0, 7)->setText(QStringLiteral("0–500 m³/h"));
  check.loopbackBoxes[0]->setChecked(true);

  int status = 0;
  QObject::connect(&check, &kqt::loop::LoopCheckWindow::finished, [&] {
    // Let the window show its last rows before it is photographed.
    QTimer::singleShot(300, [&] {
      if (!shot.isEmpty()) check.grab().save(shot);
      QString error;
      if (!check.exportReport(pdf, csv, json, &error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        status = 1;
      }
      const auto& r = check.check().results;
      std::printf("loop-check points=%d failed_channels=%d failed_relays=%d pdf=%s csv=%s json=%s\n", r.pointsTaken(),
                  r.failedChannels(), r.failedRelays(), QFileInfo(pdf).absoluteFilePath().toLocal8Bit().constData(),
                  QFileInfo(csv).absoluteFilePath().toLocal8Bit().constData(),
                  QFileInfo(json).absoluteFilePath().toLocal8Bit().constData());
      std::fflush(stdout);
      app.quit();
    });
  });
  check.startButton->click();
  if (!check.running()) {
    std::fprintf(stderr, "the loop check did not start: %s\n", check.promptLabel->text().toLocal8Bit().constData());
    return 1;
  }
  app.exec();
  return status;
}
