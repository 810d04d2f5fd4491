#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kqt {

// The text of the operation log: a sequence of lines of UTF-8 without their line breaks.
//
// A day of auto-reading is about 3 million lines of some 22 bytes, so the lines are kept in
// chunks of about 64 KiB of text, each line followed by '\n'. The last chunk takes the appends
// uncompressed; once it is full it is compressed and a new one begins. A line is found through
// the chunks' first line numbers; within a chunk, by its line breaks. The few chunks being read
// are kept decompressed with their line offsets.
class LogStore {
 public:
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  LogStore();
  ~LogStore();
  LogStore(LogStore&&) noexcept;
  LogStore& operator=(LogStore&&) noexcept;
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;

  [[nodiscard]] std::size_t lineCount() const noexcept { return lineCount_; }
  // Bytes of text including one '\n' per line.
  [[nodiscard]] std::size_t textBytes() const noexcept { return textBytes_; }
  [[nodiscard]] bool empty() const noexcept { return lineCount_ == 0; }

  // The line's text; the view stays valid until the store is next read or changed.
  [[nodiscard]] std::string_view lineView(std::size_t index) const;
  [[nodiscard]] std::string line(std::size_t index) const { return std::string(lineView(index)); }

  // `text` holds no '\n'.
  void append(std::string_view text);
  void replaceLine(std::size_t index, std::string_view text);
  // Moves the lines of `lines` in before line `at` (at == lineCount() puts them at the end).
  void insert(std::size_t at, LogStore&& lines);
  // Moves `count` lines beginning at `first` out into a store of their own.
  [[nodiscard]] LogStore take(std::size_t first, std::size_t count);
  void clear();

  // Calls `visit` with the text of consecutive runs of lines, each line followed by '\n', and
  // the number of the run's first line, from line `first` to the end, until it returns false.
  void forEachRun(std::size_t first, const std::function<bool(std::string_view, std::size_t)>& visit) const;
  // The same backwards: runs ending before line `end`, last run first.
  void forEachRunBackwards(std::size_t end, const std::function<bool(std::string_view, std::size_t)>& visit) const;

  // Heap bytes held for the text (compressed chunks, the open chunk, the read cache).
  [[nodiscard]] std::size_t heapBytes() const noexcept;

 private:
  struct Chunk {
    std::string data;  // the lines' text, each with its '\n'; compressed when `sealed`
    std::size_t lines = 0;
    std::size_t bytes = 0;  // uncompressed size
    bool sealed = false;
  };
  struct Decoded {
    std::size_t chunk = 0;
    std::string text;                   // unused for an open chunk, whose text is its data
    std::vector<std::uint32_t> starts;  // offset of each line, and one past the last
    bool scanned = false;               // `starts` holds the chunk's lines
    std::uint64_t used = 0;
  };

  [[nodiscard]] std::size_t chunkOf(std::size_t line) const;
  // The chunk's text, with its line offsets when `withStarts`; valid until the store is next
  // read or changed.
  const Decoded& decoded(std::size_t chunk, bool withStarts = true) const;
  [[nodiscard]] std::string_view textOf(const Decoded& d) const;
  void rebuildStarts();
  void seal(Chunk& chunk);
  void forgetDecoded() const;
  // Splits chunk boundaries so that a chunk begins at `line`; returns that chunk's index.
  std::size_t splitAt(std::size_t line);
  void sealAllButLast();
  void dropEmptyChunks();

  std::vector<Chunk> chunks_;
  std::vector<std::size_t> firstLine_;  // first line of each chunk
  std::size_t lineCount_ = 0;
  std::size_t textBytes_ = 0;
  std::vector<std::uint32_t> openStarts_;  // line offsets in the last chunk while it is open
  mutable std::vector<Decoded> cache_;
  mutable std::uint64_t clock_ = 0;
};

// True when `text` is well-formed UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view text) noexcept;

}  // namespace kqt
