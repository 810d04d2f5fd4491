/*
 * Stores log lines as a list of chunks of newline-ended text and compresses a chunk once it is
 * full, so that a long log takes little memory. Lines are appended to an open last chunk, whose
 * line starts are kept up to date; a binary search over the chunks' first lines leads from a line
 * number to its chunk. Sealed chunks are read through a small cache of decompressed texts, which
 * const readers change too. Edits copy what they need out of the cache, clear it and change the
 * chunks, keeping the rule that only the last chunk may be open.
 */
#include "ui/log/logstore.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace kqt {
namespace {

// Fast enough to seal a chunk within an append (well under a millisecond for 64 KiB) and about
// four to one on the log's text.
constexpr int kCompressionLevel = 3;
// A chunk of megabytes holds a babbling unit's hex text: the fastest level keeps sealing it
// within a few milliseconds per megabyte.
constexpr int kLargeChunkLevel = 1;
constexpr std::size_t kLargeChunk = 1024 * 1024;
// Decompressed chunks kept for reading: the lines in sight and a find or copy under way; beyond
// kCacheBytes only the most recent one stays.
constexpr std::size_t kCachedChunks = 4;
constexpr std::size_t kCacheBytes = 8 * 1024 * 1024;
// Lines moved in or out of one chunk below this size are copied into its text instead of
// splitting the chunk, so that typing Enter or pasting a few lines leaves the chunks whole.
constexpr std::size_t kSmallMove = 4 * 1024;

// Decompression runs for every read of a full chunk, so its context is kept. Compression runs
// once per chunk of some three thousand lines, and its context holds about a megabyte of tables:
// it is made for each chunk and given back at once.
ZSTD_DCtx* decompressContext() {
  struct Owner {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    Owner() = default;
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner() { ZSTD_freeDCtx(dctx); }
  };
  static thread_local Owner owner;
  return owner.dctx;
}

std::string compress(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) throw std::bad_alloc();
  const int level = text.size() >= kLargeChunk ? kLargeChunkLevel : kCompressionLevel;
  const std::size_t size = ZSTD_compressCCtx(cctx, out.data(), out.size(), text.data(), text.size(), level);
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  out.resize(size);
  // resize leaves the capacity at the worst-case bound, more than the plain text takes, which
  // would undo the saving in memory.
  out.shrink_to_fit();
  return out;
}

void decompressInto(const std::string& data, std::size_t bytes, std::string& out) {
  out.resize(bytes);
  const std::size_t size = ZSTD_decompressDCtx(decompressContext(), out.data(), out.size(), data.data(), data.size());
  if (ZSTD_isError(size) || size != bytes) throw std::runtime_error("log chunk does not decompress");
}

// Fills `starts` with where each line begins plus one last entry, the size of the text, so line k
// runs from starts[k] up to its newline at starts[k + 1] - 1. "ab\n\ncd\n" gives 0, 3, 4, 7. The
// text has to end in a newline, and its offsets have to fit in 32 bits.
void scanStarts(std::string_view text, std::vector<std::uint32_t>& starts) {
  starts.clear();
  starts.push_back(0);
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = begin; p < end;) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    p = static_cast<const char*>(hit) + 1;
    starts.push_back(static_cast<std::uint32_t>(p - begin));
  }
}

}  // namespace

bool isValidUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Eight bytes at a time while they are all ASCII, as the console's own lines are.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    std::uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1FU;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0FU;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07U;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0U) != 0x80U) return false;
      code = (code << 6U) | (p[i] & 0x3FU);
    }
    // Well-shaped bytes can still be wrong: E0 80 80 spells 0 in three bytes, and ED A0 80 gives
    // D800, a surrogate. Two-byte forms need no length check here, since the leads C0 and C1 are
    // refused above.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

LogStore::LogStore() = default;
LogStore::~LogStore() = default;
LogStore::LogStore(LogStore&&) noexcept = default;
LogStore& LogStore::operator=(LogStore&&) noexcept = default;

std::size_t LogStore::chunkOf(std::size_t line) const {
  const auto it = std::upper_bound(firstLine_.begin(), firstLine_.end(), line);
  return static_cast<std::size_t>(it - firstLine_.begin()) - 1;
}

void LogStore::rebuildStarts() {
  firstLine_.resize(chunks_.size());
  std::size_t line = 0;
  std::size_t bytes = 0;
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    firstLine_[c] = line;
    line += chunks_[c].lines;
    bytes += chunks_[c].bytes;
  }
  lineCount_ = line;
  textBytes_ = bytes;
}

// Entries are found by chunk index, so they go stale when a chunk's text or place changes. Views
// into them die here, so callers copy what they need first.
void LogStore::forgetDecoded() const { cache_.clear(); }

// chunk.bytes must already hold the plain size, as decompression relies on it. The cache must be
// clear of this chunk too: an entry made while it was open holds no text.
void LogStore::seal(Chunk& chunk) {
  if (chunk.sealed) return;
  std::string packed = compress(chunk.data);
  chunk.data = std::move(packed);
  chunk.sealed = true;
}

std::string_view LogStore::textOf(const Decoded& d) const {
  const Chunk& chunk = chunks_[d.chunk];
  return chunk.sealed ? std::string_view(d.text) : std::string_view(chunk.data);
}

// Returns the cache entry for a chunk, filling one if needed: a new slot while there are fewer
// than kCachedChunks, otherwise the one unused for longest. The reference, and views of its text,
// hold only until a later call reuses the slot or an edit clears the cache.
const LogStore::Decoded& LogStore::decoded(std::size_t chunk, bool withStarts) const {
  Decoded* slot = nullptr;
  for (Decoded& d : cache_) {
    if (d.chunk == chunk) slot = &d;
  }
  if (slot == nullptr) {
    std::size_t held = 0;
    for (const Decoded& d : cache_) held += d.text.capacity();
    if (held > kCacheBytes) {
      // Megabyte chunks: keep only the one read last.
      const auto last = std::max_element(cache_.begin(), cache_.end(),
                                         [](const Decoded& a, const Decoded& b) { return a.used < b.used; });
      Decoded keep = std::move(*last);
      cache_.clear();
      cache_.push_back(std::move(keep));
    }
    if (cache_.size() < kCachedChunks) {
      slot = &cache_.emplace_back();
    } else {
      slot = &*std::min_element(cache_.begin(), cache_.end(),
                                [](const Decoded& a, const Decoded& b) { return a.used < b.used; });
    }
    const Chunk& source = chunks_[chunk];
    slot->chunk = chunk;
    slot->scanned = false;
    if (source.sealed) {
      decompressInto(source.data, source.bytes, slot->text);
    } else {
      // An open chunk is read from its own data, so its entry serves only for `starts`. append
      // does not update those, which is why each edit that makes such an entry clears the cache
      // before it ends.
      slot->text.clear();
    }
  }
  slot->used = ++clock_;
  if (withStarts && !slot->scanned) {
    scanStarts(textOf(*slot), slot->starts);
    slot->scanned = true;
  }
  return *slot;
}

// Use the view before the store is read or changed again, as it may point into a cache slot.
std::string_view LogStore::lineView(std::size_t index) const {
  if (index >= lineCount_) throw std::out_of_range("log line out of range");
  const std::size_t c = chunkOf(index);
  const std::size_t k = index - firstLine_[c];
  if (c + 1 == chunks_.size() && !chunks_[c].sealed) {
    const std::string& data = chunks_[c].data;
    return std::string_view(data).substr(openStarts_[k], openStarts_[k + 1] - openStarts_[k] - 1);
  }
  const Decoded& d = decoded(c);
  return textOf(d).substr(d.starts[k], d.starts[k + 1] - d.starts[k] - 1);
}

// Adds one line; `text` must hold no newline, since the line count goes up by just one.
void LogStore::append(std::string_view text) {
  if (chunks_.empty() || chunks_.back().sealed) {
    chunks_.emplace_back();
    firstLine_.push_back(lineCount_);
    openStarts_.assign(1, 0);
  }
  Chunk& open = chunks_.back();
  // A chunk is sealed on reaching kChunkBytes, so the spare 256 bytes let the line that fills it,
  // if no longer than that with its newline, go in without moving the text.
  if (open.data.capacity() < kChunkBytes) open.data.reserve(kChunkBytes + 256);
  open.data.append(text);
  open.data.push_back('\n');
  open.lines += 1;
  open.bytes = open.data.size();
  lineCount_ += 1;
  textBytes_ += text.size() + 1;
  openStarts_.push_back(static_cast<std::uint32_t>(open.data.size()));
  if (open.data.size() >= kChunkBytes) {
    forgetDecoded();
    // The lines just sealed are the ones in sight: keep their text for reading rather than
    // decompress it again at the next paint.
    std::string text = std::move(open.data);
    open.data = compress(text);
    open.sealed = true;
    Decoded& kept = cache_.emplace_back();
    kept.chunk = chunks_.size() - 1;
    kept.text = std::move(text);
    // openStarts_ has the layout scanStarts would produce, so it is handed over instead of
    // scanning the text again.
    kept.starts = std::move(openStarts_);
    kept.scanned = true;
    kept.used = ++clock_;
    openStarts_ = {};
  }
}

void LogStore::replaceLine(std::size_t index, std::string_view text) {
  if (index >= lineCount_) throw std::out_of_range("log line out of range");
  const std::size_t c = chunkOf(index);
  const std::size_t k = index - firstLine_[c];
  Chunk& chunk = chunks_[c];
  std::string next;
  {
    const Decoded& d = decoded(c);
    const std::string_view all = textOf(d);
    next.reserve(all.size() + text.size());
    next.append(all.substr(0, d.starts[k]));
    next.append(text);
    next.append(all.substr(d.starts[k + 1] - 1));
  }
  forgetDecoded();
  textBytes_ = textBytes_ - chunk.bytes + next.size();
  chunk.bytes = next.size();
  chunk.data = std::move(next);
  if (chunk.sealed) {
    // seal returns at once for a sealed chunk, so the flag is lowered while the data is plain
    // text.
    chunk.sealed = false;
    seal(chunk);
  } else {
    scanStarts(chunk.data, openStarts_);
  }
}

// Makes `line` the first of a chunk and returns that chunk's index, or chunks_.size() when `line`
// is past the last one. The parts of an open chunk both stay open and openStarts_ no longer fits
// them, so callers finish with sealAllButLast.
std::size_t LogStore::splitAt(std::size_t line) {
  if (line >= lineCount_) return chunks_.size();
  const std::size_t c = chunkOf(line);
  if (firstLine_[c] == line) return c;
  const std::size_t k = line - firstLine_[c];
  Chunk left;
  Chunk right;
  {
    const Decoded& d = decoded(c);
    const std::string_view all = textOf(d);
    left.data = std::string(all.substr(0, d.starts[k]));
    right.data = std::string(all.substr(d.starts[k]));
    left.lines = k;
    right.lines = chunks_[c].lines - k;
  }
  forgetDecoded();
  left.bytes = left.data.size();
  right.bytes = right.data.size();
  const bool wasSealed = chunks_[c].sealed;
  chunks_[c] = std::move(right);
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c), std::move(left));
  if (wasSealed) {
    seal(chunks_[c]);
    seal(chunks_[c + 1]);
  }
  // take splits twice in a row, and the second chunkOf needs the new first lines.
  rebuildStarts();
  return c + 1;
}

void LogStore::dropEmptyChunks() {
  chunks_.erase(std::remove_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.lines == 0; }),
                chunks_.end());
}

// The closing step of insert and take. It clears the cache before chunk indexes shift, and seals
// the last chunk too if that is full; otherwise it rescans openStarts_, which those edits leave
// out of date.
void LogStore::sealAllButLast() {
  forgetDecoded();
  dropEmptyChunks();
  for (std::size_t c = 0; c + 1 < chunks_.size(); ++c) seal(chunks_[c]);
  if (!chunks_.empty() && !chunks_.back().sealed) {
    if (chunks_.back().data.size() >= kChunkBytes) {
      seal(chunks_.back());
    } else {
      scanStarts(chunks_.back().data, openStarts_);
    }
  }
  rebuildStarts();
}

// Moves `lines` in before line `at` and leaves it empty; `at` may equal the line count, to add at
// the end. A larger block splits the chunk at `at` and brings its own chunks in as they are, so
// sealed ones are not compressed again.
void LogStore::insert(std::size_t at, LogStore&& lines) {
  if (at > lineCount_) throw std::out_of_range("log line out of range");
  if (lines.empty()) return;
  if (lines.textBytes() <= kSmallMove && lineCount_ > 0) {
    // Into the text of the chunk that holds line `at`, or the last line for the end.
    const std::size_t c = chunkOf(at == lineCount_ ? at - 1 : at);
    std::string added;
    lines.forEachRun(0, [&added](std::string_view run, std::size_t) {
      added.append(run);
      return true;
    });
    std::string next;
    {
      const Decoded& d = decoded(c);
      const std::string_view all = textOf(d);
      const std::size_t offset = at == lineCount_ ? all.size() : d.starts[at - firstLine_[c]];
      next.reserve(all.size() + added.size());
      next.append(all.substr(0, offset));
      next.append(added);
      next.append(all.substr(offset));
    }
    forgetDecoded();
    Chunk& chunk = chunks_[c];
    chunk.lines += lines.lineCount();
    chunk.bytes = next.size();
    chunk.data = std::move(next);
    if (chunk.sealed) {
      chunk.sealed = false;
      seal(chunk);
    }
    sealAllButLast();
    lines.clear();
    return;
  }
  const std::size_t c = splitAt(at);
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c), std::make_move_iterator(lines.chunks_.begin()),
                 std::make_move_iterator(lines.chunks_.end()));
  lines.chunks_.clear();
  lines.clear();
  sealAllButLast();
}

LogStore LogStore::take(std::size_t first, std::size_t count) {
  if (first > lineCount_ || count > lineCount_ - first) throw std::out_of_range("log lines out of range");
  LogStore out;
  if (count == 0) return out;
  const std::size_t c = chunkOf(first);
  if (first + count <= firstLine_[c] + chunks_[c].lines) {
    std::string_view all;
    std::string next;
    {
      const Decoded& d = decoded(c);
      all = textOf(d);
      const std::size_t from = d.starts[first - firstLine_[c]];
      const std::size_t to = d.starts[first + count - firstLine_[c]];
      if (to - from <= kSmallMove) {
        const std::string_view moved = all.substr(from, to - from);
        for (std::size_t p = 0; p < moved.size();) {
          const std::size_t nl = moved.find('\n', p);
          out.append(moved.substr(p, nl - p));
          p = nl + 1;
        }
        next.reserve(all.size() - moved.size());
        next.append(all.substr(0, from));
        next.append(all.substr(to));
      }
    }
    if (out.lineCount() == count) {
      forgetDecoded();
      Chunk& chunk = chunks_[c];
      chunk.lines -= count;
      chunk.bytes = next.size();
      chunk.data = std::move(next);
      // A chunk left with no lines is not sealed again, as sealAllButLast drops it.
      if (chunk.sealed && chunk.lines > 0) {
        chunk.sealed = false;
        seal(chunk);
      }
      sealAllButLast();
      return out;
    }
    out.clear();
  }
  const std::size_t a = splitAt(first);
  // This split falls after the start of chunk `a`, so that index stays right.
  const std::size_t b = splitAt(first + count);
  out.chunks_.assign(std::make_move_iterator(chunks_.begin() + static_cast<std::ptrdiff_t>(a)),
                     std::make_move_iterator(chunks_.begin() + static_cast<std::ptrdiff_t>(b)));
  chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(a), chunks_.begin() + static_cast<std::ptrdiff_t>(b));
  sealAllButLast();
  out.sealAllButLast();
  return out;
}

void LogStore::clear() {
  chunks_.clear();
  firstLine_.clear();
  openStarts_.clear();
  cache_.clear();
  lineCount_ = 0;
  textBytes_ = 0;
}

// Calls `visit` chunk by chunk with whole lines, newlines included, and the number of the first of
// them, until it returns false. The view is meant for use during the call only.
void LogStore::forEachRun(std::size_t first, const std::function<bool(std::string_view, std::size_t)>& visit) const {
  if (first >= lineCount_) return;
  for (std::size_t c = chunkOf(first); c < chunks_.size(); ++c) {
    std::string_view text;
    std::size_t from = firstLine_[c];
    if (chunks_[c].sealed) {
      const Decoded& d = decoded(c, first > from);
      text = textOf(d);
      if (first > from) text = text.substr(d.starts[first - from]);
    } else {
      text = chunks_[c].data;
      if (first > from) text = text.substr(openStarts_[first - from]);
    }
    if (!visit(text, std::max(first, from))) return;
  }
}

// Covers the lines before `end`, last chunk first. The number passed is the chunk's first line, as
// only its tail is ever cut off.
void LogStore::forEachRunBackwards(std::size_t end,
                                   const std::function<bool(std::string_view, std::size_t)>& visit) const {
  end = std::min(end, lineCount_);
  if (end == 0) return;
  // Tests c before lowering it, so the body runs from the chunk of end - 1 down to chunk 0 without
  // the unsigned index wrapping inside it.
  for (std::size_t c = chunkOf(end - 1) + 1; c-- > 0;) {
    std::string_view text;
    const std::size_t from = firstLine_[c];
    if (chunks_[c].sealed) {
      const bool whole = end - from >= chunks_[c].lines;
      const Decoded& d = decoded(c, !whole);
      text = whole ? textOf(d) : textOf(d).substr(0, d.starts[end - from]);
    } else {
      text = std::string_view(chunks_[c].data).substr(0, openStarts_[std::min(end - from, chunks_[c].lines)]);
    }
    if (!visit(text, from)) return;
  }
}

// Adds up capacities rather than sizes, as an open chunk reserves its room ahead; decompressed
// copies in the cache count too.
std::size_t LogStore::heapBytes() const noexcept {
  std::size_t bytes = chunks_.capacity() * sizeof(Chunk) + firstLine_.capacity() * sizeof(std::size_t) +
                      openStarts_.capacity() * sizeof(std::uint32_t);
  for (const Chunk& c : chunks_) bytes += c.data.capacity();
  for (const Decoded& d : cache_) bytes += d.text.capacity() + d.starts.capacity() * sizeof(std::uint32_t);
  return bytes;
}

}  // namespace kqt
