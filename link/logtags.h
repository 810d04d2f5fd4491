#pragma once

namespace kqt {

// The operation log's line tags between the time stamp and the frame's hex text: every window
// and tool that logs traffic writes them alike, so a log reads the same whoever wrote it.
inline constexpr const char* kSendTag = " 发送：";
inline constexpr const char* kReceiveTag = " 接收：";

}  // namespace kqt
