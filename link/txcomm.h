#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "link/openfailure.h"
#include "link/seriallink.h"
#include "link/writewait.h"

namespace kqt {

// The device a port name stands for. On Windows: "\\.\" followed by the name as typed. On Linux:
// an absolute path is taken as it is, COMn (n >= 1, any case) is /dev/ttyS(n-1) as Wine maps it,
// any other name lies under /dev ("ttyUSB0", "pts/3"). "" for an empty name.
[[nodiscard]] std::string devicePathForPort(const std::string& portName);

// "Unable to read from port. (errno 5: Input/output error)": the message, then errno and the
// system's text for it; on Windows "(Win32 error 5: Access is denied.)" with GetLastError's code.
[[nodiscard]] std::string systemErrorText(const std::string& message, int errorNumber);

}  // namespace kqt

// TXComm, the console's serial component: the platform's link, PosixTXComm or Win32TXComm.
#if defined(_WIN32)
#include "link/txcomm_win32.h"

namespace kqt {
using TXComm = Win32TXComm;
}  // namespace kqt
#else
#include "link/txcomm_posix.h"

namespace kqt {
using TXComm = PosixTXComm;
}  // namespace kqt
#endif
