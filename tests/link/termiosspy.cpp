/*
 * Stands in for tcsetattr and tcgetattr in the whole test program: each passes the call on to the
 * next definition the dynamic linker finds, and while a spy lives it also records or restores the
 * format bits per descriptor. The record is kept in globals that both functions and TermiosSpy
 * share, so two spies at once would clear each other's.
 */
#include "tests/link/termiosspy.h"

#include <dlfcn.h>

#include <map>

namespace kqt::test {
namespace {

constexpr tcflag_t kFormatBits = CSIZE | PARENB | PARODD | CMSPAR;

bool armed = false;
std::optional<termios> lastSetTermios;
std::map<int, tcflag_t> formatByFd;

}  // namespace

TermiosSpy::TermiosSpy() {
  armed = true;
  lastSetTermios.reset();
  formatByFd.clear();
}

TermiosSpy::~TermiosSpy() {
  armed = false;
  formatByFd.clear();
}

std::optional<termios> TermiosSpy::lastSet() const { return lastSetTermios; }

}  // namespace kqt::test

extern "C" int tcsetattr(int fd, int optionalActions, const struct termios* settings) noexcept {
  using Real = int (*)(int, int, const struct termios*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
  using namespace kqt::test;
  if (armed && settings != nullptr) {
    lastSetTermios = *settings;
    formatByFd[fd] = settings->c_cflag & kFormatBits;
  }
  return real(fd, optionalActions, settings);
}

extern "C" int tcgetattr(int fd, struct termios* settings) noexcept {
  using Real = int (*)(int, struct termios*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcgetattr"));
  using namespace kqt::test;
  const int result = real(fd, settings);
  if (result == 0 && armed) {
    const auto kept = formatByFd.find(fd);
    // The size and parity bits alone come from the record; the other flags stay as the terminal
    // reported them.
    if (kept != formatByFd.end()) settings->c_cflag = (settings->c_cflag & ~kFormatBits) | kept->second;
  }
  return result;
}
