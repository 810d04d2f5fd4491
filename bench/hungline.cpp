// Runs the console as the program does, auto-reading from a unit on PORT, then stops the line
// (the terminal's output is suspended, as a hung adapter takes no more bytes) and measures how
// long the window stood still: the longest gap between the ticks of a 5 ms timer in the window's
// event loop, painting and the error box included. The error box is answered after a second, as
// an operator would.
//
//   kqt-hungline PORT [SECONDS_BEFORE] [SECONDS_HUNG]
//
// Prints one line: the worst gap while the line moved, the worst gap once it stopped, the error
// boxes shown, and whether the port was given up.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/benchsupport.h"
#include "link/qtclock.h"
#include "link/txcomm.h"
#include "ui/application.h"
#include "ui/rtutest.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kqt-hungline PORT [SECONDS_BEFORE] [SECONDS_HUNG]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string port = argv[1];
  const int beforeMs = static_cast<int>(1000 * (argc > 2 ? std::atof(argv[2]) : 3.0));
  const int hungMs = static_cast<int>(1000 * (argc > 3 ? std::atof(argv[3]) : 5.0));
  if (beforeMs <= 0 || hungMs <= 0) return usage();

  kqt::TApplication app(argc, argv);
  app.Initialize();
  kqt::TXComm comm;
  kqt::bench::CountingLink link(comm);
  kqt::SystemClock clock;
  kqt::QtMessagePump pump;
  kqt::TfrmRTUTest window(link, clock, pump);
  window.show();

  window.Edit1->setText(QString::fromLocal8Bit(port.c_str()));
  window.Button1->click();
  if (!comm.IsOpen()) {
    std::fprintf(stderr, "could not open %s: %s\n", port.c_str(),
                 window.StatusBar1->panelText(1).toLocal8Bit().constData());
    return 1;
  }
  window.CheckBox3->setChecked(true);

  bool hung = false;
  qint64 worstBefore = 0;
  qint64 worstHung = 0;
  QElapsedTimer sinceTick;
  sinceTick.start();
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 gap = sinceTick.restart();
    qint64& worst = hung ? worstHung : worstBefore;
    worst = std::max(worst, gap);
  });
  heartbeat.start(5);

  // The operator reads each error box for a second, then presses its button.
  int boxes = 0;
  QWidget* lastBox = nullptr;
  QElapsedTimer boxShown;
  QTimer operatorHand;
  QObject::connect(&operatorHand, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (box != lastBox) {
      lastBox = box;
      ++boxes;
      boxShown.start();
    } else if (boxShown.elapsed() >= 1000) {
      box->accept();
    }
  });
  operatorHand.start(50);

  int unitSide = -1;
  QTimer::singleShot(beforeMs, [&] {
    // Another descriptor on the same terminal: suspending its output stops the console's line.
    unitSide = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (unitSide < 0 || ::tcflow(unitSide, TCOOFF) != 0) {
      std::perror("stopping the line");
      std::exit(1);
    }
    sinceTick.restart();
    hung = true;
  });
  QTimer::singleShot(beforeMs + hungMs, &app, &QCoreApplication::quit);
  app.exec();

  if (unitSide >= 0) {
    ::tcflow(unitSide, TCOON);
    ::close(unitSide);
  }
  std::printf(
      "worst gap while the line moved: %lld ms; once it stopped: %lld ms; error boxes: %d; "
      "port given up: %s; read requests sent: %ld\n",
      static_cast<long long>(worstBefore), static_cast<long long>(worstHung), boxes, comm.IsOpen() ? "no" : "yes",
      link.readRequests);
  return 0;
}
