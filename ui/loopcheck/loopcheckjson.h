#pragma once

#include <QByteArray>

#include "tools/loopcheck/loopcheck.h"

namespace kqt::loop {

// The whole record as JSON, beside the PDF and the CSV: the header with the reference standard,
// the decision rule and the as-found record's origin; every channel's setup, points (the replaced
// ones included), skip reasons and verdicts; every input's and relay's readings, times and verdict.
// Readings are the unit's floats as their shortest decimal; times ISO 8601 local with the offset;
// what was not taken is null. Numbers that JSON cannot hold (nan, inf) are written as strings.
[[nodiscard]] QByteArray reportJson(const LoopCheck& check);

}  // namespace kqt::loop
