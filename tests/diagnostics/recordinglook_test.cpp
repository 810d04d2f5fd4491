#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/simprocess.h"
#include "tools/diagnostics/csvrecorder.h"
#include "ui/diagnostics/look.h"

namespace kqt::test {
namespace {

using diag::CsvRecorder;

// A recording that stops says why in Chinese first, the system's words after, in both windows
// that record.
TEST(RecordingLook, AStoppedRecordingSaysWhyInChineseFirst) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    std::string status;
  };
  const std::string folder = dir.path("no-such-folder/record.csv");
  const std::string itself = dir.path("");
  for (const Case& c :
       {Case{"full disk", "/dev/full", "记录已停止：磁盘已满（/dev/full）\nNo space left on device"},
        Case{"missing folder", folder, "记录已停止：文件夹不存在（" + folder + "）\nNo such file or directory"},
        Case{"a folder", itself, "记录已停止：这是一个文件夹（" + itself + "）\nIs a directory"}}) {
    SCOPED_TRACE(c.name);
    CsvRecorder recorder;
    EXPECT_FALSE(recorder.start(c.path));
    EXPECT_EQ(diag::recordingLook(recorder).status.toStdString(), c.status);
  }
}

}  // namespace
}  // namespace kqt::test
