#include <gtest/gtest.h>

#include <QApplication>

// Widgets need an application object for fonts, palettes and focus; none of the tests needs a
// display, and test discovery runs the program without the test's environment.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
