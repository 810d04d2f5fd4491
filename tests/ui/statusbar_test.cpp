/*
 * Checks that a shorter status text leaves nothing of the longer one before it in panel 1, and
 * that panel 0 stays empty.
 */
#include <gtest/gtest.h>

#include "tests/ui/windowfixture.h"

namespace kqt::test {
namespace {

using StatusBarTest = WindowTest;

TEST_F(StatusBarTest, StatusTextReplacesTheWholePanel) {
  window.setStatusText("COM1打开成功,BaudRate=9600,参数=8N1");
  window.setStatusText("COM1打开失败");
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), "COM1打开失败");
  EXPECT_TRUE(window.StatusBar1->panelText(0).isEmpty());
}

}  // namespace
}  // namespace kqt::test
