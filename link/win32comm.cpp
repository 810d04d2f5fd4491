#include "link/win32comm.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "link/seriallink.h"

namespace kqt::win32 {
namespace {

// Each round takes what the driver holds; the cap keeps a flood from holding the poll.
constexpr int kMaxReadRounds = 64;
// How long a read may overrun its device time-out before it is cancelled: the device bounds it
// by itself, this only guards against a driver that does not. Reads take only what is queued.
constexpr DWORD kTransferSlackMs = 1000;
// How long closing waits for the event watcher's pending wait to end.
constexpr DWORD kWatcherStopMs = 1000;

std::wstring toWide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string toUtf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

BYTE dataBits(TDataBits bits) noexcept {
  switch (bits) {
    case TDataBits::db4: return 4;
    case TDataBits::db5: return 5;
    case TDataBits::db6: return 6;
    case TDataBits::db7: return 7;
    case TDataBits::db8: return 8;
  }
  return 8;
}

BYTE parity(TParity parity) noexcept {
  switch (parity) {
    case TParity::paNone: return NOPARITY;
    case TParity::paOdd: return ODDPARITY;
    case TParity::paEven: return EVENPARITY;
    case TParity::paMark: return MARKPARITY;
    case TParity::paSpace: return SPACEPARITY;
  }
  return NOPARITY;
}

BYTE stopBits(TStopBits stopBits) noexcept {
  switch (stopBits) {
    case TStopBits::sb1: return ONESTOPBIT;
    case TStopBits::sb1p5: return ONE5STOPBITS;
    case TStopBits::sb2: return TWOSTOPBITS;
  }
  return ONESTOPBIT;
}

using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds left until `deadline`, rounded up; 0 once it has passed.
DWORD millisecondsLeft(SteadyClock::time_point deadline) noexcept {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

HANDLE manualResetEvent() {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    const DWORD error = ::GetLastError();
    throw EDeviceError(errorText("Unable to open port.", error), static_cast<int>(error));
  }
  return event;
}

}  // namespace

std::string devicePath(const std::string& portName) {
  if (portName.empty()) return {};
  return "\\\\.\\" + portName;
}

std::string errorText(const std::string& message, unsigned long errorCode) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string systemText;
  if (length > 0 && buffer != nullptr) {
    systemText = toUtf8(buffer, length);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's texts end in a line break.
  while (!systemText.empty() && (systemText.back() == '\n' || systemText.back() == '\r' || systemText.back() == ' ')) {
    systemText.pop_back();
  }
  if (systemText.empty()) systemText = "Unknown error";
  return message + " (Win32 error " + std::to_string(errorCode) + ": " + systemText + ")";
}

DCB deviceControlBlock(const PortSettings& settings, const DeviceConfig& config, const DCB& current) {
  DCB dcb = current;
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = settings.BaudValue();
  dcb.fBinary = TRUE;  // Windows supports no other transfer
  dcb.fParity = settings.DataControl.Parity != TParity::paNone ? TRUE : FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;  // bytes with parity errors are passed on unchanged
  dcb.fNull = FALSE;       // NUL bytes are data
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = static_cast<WORD>(config.inputQueueSize / 4);
  dcb.XoffLim = static_cast<WORD>(config.inputQueueSize / 4);
  dcb.ByteSize = dataBits(settings.DataControl.DataBits);
  dcb.Parity = parity(settings.DataControl.Parity);
  dcb.StopBits = stopBits(settings.DataControl.StopBits);
  dcb.XonChar = config.xonChar;
  dcb.XoffChar = config.xoffChar;
  dcb.ErrorChar = config.errorChar;
  dcb.EofChar = config.eofChar;
  dcb.EvtChar = config.eventChar;
  return dcb;
}

CommPort::CommPort(DataArrived onData) : onData_(std::move(onData)) {}

CommPort::~CommPort() {
  close();
  for (HANDLE event : {stop_, waitDone_, ioDone_}) {
    if (event != nullptr) ::CloseHandle(event);
  }
}

void CommPort::open(const PortSettings& settings, const DeviceConfig& config) {
  if (isOpen()) {
    throw EDeviceError("Device already opened.");
  }
  const std::string path = devicePath(settings.DeviceName);
  if (path.empty()) {
    throw EDeviceError("Unable to open port. (no port name)");
  }
  const std::wstring widePath = toWide(path);
  // A NUL would cut the name short and open another device than the one typed.
  if (widePath.empty() || widePath.find(L'\0') != std::wstring::npos) {
    throw EDeviceError("Unable to open port. (invalid port name)");
  }
  if (stop_ == nullptr) stop_ = manualResetEvent();
  if (waitDone_ == nullptr) waitDone_ = manualResetEvent();
  if (ioDone_ == nullptr) ioDone_ = manualResetEvent();

  // No sharing: a port that another program holds fails with ERROR_ACCESS_DENIED.
  HANDLE handle = ::CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    throw EDeviceError(errorText("Unable to open port.", error), static_cast<int>(error));
  }
  // Settings the device refuses (a rate it cannot run, a handle that is no serial port) fail
  // the opening and let the device go again.
  const auto refuse = [handle] {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    throw EDeviceError(errorText("Unable to open port.", error), static_cast<int>(error));
  };
  if (!::SetupComm(handle, config.inputQueueSize, config.outputQueueSize)) refuse();
  DCB current{};
  current.DCBlength = sizeof(DCB);
  if (!::GetCommState(handle, &current)) refuse();
  DCB wanted = deviceControlBlock(settings, config, current);
  if (!::SetCommState(handle, &wanted)) refuse();
  COMMTIMEOUTS timeouts = config.timeouts;
  if (!::SetCommTimeouts(handle, &timeouts)) refuse();
  if (!::SetCommMask(handle, config.monitorEvents)) refuse();
  // Whatever the driver queued before belongs to nobody.
  if (!::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR)) refuse();

  handle_ = handle;
  outputQueueSize_ = config.outputQueueSize;
  readTimeouts_ = config.timeouts;
  ::ResetEvent(stop_);
  try {
    watcher_ = std::thread([this] { watchEvents(); });
  } catch (const std::system_error&) {
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    throw EDeviceError("Unable to open port. (no thread for the event watcher)");
  }
}

void CommPort::close() noexcept {
  if (!isOpen()) return;
  ::SetEvent(stop_);
  // Changing the mask ends a pending wait; cancelling it covers drivers that do not.
  ::SetCommMask(handle_, 0);
  ::CancelIoEx(handle_, &waitOverlapped_);
  if (watcher_.joinable()) watcher_.join();
  ::PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

void CommPort::watchEvents() noexcept {
  const HANDLE waits[] = {waitDone_, stop_};
  for (;;) {
    if (::WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
    waitOverlapped_ = OVERLAPPED{};
    waitOverlapped_.hEvent = waitDone_;
    ::ResetEvent(waitDone_);
    waitMask_ = 0;
    if (!::WaitCommEvent(handle_, &waitMask_, &waitOverlapped_)) {
      // Any other failure is the device's: the next read or write reports it.
      if (::GetLastError() != ERROR_IO_PENDING) return;
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // Stopping: the close cancels the wait; let it finish before the port goes.
        ::WaitForSingleObject(waitDone_, kWatcherStopMs);
        return;
      }
      DWORD unused = 0;
      if (!::GetOverlappedResult(handle_, &waitOverlapped_, &unused, FALSE)) return;
    }
    if ((waitMask_ & (EV_RXCHAR | EV_RXFLAG)) == 0) continue;
    DWORD errors = 0;
    COMSTAT status{};
    if (::ClearCommError(handle_, &errors, &status) && status.cbInQue > 0 && onData_) {
      onData_(status.cbInQue);
    }
  }
}

bool CommPort::transfer(bool writing, void* buffer, DWORD size, DWORD waitMs, DWORD& done, DWORD& error) noexcept {
  done = 0;
  error = ERROR_SUCCESS;
  OVERLAPPED overlapped{};
  overlapped.hEvent = ioDone_;
  ::ResetEvent(ioDone_);
  const BOOL finished = writing ? ::WriteFile(handle_, buffer, size, nullptr, &overlapped)
                                : ::ReadFile(handle_, buffer, size, nullptr, &overlapped);
  if (!finished) {
    error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return false;
    error = ERROR_SUCCESS;
    if (::WaitForSingleObject(ioDone_, waitMs) != WAIT_OBJECT_0) {
      ::CancelIoEx(handle_, &overlapped);
    }
  }
  if (!::GetOverlappedResult(handle_, &overlapped, &done, TRUE)) {
    error = ::GetLastError();
    // A transfer that the wait above cancelled, or that the device's own time-out ended, moved
    // what it moved; that is no failure. (Windows reports a device time-out as success with fewer
    // bytes, Wine as ERROR_TIMEOUT.)
    if (error == ERROR_OPERATION_ABORTED || error == ERROR_TIMEOUT) {
      error = ERROR_SUCCESS;
      return true;
    }
    return false;
  }
  return true;
}

void CommPort::write(const Bytes& data, std::chrono::milliseconds bound) {
  const SteadyClock::time_point deadline = SteadyClock::now() + bound;
  std::size_t sent = 0;
  while (sent < data.size()) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle_, &errors, &status)) fail(kUnableToWrite, ::GetLastError());
    const DWORD left = millisecondsLeft(deadline);
    if (left == 0) giveUpStalledLine();
    const std::size_t queued = status.cbOutQue;
    const std::size_t room = queued < outputQueueSize_ ? outputQueueSize_ - queued : 0;
    const std::size_t chunk = std::min(data.size() - sent, room);
    if (chunk == 0) {
      ::Sleep(std::min<DWORD>(10, left));  // the output queue is full: let the line drain it
      continue;
    }
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    // WriteFile does not change the bytes; the cast only meets its signature.
    void* bytes = const_cast<std::uint8_t*>(data.data() + sent);
    // On the caller's thread (the window's): waits at most until the deadline, then cancels.
    if (!transfer(true, bytes, static_cast<DWORD>(chunk), left, written, error)) fail(kUnableToWrite, error);
    sent += written;
  }
}

void CommPort::giveUpStalledLine() {
  // What the driver holds of this frame, and of any before it, is dropped rather than sent behind
  // the caller's back once the line moves again.
  ::PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
  // Every later frame would wait on the same line: let the port go, as a lost device, so the
  // operator hears of it once and opens it again when the line is back.
  close();
  throw EDeviceError(kWriteTimedOut);
}

Bytes CommPort::readAvailable() {
  Bytes received;
  for (int round = 0; round < kMaxReadRounds; ++round) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle_, &errors, &status)) fail(kUnableToRead, ::GetLastError());
    if (status.cbInQue == 0) break;
    const std::size_t before = received.size();
    received.resize(before + status.cbInQue);
    DWORD got = 0;
    DWORD error = ERROR_SUCCESS;
    // The device's read time-outs bound a read; it takes only what is queued anyway.
    const ULONGLONG waitMs = static_cast<ULONGLONG>(readTimeouts_.ReadTotalTimeoutConstant) +
                             static_cast<ULONGLONG>(readTimeouts_.ReadTotalTimeoutMultiplier) * status.cbInQue +
                             kTransferSlackMs;
    if (!transfer(false, received.data() + before, status.cbInQue,
                  static_cast<DWORD>(std::min<ULONGLONG>(waitMs, INFINITE - 1)), got, error)) {
      fail(kUnableToRead, error);
    }
    received.resize(before + got);
    if (got == 0) break;
  }
  return received;
}

void CommPort::fail(const char* message, DWORD error) {
  // A device that failed (an adapter pulled) is let go, so the failure is reported once.
  close();
  throw EDeviceError(errorText(message, error), static_cast<int>(error));
}

}  // namespace kqt::win32
