#include <gmock/gmock.h>

#include <QTemporaryDir>
#include <QtGlobal>

#include "ui/application.h"

// The window tests need the console's application object: it is what catches handler errors.
int main(int argc, char** argv) {
  // Listing the tests runs without the test's environment; no display is ever needed.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A tool that remembers its fields (the loop check) writes them here, never to the user's own.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  ::testing::InitGoogleMock(&argc, argv);
  kqt::TApplication app(argc, argv);
  app.Initialize();
  return RUN_ALL_TESTS();
}
