#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "ui/log/logdocument.h"
#include "ui/log/logstore.h"

namespace kqt {

// An occurrence of a searched text: where it begins, and its length in that line's bytes.
struct LogMatch {
  LogPos at;
  std::size_t length = 0;
};

// The occurrence of `text` (UTF-8, within one line) next after the selection [selFrom, selTo),
// wrapping around at the end; backwards, the last one before the selection, wrapping around at
// the start. Unless `caseSensitive`, letters match in any case. None when there is none.
[[nodiscard]] std::optional<LogMatch> findInLog(const LogStore& store, std::string_view text, LogPos selFrom,
                                                LogPos selTo, bool backwards, bool caseSensitive);

}  // namespace kqt
