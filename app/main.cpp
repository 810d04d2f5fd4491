#include "link/qtclock.h"
#include "link/txcomm.h"
#include "ui/application.h"
#include "ui/rtutest.h"
#include "ui/terminationsignals.h"

int main(int argc, char* argv[]) {
  kqt::TApplication Application(argc, argv);
  Application.Initialize();
  // Declared before the window is created and released after it is destroyed.
  kqt::SystemClock clock;
  kqt::QtMessagePump pump;
  kqt::TXComm XMODEM1;
  Application.CreateForm<kqt::TfrmRTUTest>(XMODEM1, clock, pump);
  // Killed by SIGTERM, SIGINT or SIGHUP, the console lets the port go (lock file removed,
  // exclusive flag cleared) before anything else can run, and ends as if its window was closed.
  kqt::TerminationSignals terminationSignals;
  QObject::connect(&terminationSignals, &kqt::TerminationSignals::received, &Application, [&] {
    if (XMODEM1.IsOpen()) XMODEM1.ClosePort();
    Application.Terminate();
  });
  return Application.Run();
}
