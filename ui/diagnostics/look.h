#pragma once

#include <QColor>
#include <QString>

#include "ui/diagnostics/csvrecorder.h"
#include "ui/diagnostics/namur.h"

namespace kqt::diag {

// The colour of a loop band, so that a current looks the same in every window that shows one.
[[nodiscard]] QColor loopBandColor(LoopBand band);

// What a window shows of its recording: the line under the tables and the record button's text.
struct RecordingLook {
  QString status;  // empty before the first recording
  QString button;  // "开始记录…" or "停止记录"
};
[[nodiscard]] RecordingLook recordingLook(const CsvRecorder& recorder);

}  // namespace kqt::diag
