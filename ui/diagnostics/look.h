#pragma once

#include <QColor>
#include <QString>

#include <optional>

#include "tools/diagnostics/csvrecorder.h"
#include "tools/diagnostics/diagnosticsmodel.h"
#include "tools/diagnostics/namur.h"

namespace kqt::diag {

// The colour of a loop band, so that a current looks the same in every window that shows one.
[[nodiscard]] QColor loopBandColor(LoopBand band);

// The colour of the unit's state, the same in the diagnostics window and the console's status bar.
[[nodiscard]] QColor unitStateColor(UnitState state);

// A wall time as HH:mm:ss.zzz in local time; "—" for none.
[[nodiscard]] QString clockText(const std::optional<WallTime>& time);

// What the console's status bar shows of the unit's state in its first panel: empty while the
// port is closed and while nothing was asked of the unit since it opened.
struct StatusPanelLook {
  QString text;  // "在线", "在线（慢）", "等待应答", "无应答 ×3" or ""
  QColor color;
  QString toolTip;
};
[[nodiscard]] StatusPanelLook statusPanelLook(const DiagnosticsModel& model);

// What a window shows of its recording: the line under the tables and the record button's text.
struct RecordingLook {
  QString status;  // empty before the first recording
  QString button;  // "开始记录…" or "停止记录"
};
[[nodiscard]] RecordingLook recordingLook(const CsvRecorder& recorder);

}  // namespace kqt::diag
