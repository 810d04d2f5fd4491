#pragma once

#include <termios.h>

#include <optional>

namespace kqt::test {

// A pseudo-terminal forces 8 data bits and no parity whatever it is asked. While a spy is alive,
// this test program's tcsetattr/tcgetattr (which take precedence over the C library's, for the
// serial library too) keep the character-size and parity bits each descriptor was given, as a
// UART driver would, and remember the last termios handed to the driver.
class TermiosSpy {
 public:
  TermiosSpy();
  ~TermiosSpy();
  TermiosSpy(const TermiosSpy&) = delete;
  TermiosSpy& operator=(const TermiosSpy&) = delete;

  [[nodiscard]] std::optional<termios> lastSet() const;
};

}  // namespace kqt::test
