#pragma once

#include "protocol/bytes.h"

namespace kqt::sim {

// What a receiver set to `receiverBaud` reads from bytes sent back to back at `senderBaud`, both
// with 8N1 characters (a pseudo-terminal carries nothing else). The receiver waits for a falling
// edge, takes it as a start bit, samples the start, eight data bits and the stop bit in the middle
// of its own bit times, and looks for the next edge from its stop-bit sample on. A stop bit found
// low is a framing error; the byte is delivered all the same, as a line without parity checking
// does. The same rate on both sides gives the bytes back unchanged.
[[nodiscard]] Bytes receivedAtRate(const Bytes& sent, long senderBaud, long receiverBaud);

// The rate the terminal side of a pseudo-terminal is set to now, as the program that opened it
// last set it; 0 when it cannot be read.
[[nodiscard]] long terminalRate(int fd) noexcept;

// Sets the terminal side's rate, any number of bits per second; false when it cannot.
bool setTerminalRate(int fd, long baud) noexcept;

}  // namespace kqt::sim
