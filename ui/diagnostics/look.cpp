/*
 * Turns diagnostics values into what the windows show: colours, clock texts, the status panel and
 * the recording line. The functions hold no state and read the model or recorder afresh on each
 * call. The status panel takes its colour from the unit state's colour and its times from the
 * clock text, so these stay alike wherever they are used.
 */
#include "ui/diagnostics/look.h"

#include <QDateTime>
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
  // A value that no case names ends up white.
  return Qt::white;
}

QColor unitStateColor(UnitState state) {
  switch (state) {
    case UnitState::Online: return {150, 220, 150};
    case UnitState::NoAnswer: return {240, 120, 120};
    case UnitState::PortClosed:
    case UnitState::PortLent: return {200, 200, 200};
    case UnitState::OnlineSlow:
    case UnitState::Waiting: return {245, 225, 140};
  }
  return Qt::white;
}

QString clockText(const std::optional<WallTime>& time) {
  if (!time) return QStringLiteral("—");
  // Qt counts whole milliseconds since the epoch, so the clock's own tick is converted first.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz"));
}

StatusPanelLook statusPanelLook(const DiagnosticsModel& model) {
  const UnitState state = model.unitState();
  const QColor color = unitStateColor(state);
  switch (state) {
    case UnitState::PortClosed:
    // The empty look has no text and an invalid QColor, so check the colour before painting with
    // it.
    case UnitState::PortLent: return {};
    case UnitState::Waiting:
      // Right after an opening nothing was asked yet: the unit owes no answer.
      if (!model.readPending()) return {};
      return {QString::fromUtf8(unitStateText(state)), color, QStringLiteral("已发出读取请求，等待设备应答")};
    case UnitState::Online:
      return {QString::fromUtf8(unitStateText(state)), color,
              QStringLiteral("最后有效应答 %1").arg(clockText(model.lastGoodAnswer()))};
    case UnitState::OnlineSlow:
      return {QStringLiteral("在线（慢）"), color,
              QStringLiteral("应答慢于轮询：连续 %1 次应答到达时上一次读取尚在等待").arg(model.untimedAnswersInRow())};
    case UnitState::NoAnswer: {
      // Read once, so the panel text and the tooltip give the same count: a run of 3 shows "×3" in
      // the one and 3 reads in the other.
      const long run = model.noAnswersInRow();
      const QString last = model.lastGoodAnswer()
                               ? QStringLiteral("最后有效应答 %1").arg(clockText(model.lastGoodAnswer()))
                               : QStringLiteral("打开串口后尚无有效应答");
      return {
          QStringLiteral("无应答 ×%1").arg(run), color,
          QStringLiteral("自 %1 起连续 %2 次读取无应答\n%3").arg(clockText(model.noAnswerSince())).arg(run).arg(last)};
    }
  }
  return {};
}

RecordingLook recordingLook(const CsvRecorder& recorder) {
  // The recorder holds the path as bytes in the file system's encoding; decodeName makes it
  // displayable.
  const QString path = QFile::decodeName(recorder.path().c_str());
  if (recorder.recording()) {
    return {QStringLiteral("正在记录：%1（%2 行）").arg(path).arg(recorder.rows()), QStringLiteral("停止记录")};
  }
  const QString start = QStringLiteral("开始记录…");
  // Tested before the path, because a failed recording can have a path too and would otherwise be
  // reported as normally finished.
  if (!recorder.error().empty()) {
    // Chinese first, the system's own words on the next line, as for a port that did not open.
    return {QStringLiteral("记录已停止：%1（%2）\n%3")
                .arg(QString::fromStdString(recordingFailureText(recorder.errorNumber())), path,
                     QString::fromStdString(recorder.error())),
            start};
  }
  if (!recorder.path().empty()) return {QStringLiteral("已记录 %1 行：%2").arg(recorder.rows()).arg(path), start};
  return {QString(), start};
}

}  // namespace kqt::diag
