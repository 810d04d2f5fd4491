/*
 * Puts a set of files on disk in two passes, so that a full disk or a refused write shows up
 * before a target is touched. writeWholeFiles() first fills, flushes, syncs and closes a temporary
 * file for each content, then renames them in the same order. Both passes leave through one
 * cleanup lambda, which removes what was made so far and turns the errno value into the operator's
 * text through systemReason().
 */
#include "tools/loopcheck/wholefiles.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kqt::loop {
namespace {

namespace fs = std::filesystem;

std::string fileName(const fs::path& path) {
  const auto name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

std::FILE* openForWriting(const fs::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

int syncToDisk(std::FILE* file) {
#ifdef _WIN32
  return _commit(_fileno(file));
#else
  return fsync(fileno(file));
#endif
}

// A name in the target's folder that is not taken: ".report.csv.1a2b3c4d.tmp".
fs::path temporaryBeside(const fs::path& target) {
  // One generator serves the whole process; a name that turns out to be taken simply costs another
  // round. Staying in the target's folder keeps the later rename within one file system.
  static std::mt19937 random{std::random_device{}()};
  for (;;) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
    fs::path candidate = target;
    candidate.replace_filename(fs::path(".") += target.filename());
    candidate += suffix;
    std::error_code ignored;
    if (!fs::exists(candidate, ignored)) return candidate;
  }
}

}  // namespace

std::string systemReason(int error) {
  const char* chinese = nullptr;
  switch (error) {
    case ENOSPC: chinese = "磁盘已满"; break;
#ifdef EDQUOT
    case EDQUOT: chinese = "超出磁盘配额"; break;
#endif
    case EACCES:
    case EPERM: chinese = "没有写入权限"; break;
    case EROFS: chinese = "文件系统只读"; break;
    case ENOENT: chinese = "文件夹不存在"; break;
    case ENOTDIR: chinese = "路径中有一段不是文件夹"; break;
    case EISDIR: chinese = "同名的文件夹已存在"; break;
    case ENAMETOOLONG: chinese = "文件名太长"; break;
    case EIO: chinese = "输入输出错误"; break;
    case EFBIG: chinese = "文件太大"; break;
    default: break;
  }
  const std::string system = std::strerror(error);
  return chinese ? std::string(chinese) + "（" + system + "）" : system;
}

std::string writeWholeFiles(const std::vector<FileContent>& files, const FileWriter& writer) {
  const FileWriter write = writer ? writer : FileWriter([](std::FILE* file, const char* data, std::size_t size) {
    return std::fwrite(data, 1, size, file);
  });
  std::vector<fs::path> temporaries;
  std::vector<fs::path> renamed;
  const auto fail = [&](const fs::path& target, int error) {
    std::error_code ignored;
    // Temporaries already renamed no longer exist under these names; the ignored error code lets
    // the loop pass over them.
    for (const fs::path& path : temporaries) fs::remove(path, ignored);
    for (const fs::path& path : renamed) fs::remove(path, ignored);
    return "无法写入 " + fileName(target) + "：" + systemReason(error != 0 ? error : EIO);
  };
  for (const FileContent& file : files) {
    const fs::path temporary = temporaryBeside(file.path);
    errno = 0;
    std::FILE* out = openForWriting(temporary);
    if (out == nullptr) return fail(file.path, errno);
    temporaries.push_back(temporary);
    // Cleared so that a writer that comes up short without setting errno is reported as EIO by
    // fail(), not with an older call's error.
    errno = 0;
    const bool whole = write(out, file.bytes.data(), file.bytes.size()) == file.bytes.size() && std::fflush(out) == 0 &&
                       syncToDisk(out) == 0;
    // Saved before fclose(), which may overwrite errno. The file is closed even after a failed
    // write, so that fail() removes a file no longer held open.
    const int error = errno;
    errno = 0;
    const bool closed = std::fclose(out) == 0;
    if (!whole) return fail(file.path, error);
    if (!closed) return fail(file.path, errno);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code failure;
    // temporaries[i] belongs to files[i], because the first loop added exactly one per file.
    fs::rename(temporaries[i], files[i].path, failure);
    if (failure) return fail(files[i].path, failure.value());
    renamed.push_back(files[i].path);
  }
  return std::string();
}

}  // namespace kqt::loop
