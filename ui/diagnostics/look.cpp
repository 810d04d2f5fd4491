/*
 * Turns a loop band into a colour and a recorder's state into the status line and button text. The
 * recorder is asked in a fixed order: still recording, then stopped by an error, then finished.
 */
#include "ui/diagnostics/look.h"

#include <QFile>

namespace kqt::diag {

QColor loopBandColor(LoopBand band) {
  switch (band) {
    case LoopBand::Normal: return {215, 240, 215};
    case LoopBand::UnderRange:
    case LoopBand::OverRange: return {250, 235, 170};
    case LoopBand::LowFault:
    case LoopBand::HighFault: return {245, 170, 170};
    case LoopBand::Invalid: return {210, 210, 210};
  }
  return Qt::white;
}

RecordingLook recordingLook(const CsvRecorder& recorder) {
  const QString path = QFile::decodeName(recorder.path().c_str());
  if (recorder.recording()) {
    return {QStringLiteral("正在记录：%1（%2 行）").arg(path).arg(recorder.rows()), QStringLiteral("停止记录")};
  }
  const QString start = QStringLiteral("开始记录…");
  if (!recorder.error().empty()) {
    return {QStringLiteral("记录已停止：%1（%2）").arg(QString::fromStdString(recorder.error()), path), start};
  }
  // A path left without an error means an ended recording, so the row count still shows.
  if (!recorder.path().empty()) return {QStringLiteral("已记录 %1 行：%2").arg(recorder.rows()).arg(path), start};
  return {QString(), start};
}

}  // namespace kqt::diag
