#include <gmock/gmock.h>

#include <QtGlobal>

#include "ui/application.h"

// The window tests need the console's application object: it is what catches handler errors.
int main(int argc, char** argv) {
  // Listing the tests runs without the test's environment; no display is ever needed.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleMock(&argc, argv);
  kqt::TApplication app(argc, argv);
  app.Initialize();
  return RUN_ALL_TESTS();
}
