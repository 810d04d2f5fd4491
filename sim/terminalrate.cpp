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

namespace {

// The rate's own code where it has one, else BOTHER (any rate, given in c_ospeed).
tcflag_t rateCode(long baud) noexcept {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return BOTHER;
  }
}

}  // namespace

bool setTerminalRate(int fd, long baud) noexcept {
  struct termios2 line {};
  if (::ioctl(fd, TCGETS2, &line) != 0) return false;
  // A rate with a code of its own is set by that code: a console that knows only the classic
  // terminal calls (Wine's serial driver among them) refuses a line whose rate it cannot name.
  // The input speed follows the output speed.
  const tcflag_t code = rateCode(baud);
  line.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  line.c_cflag |= code;
  if (code == BOTHER) line.c_cflag |= BOTHER << IBSHIFT;
  line.c_ispeed = static_cast<speed_t>(baud);
  line.c_ospeed = static_cast<speed_t>(baud);
  return ::ioctl(fd, TCSETS2, &line) == 0;
}

}  // namespace kqt::sim
