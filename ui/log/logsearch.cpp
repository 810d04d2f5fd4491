/*
 * Finds the next or the previous occurrence of a text in a LogStore, starting from a selection and
 * wrapping around the ends. findInLog prepares the needle, then makes up to two passes: one from
 * the selection to the end it is heading for and, if that fails, one from the other end back to
 * the selection. A pass walks the store's runs of whole lines, so a needle within one line cannot
 * straddle two runs. A hit's offset in its run is then turned into a line and a byte column.
 */
#include "ui/log/logsearch.h"

#include <QString>

#include <algorithm>
#include <limits>
#include <string>

namespace kqt {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct Match {
  std::size_t start = kNone;
  std::size_t length = 0;
};

// The first (or, backwards, the last) place in `hay` where `needle`, in lower case, stands in
// any case of its ASCII letters. Candidates are found by the needle's first byte in either case,
// each kept until it is passed, so that the text is scanned once.
std::size_t findAsciiFolded(std::string_view hay, std::string_view needle, bool backwards) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  const char lower = needle[0];
  const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 'a' + 'A') : lower;
  const std::size_t last = hay.size() - needle.size();
  const auto matchesAt = [&](std::size_t at) {
    for (std::size_t k = 1; k < needle.size(); ++k) {
      if (asciiLower(hay[at + k]) != needle[k]) return false;
    }
    return true;
  };
  if (!backwards) {
    std::size_t nextLower = hay.find(lower);
    std::size_t nextUpper = upper == lower ? std::string_view::npos : hay.find(upper);
    for (;;) {
      // npos is the largest value, so the smaller of the two is the nearer candidate, or npos once
      // both have run out. In "xErr" with needle "err", `last` is 1, the lower-case search finds
      // nothing and the upper-case one gives 1, which matches.
      const std::size_t at = std::min(nextLower, nextUpper);
      if (at == std::string_view::npos || at > last) return std::string_view::npos;
      if (matchesAt(at)) return at;
      if (at == nextLower) nextLower = hay.find(lower, at + 1);
      if (at == nextUpper) nextUpper = hay.find(upper, at + 1);
    }
  }
  std::size_t nextLower = hay.rfind(lower, last);
  std::size_t nextUpper = upper == lower ? std::string_view::npos : hay.rfind(upper, last);
  for (;;) {
    std::size_t at = std::string_view::npos;
    if (nextLower != std::string_view::npos) at = nextLower;
    if (nextUpper != std::string_view::npos && (at == std::string_view::npos || nextUpper > at)) at = nextUpper;
    if (at == std::string_view::npos) return at;
    if (matchesAt(at)) return at;
    // At 0 nothing is left to search; at - 1 would wrap to npos and start again from the end.
    if (at == nextLower) nextLower = at == 0 ? std::string_view::npos : hay.rfind(lower, at - 1);
    if (at == nextUpper) nextUpper = at == 0 ? std::string_view::npos : hay.rfind(upper, at - 1);
  }
}

// The first (or, backwards, the last) occurrence of `needle` inside text[from, to).
Match searchIn(std::string_view text, const std::string& needle, const QString& needle16, bool caseSensitive,
               std::size_t from, std::size_t to, bool backwards) {
  Match match;
  if (to > text.size()) to = text.size();
  // With case folded, a match may have fewer bytes than the needle, so only an empty range is
  // ruled out then.
  if (from >= to || to - from < (caseSensitive ? needle.size() : 1)) return match;
  const std::string_view span = text.substr(from, to - from);
  if (caseSensitive || isAscii(needle)) {
    const std::size_t at =
        caseSensitive ? (backwards ? span.rfind(needle) : span.find(needle)) : findAsciiFolded(span, needle, backwards);
    if (at != std::string_view::npos) match = {from + at, needle.size()};
    return match;
  }
  const QString wide = QString::fromUtf8(span.data(), static_cast<qsizetype>(span.size()));
  const qsizetype at =
      backwards ? wide.lastIndexOf(needle16, -1, Qt::CaseInsensitive) : wide.indexOf(needle16, 0, Qt::CaseInsensitive);
  if (at < 0) return match;
  // `at` counts UTF-16 units, so the text before it is encoded again to get bytes: a hit after "志"
  // is at 1 in `wide` but 3 bytes into the span. This needs valid UTF-8, since a replaced bad byte
  // would change the count.
  match.start = from + static_cast<std::size_t>(wide.left(at).toUtf8().size());
  match.length = static_cast<std::size_t>(wide.mid(at, needle16.size()).toUtf8().size());
  return match;
}

// The position of text[offset] as a line and column, `first` being the line text[0] starts.
LogPos positionIn(std::string_view text, std::size_t first, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const auto breaks = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lastBreak = before.rfind('\n');
  const std::size_t lineStart = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
  return {first + breaks, offset - lineStart};
}

LogPos findFrom(const LogStore& store, const std::string& needle, LogPos from, LogPos limit, bool caseSensitive,
                bool& found) {
  found = false;
  LogPos result;
  const QString needle16 = QString::fromStdString(needle);
  // The column applies only to the first run, which begins at from.line; later runs are searched
  // from their start.
  std::size_t skip = from.col;
  store.forEachRun(from.line, [&](std::string_view run, std::size_t first) {
    if (first > limit.line) return false;
    const Match match = searchIn(run, needle, needle16, caseSensitive, skip, run.size(), false);
    skip = 0;
    if (match.start == kNone) return true;
    const LogPos at = positionIn(run, first, match.start);
    // The first match in the run is already past the limit, so later ones are too. One exactly at
    // the limit still counts.
    if (limit < at) return false;
    found = true;
    result = at;
    return false;
  });
  return result;
}

LogPos findBefore(const LogStore& store, const std::string& needle, LogPos before, LogPos limit, bool caseSensitive,
                  bool& found) {
  found = false;
  LogPos result;
  const QString needle16 = QString::fromStdString(needle);
  bool firstRun = true;
  store.forEachRunBackwards(before.line + 1, [&](std::string_view run, std::size_t first) {
    std::size_t end = run.size();
    if (firstRun) {
      firstRun = false;
      // The run ends with the newline of before.line, so the search for the break ahead of that
      // line starts one byte earlier. In "ab\ncd\n" it looks back from index 4 and finds 2; the
      // line starts at 3, and column 1 gives an end of 4. A match has to end by there.
      const std::size_t lastBreak = run.size() >= 2 ? run.rfind('\n', run.size() - 2) : std::string_view::npos;
      const std::size_t lineStart = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
      end = lineStart + before.col;
    }
    const Match match = searchIn(run, needle, needle16, caseSensitive, 0, end, true);
    // Earlier runs can only help while this one starts after the limit's line.
    if (match.start == kNone) return first > limit.line;
    const LogPos at = positionIn(run, first, match.start);
    if (at < limit) return false;
    found = true;
    result = at;
    return false;
  });
  return result;
}

}  // namespace

std::optional<LogMatch> findInLog(const LogStore& store, std::string_view text, LogPos selFrom, LogPos selTo,
                                  bool backwards, bool caseSensitive) {
  if (text.empty() || store.empty()) return std::nullopt;
  const QString text16 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Without letters that have a case, matching case costs nothing.
  if (!caseSensitive && text16.toLower() == text16.toUpper()) caseSensitive = true;
  const std::string needle = caseSensitive ? std::string(text) : text16.toLower().toStdString();
  const std::size_t lastLine = store.lineCount() - 1;
  const LogPos end{lastLine, store.lineView(lastLine).size()};
  bool found = false;
  LogPos at;
  if (!backwards) {
    at = findFrom(store, needle, selTo, end, caseSensitive, found);
    // The second pass stops at selTo rather than selFrom, so a text that occurs once and is
    // selected is found again.
    if (!found) at = findFrom(store, needle, {0, 0}, selTo, caseSensitive, found);
  } else {
    at = findBefore(store, needle, selFrom, {0, 0}, caseSensitive, found);
    if (!found) at = findBefore(store, needle, end, selFrom, caseSensitive, found);
  }
  if (!found) return std::nullopt;
  // The match's length in this line's bytes: the same as the needle's unless case folding
  // changed the length of a character.
  const std::string_view line = store.lineView(at.line);
  std::size_t length = needle.size();
  if (!caseSensitive && !isAscii(needle)) {
    const QString rest = QString::fromUtf8(line.data() + at.col, static_cast<qsizetype>(line.size() - at.col));
    // A needle "ⱥ" takes 3 bytes but matches "Ⱥ", which takes 2; taking as many UTF-16 units from
    // the line as the text has gives the 2.
    length = static_cast<std::size_t>(rest.left(text16.size()).toUtf8().size());
  }
  return LogMatch{at, std::min(length, line.size() - at.col)};
}

}  // namespace kqt
