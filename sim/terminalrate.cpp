// The kernel's termios2 clashes with the C library's <termios.h>, so it lives alone here.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "sim/uart.h"

namespace kqt::sim {

long terminalRate(int fd) noexcept {
  struct termios2 line {};
  if (::ioctl(fd, TCGETS2, &line) != 0) return 0;
  return static_cast<long>(line.c_ospeed);
}

bool setTerminalRate(int fd, long baud) noexcept {
  struct termios2 line {};
  if (::ioctl(fd, TCGETS2, &line) != 0) return false;
  line.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  line.c_ispeed = static_cast<speed_t>(baud);
  line.c_ospeed = static_cast<speed_t>(baud);
  return ::ioctl(fd, TCSETS2, &line) == 0;
}

}  // namespace kqt::sim
