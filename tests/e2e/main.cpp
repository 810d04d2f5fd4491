/*
 * Runs all linked tests while one application object stays alive.
 */
#include <gmock/gmock.h>

#include <QtGlobal>

#include "ui/application.h"

int main(int argc, char** argv) {
  // Must precede the application's construction, when Qt picks its platform; a preset value wins.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleMock(&argc, argv);
  kqt::TApplication app(argc, argv);
  app.Initialize();
  return RUN_ALL_TESTS();
}
