// The kernel's termios2 clashes with the C library's <termios.h>, so it lives alone here.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "tests/link/ptypair.h"

namespace kqt::test {

unsigned long lineSpeed(int fd) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

}  // namespace kqt::test
