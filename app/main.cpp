#include <iostream>

#include "app/commandline.h"
#include "link/qtclock.h"
#include "link/anylink.h"
#include "ui/application.h"
#include "ui/rtutest.h"
#include "ui/terminationsignals.h"

int main(int argc, char* argv[]) {
  // Answered before the application object exists, so they need no display.
  switch (kqt::findInfoRequest(argc, argv)) {
    case kqt::InfoRequest::Help: std::cout << kqt::consoleUsageText(argc > 0 ? argv[0] : "kqt5706-console"); return 0;
    case kqt::InfoRequest::Version: std::cout << "kqt5706-console " KQT_VERSION "\n"; return 0;
    case kqt::InfoRequest::None: break;
  }
  kqt::TApplication Application(argc, argv);
  Application.Initialize();
  // Declared before the window is created and released after it is destroyed.
  kqt::SystemClock clock;
  kqt::QtMessagePump pump;
  kqt::AnyLink XMODEM1(clock);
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
