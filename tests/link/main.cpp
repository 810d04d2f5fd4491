#include <gtest/gtest.h>

#include <QCoreApplication>
#include <clocale>

int main(int argc, char** argv) {
  // The serial component's notifiers need an event dispatcher on this thread.
  QCoreApplication app(argc, argv);
  // System error texts in the tests' expectations are the untranslated ones.
  std::setlocale(LC_MESSAGES, "C");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
