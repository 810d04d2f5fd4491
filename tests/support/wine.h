#pragma once

#include <cstdlib>

namespace kqt::test {

// Set by scripts/dev/windows.sh when it runs the Windows test programs under Wine. Wine's serial driver
// never completes a line-event wait on a pseudo-terminal, and Wine gives Qt none of the fonts the
// window asks for, so the cases that depend on either skip themselves there and are left to a real
// Windows machine.
inline bool underWine() { return std::getenv("KQT_UNDER_WINE") != nullptr; }

}  // namespace kqt::test

// Skips the current test under Wine, saying what Wine cannot show.
#define KQT_SKIP_UNDER_WINE(what) \
  if (::kqt::test::underWine()) GTEST_SKIP() << "Wine " << what
