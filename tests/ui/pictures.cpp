// Takes the pictures of docs/ that need the console's own windows on a real screen (an X display,
// scripts/dev/screenshots.sh starts one), each from a console of its own on a real port:
//   kqt-pictures state [NAME]                every picture's window layout hash and the fonts'
//                                            measures (docs/pictures.txt), or the layout of NAME's
//                                            window in words
//   kqt-pictures port-list OUT               the port list under the port name, "tty" typed
//   kqt-pictures open-failure OUT            the status tool tip after ttyUSB0 failed to open
//   kqt-pictures find-device PORT OUT        查找设备 beside the console, 9600 and 19200, 1-20
//   kqt-pictures diagnostics-line PORT CONTROL OUT   线路统计 after the unit went silent for 3 s
//   kqt-pictures diagnostics-channels PORT OUT   通道状态 after two seconds of 自动读取
//   kqt-pictures diagnostics-trend PORT OUT      趋势 over 1 分钟 after 30 s of 自动读取
// The pictures are cut from the screen, window frames, pop-ups and tool tips included.
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <functional>

#include "link/qtclock.h"
#include "link/txcomm.h"
#include "tests/ui/picturestate.h"
#include "ui/application.h"
#include "ui/diagnostics/diagnosticswindow.h"
#include "ui/rtutest.h"
#include "tools/scan/scanengine.h"
#include "ui/scan/scanwindow.h"
#include "ui/statusbar.h"

namespace {

// Runs the events for the given time, or until the condition holds.
void wait(int milliseconds, const std::function<bool()>& done = {}) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds && !(done && done())) QTest::qWait(20);
}

// The screen's pixels in a rectangle (screen coordinates), cut to the screen.
bool saveScreen(QRect area, const char* path) {
  QScreen* screen = QGuiApplication::primaryScreen();
  area &= screen->geometry();
  const QPixmap pixels = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  if (!pixels.toImage().convertToFormat(QImage::Format_RGB32).save(QString::fromLocal8Bit(path), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return false;
  }
  std::printf("%s\n", path);
  return true;
}

class Console {
 public:
  Console() : window(link, clock, pump) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "a window was not shown\n");
    wait(300);
  }

  void open(const char* port) {
    window.Edit1->setText(QString::fromLocal8Bit(port));
    window.Button1->click();
    wait(800);
  }

  kqt::TXComm link;
  kqt::SystemClock clock;
  kqt::QtMessagePump pump;
  kqt::TfrmRTUTest window;
};

// Every picture's hash, or one picture's layout in words.
int state(const char* name) {
  if (name == nullptr) std::printf("fonts %s\n", qPrintable(kqt::test::fontMeasures()));
  for (const kqt::test::PictureState& picture : kqt::test::pictureStates()) {
    if (name == nullptr) {
      std::printf("%s %s\n", qPrintable(picture.picture), qPrintable(picture.hash));
    } else if (picture.picture == QLatin1String(name)) {
      std::printf("%s", picture.text.toUtf8().constData());
    }
  }
  return 0;
}

int portList(const char* out) {
  Console console;
  console.window.activateWindow();
  console.window.Edit1->setFocus();
  console.window.Edit1->selectAll();
  QTest::keyClicks(console.window.Edit1, QStringLiteral("tty"));
  wait(800);
  const QRect frame = console.window.frameGeometry();
  return saveScreen(QRect(frame.topLeft(), QSize(frame.width(), 150)), out) ? 0 : 1;
}

int openFailure(const char* out) {
  Console console;
  console.open("ttyUSB0");
  QLabel* panel = console.window.StatusBar1->panel(1);
  QCursor::setPos(panel->mapToGlobal(QPoint(40, panel->height() / 2)));
  wait(1800);
  const QRect frame = console.window.frameGeometry();
  return saveScreen(QRect(frame.left(), frame.bottom() - 140, frame.width(), 200), out) ? 0 : 1;
}

int findDevice(const char* port, const char* out) {
  Console console;
  console.window.Edit1->setText(QString::fromLocal8Bit(port));
  console.window.findDeviceButton->click();
  kqt::ScanWindow& scan = *console.window.findDeviceWindow();
  if (!QTest::qWaitForWindowExposed(&scan)) std::fprintf(stderr, "a window was not shown\n");
  scan.ratesEdit->setText(QStringLiteral("9600, 19200"));
  scan.formatsEdit->setText(QStringLiteral("8N1"));
  scan.firstAddressBox->setValue(1);
  scan.lastAddressBox->setValue(20);
  scan.startButton->click();
  wait(500);
  wait(60000, [&] { return !scan.engine().running(); });
  if (scan.resultTable->rowCount() > 0) scan.resultTable->selectRow(0);
  wait(500);
  return saveScreen(console.window.frameGeometry() | scan.frameGeometry(), out) ? 0 : 1;
}

// The diagnostics window on a tab, after 自动读取 ran for a while; `meanwhile` runs at the start.
int diagnostics(const char* port, int tab, int milliseconds, const char* out,
                const std::function<void(kqt::diag::DiagnosticsWindow&)>& meanwhile = {}) {
  Console console;
  console.open(port);
  console.window.CheckBox3->setChecked(true);
  console.window.diagnosticsButton->click();
  kqt::diag::DiagnosticsWindow& window = *console.window.diagnostics().window();
  if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "a window was not shown\n");
  window.tabs->setCurrentIndex(tab);
  if (meanwhile) meanwhile(window);
  wait(milliseconds);
  return saveScreen(window.frameGeometry(), out) ? 0 : 1;
}

// 线路统计 after the unit went silent for three seconds, told so through the simulator's control.
int diagnosticsLine(const char* port, const char* control, const char* out) {
  QFile pipe(QString::fromLocal8Bit(control));
  if (!pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    std::fprintf(stderr, "cannot open %s\n", control);
    return 1;
  }
  return diagnostics(port, 0, 4000, out, [&pipe](kqt::diag::DiagnosticsWindow&) {
    wait(8000);
    pipe.write("silent 1\n");
    wait(3000);
    pipe.write("answer 1\n");
  });
}

// 趋势 over its shortest span, after half a minute of 自动读取.
int diagnosticsTrend(const char* port, const char* out) {
  return diagnostics(port, 3, 30000, out, [](kqt::diag::DiagnosticsWindow& window) {
    window.spanBox->setCurrentIndex(window.spanBox->findText(QStringLiteral("1 分钟")));
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  kqt::TApplication app(argc, argv);
  app.Initialize();
  app.setErrorPresenter(
      [](const QString& message) { std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData()); });
  const auto is = [&](const char* command, int arguments) {
    return argc == arguments + 2 && std::strcmp(argv[1], command) == 0;
  };
  if (is("state", 0)) return state(nullptr);
  if (is("state", 1)) return state(argv[2]);
  if (is("port-list", 1)) return portList(argv[2]);
  if (is("open-failure", 1)) return openFailure(argv[2]);
  if (is("find-device", 2)) return findDevice(argv[2], argv[3]);
  if (is("diagnostics-line", 3)) return diagnosticsLine(argv[2], argv[3], argv[4]);
  if (is("diagnostics-channels", 2)) return diagnostics(argv[2], 1, 2000, argv[3]);
  if (is("diagnostics-trend", 2)) return diagnosticsTrend(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: %s state [NAME] | port-list OUT | open-failure OUT | find-device PORT OUT |\n"
               "       diagnostics-line PORT CONTROL OUT | diagnostics-channels PORT OUT |\n"
               "       diagnostics-trend PORT OUT\n",
               argv[0]);
  return 2;
}
