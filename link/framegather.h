#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/bytes.h"

namespace kqt {

// How many bytes the RTU answer that starts at `frame` takes, address and check included, as far
// as its first `size` bytes tell: 0 while too few have come to tell (a function 03 answer needs
// its byte count), nullopt for a function whose answer length nothing in it gives (the working
// mode's frame, noise). A network link gathers answers by this, not by a pause on the line.
[[nodiscard]] std::optional<std::size_t> rtuAnswerSize(const std::uint8_t* frame, std::size_t size) noexcept;

// What the front of the bytes gathered on a network link is.
enum class FrontKind {
  Whole,       // one whole frame, `size` bytes, with its check
  Incomplete,  // the start of a frame whose length is known or not yet told: wait for the rest
  Unframed,    // bytes no frame length can be read from, or a frame whose check fails: taken
               // as they are, all of them, as a serial line's pause would take them
};

struct Front {
  FrontKind kind = FrontKind::Incomplete;
  std::size_t size = 0;  // Whole: the frame's bytes
};

// Judges the front of `gathered`: the first whole frame, a frame still coming, or bytes that
// are no frame.
[[nodiscard]] Front judgeFront(const Bytes& gathered) noexcept;

// The same for Modbus TCP: a frame is whole by its MBAP header's length field. A protocol id
// other than 0, a length of 0 or one that would make the frame longer than 260 bytes is no
// frame: a broken or hostile peer's bytes are taken as they are instead of waited for.
[[nodiscard]] Front judgeMbapFront(const Bytes& gathered) noexcept;

}  // namespace kqt
