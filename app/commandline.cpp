/*
 * Recognises the information options and builds the usage text with the standard library alone,
 * leaving printing and exiting to main.
 */
#include "app/commandline.h"

#include <cstring>
#include <sstream>

namespace kqt {

// Matches whole arguments, left to right, without knowing which options take a value: "-platform
// --help" yields Help, and "--version -h" yields Version. With argc 0 or 1 the loop never runs and
// the result is None.
InfoRequest findInfoRequest(int argc, const char* const* argv) noexcept {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return InfoRequest::Help;
    if (std::strcmp(argv[i], "--version") == 0) return InfoRequest::Version;
  }
  return InfoRequest::None;
}

// The port-name paragraph is chosen at compile time, so each build describes only its own
// platform's names. The text ends in a newline, so main adds none.
std::string consoleUsageText(const std::string& program) {
  std::ostringstream text;
  text << "Usage: " << program << " [-platform NAME] [Qt options]\n"
       << "Test console for KQT5706 remote terminal units: a window that reads the unit's 24 status\n"
       << "registers over a serial port (Modbus RTU), shows them and switches its four relays.\n"
       << "Every run starts from the window's design values (port COM1, 9600, 8N1, slave address 1).\n"
       << "\n"
       << "  -h, --help         this text\n"
       << "  --version          the version, then exit\n"
       << "  -platform NAME     the window system (xcb, wayland, offscreen, ...); Qt's other options\n"
       << "                     (-style, -reverse, ...) work as in every Qt program\n"
       << "\n"
#ifdef _WIN32
       << "Port names: COM1, COM10, ... as Windows names them.\n"
#else
       << "Port names: /dev/ttyUSB0 or ttyUSB0, COM1 for /dev/ttyS0, any path such as a simulated\n"
       << "unit's link (kqt5706-sim).\n"
#endif
       << "Exit status: 0 once the window is closed.\n";
  return text.str();
}

}  // namespace kqt
