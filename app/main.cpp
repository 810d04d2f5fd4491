#include "link/qtclock.h"
#include "link/txcomm.h"
#include "ui/application.h"
#include "ui/rtutest.h"

int main(int argc, char* argv[]) {
  kqt::TApplication Application(argc, argv);
  Application.Initialize();
  // Declared before the window is created and released after it is destroyed.
  kqt::SystemClock clock;
  kqt::QtMessagePump pump;
  kqt::TXComm XMODEM1;
  Application.CreateForm<kqt::TfrmRTUTest>(XMODEM1, clock, pump);
  return Application.Run();
}
