/*
 * Checks that a set of files is written as a whole or not at all, and that a failure is reported
 * with the file's name and the system's reason. Each test works in a fresh temporary folder, hands
 * the same three contents to writeWholeFiles and then looks at the returned text, the names left
 * in the folder and the bytes in the files. Failures come from a writer passed in, from a file
 * size limit or from a missing folder.
 */
#include "tools/loopcheck/wholefiles.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/filesizelimit.h"

namespace kqt::loop {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class WholeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps test processes running side by side out of each other's folders.
    dir = fs::temp_directory_path() / ("kqt-wholefiles-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so sort before comparing with a fixed list.
    std::sort(found.begin(), found.end());
    return found;
  }
  // The stream is a temporary and closes at the end of the statement, so the old content is on
  // disk before the call under test.
  void writeOld(const std::string& name) { std::ofstream(dir / name, std::ios::binary) << "old " << name; }

  fs::path dir;
  // The sizes matter: the CSV exceeds 8192 bytes, and of the three only the JSON exceeds 24 KiB
  // (24576).
  std::string pdf = std::string(20000, 'P');
  std::string csv = std::string(9906, 'C');
  std::string json = std::string(30000, 'J');
  [[nodiscard]] std::vector<FileContent> files() const {
    return {{dir / "new.pdf", pdf}, {dir / "new.csv", csv}, {dir / "new.json", json}};
  }
};

TEST_F(WholeFiles, AllAreWrittenAndReplaceOlderOnes) {
  writeOld("new.csv");
  EXPECT_EQ(writeWholeFiles(files()), "");
  EXPECT_THAT(names(), ElementsAre("new.csv", "new.json", "new.pdf")) << "no temporary file left";
  EXPECT_EQ(text(dir / "new.pdf"), pdf);
  EXPECT_EQ(text(dir / "new.csv"), csv);
  EXPECT_EQ(text(dir / "new.json"), json);
}

// Room for the PDF and 8 KiB of the CSV: the disk takes what fits and says it is full.
TEST_F(WholeFiles, AShortWriteLeavesNoneAndTheOlderFilesAsTheyWere) {
  writeOld("new.csv");
  writeOld("new.pdf");
  int call = 0;
  const FileWriter fullAfter8K = [&call](std::FILE* file, const char* data, std::size_t size) {
    // The first call is the PDF and goes through whole; the second is the CSV and is cut.
    if (++call < 2) return std::fwrite(data, 1, size, file);
    const std::size_t written = std::fwrite(data, 1, std::min<std::size_t>(size, 8192), file);
    // The shortened fwrite itself succeeds, so the error code must be set by hand for the message
    // to name a full disk.
    errno = ENOSPC;
    return written;
  };
  EXPECT_EQ(writeWholeFiles(files(), fullAfter8K), "无法写入 new.csv：磁盘已满（No space left on device）");
  EXPECT_THAT(names(), ElementsAre("new.csv", "new.pdf")) << "the new files and their temporaries are gone";
  EXPECT_EQ(text(dir / "new.csv"), "old new.csv");
  EXPECT_EQ(text(dir / "new.pdf"), "old new.pdf");
}

#if !defined(_WIN32)
// The same cut made by the system: a file may grow to 24 KiB only, so the JSON's write is short.
TEST_F(WholeFiles, TheSystemsShortWriteIsCaught) {
  {
    const test::FileSizeLimit limit(24 * 1024);
    const std::string error = writeWholeFiles(files());
    EXPECT_THAT(error, StartsWith("无法写入 new.json：文件太大（"));
  }
  // The PDF and CSV fitted under the limit, yet they must not remain either.
  EXPECT_THAT(names(), ElementsAre());
}
#endif

TEST_F(WholeFiles, AFolderThatIsNotThereIsNamed) {
  auto missing = files();
  // The second of three files fails, so the first must leave no trace.
  missing[1].path = dir / "missing" / "new.csv";
  EXPECT_EQ(writeWholeFiles(missing), "无法写入 new.csv：文件夹不存在（No such file or directory）");
  EXPECT_THAT(names(), ElementsAre());
}

TEST(SystemReason, ChineseFirstThenTheSystemsText) {
  EXPECT_EQ(systemReason(ENOSPC), "磁盘已满（No space left on device）");
  EXPECT_EQ(systemReason(EROFS), "文件系统只读（Read-only file system）");
  EXPECT_THAT(systemReason(EACCES), StartsWith("没有写入权限（"));
  // The full-width bracket sets off the system's text behind a Chinese reason; for this code none
  // is expected.
  EXPECT_THAT(systemReason(EINVAL), ::testing::Not(HasSubstr("（")));
}

}  // namespace
}  // namespace kqt::loop
