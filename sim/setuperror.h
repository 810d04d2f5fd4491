#pragma once

#include <stdexcept>

namespace kqt::sim {

// Setting up what the simulator serves on (a pseudo-terminal, a link, a socket, the control
// pipe) failed; the message says what and why.
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kqt::sim
