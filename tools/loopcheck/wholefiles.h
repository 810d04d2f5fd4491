#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kqt::loop {

struct FileContent {
  std::filesystem::path path;
  std::string bytes;
};

// How bytes go into an open file: fwrite's contract (the count written; errno set when short).
// Tests hand in one that fails as a full disk does.
using FileWriter = std::function<std::size_t(std::FILE*, const char*, std::size_t)>;

// Writes every file whole or none of them: each into a temporary file beside its target, every
// write, flush, sync and close checked, and only when all are whole are they renamed over their
// targets. On a failure every temporary file (and any target already renamed) is removed, and the
// text says which file and why: "无法写入 report.csv：磁盘已满（No space left on device）".
// Returns "" on success.
[[nodiscard]] std::string writeWholeFiles(const std::vector<FileContent>& files, const FileWriter& writer = {});

// The system's reason for errno `error`: Chinese first where we know it, then the system's own
// text in brackets.
[[nodiscard]] std::string systemReason(int error);

}  // namespace kqt::loop
