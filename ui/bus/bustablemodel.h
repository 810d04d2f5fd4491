#pragma once

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/bus/busengine.h"

namespace kqt {

// The overview's rows, read from the engine's units as the view paints them. Only the cells of
// units that changed are announced, and the ages on their own, so a row that did not change
// costs nothing and no column is measured again: the widths are set once, for the widest text
// each column can hold.
class BusTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kAddressColumn,
    kStateColumn,
    kAgeColumn,
    kResponseColumn,
    kFirstAiColumn,
    kFirstDiColumn = kFirstAiColumn + 8,
    kFirstDoColumn = kFirstDiColumn + 4,
    kReadsColumn = kFirstDoColumn + 4,
    kAnswersColumn,
    kNoAnswersColumn,
    kCrcColumn,
    kExceptionColumn,
    kLateColumn,
    kViewColumn,
    kColumnCount
  };

  BusTableModel(const BusEngine& engine, std::function<std::chrono::milliseconds()> now, QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The engine's units anew, one row each.
  void rebuild();
  // These rows' cells, the ages excepted.
  void rowsChanged(const std::vector<std::size_t>& rows);
  // The age column of every row.
  void agesChanged();
  // Rows after the overview ended: "已停止", the values greyed.
  void setStopped(bool stopped);
  [[nodiscard]] bool stopped() const noexcept { return stopped_; }

  // The width column `column` needs for the widest text it can show, in `metrics`.
  [[nodiscard]] static int columnWidth(int column, const QFontMetrics& metrics);

 private:
  [[nodiscard]] QString text(const BusUnit& unit, int column) const;
  [[nodiscard]] QVariant background(const BusUnit& unit, int column) const;
  [[nodiscard]] QString toolTip(const BusUnit& unit, int column) const;
  [[nodiscard]] bool stale(const BusUnit& unit) const noexcept;

  const BusEngine& engine_;
  std::function<std::chrono::milliseconds()> now_;
  int rows_ = 0;
  bool stopped_ = false;
};

// A current as the overview shows it: three decimals (more where the band needs them), -0 as 0,
// and beyond ±1e6 mA "≥1e6" or "≤-1e6", so no value widens its column.
[[nodiscard]] std::string busCurrentText(float milliamperes);

// A DI or DO byte in hex, as the console's channel list shows it: "01".
[[nodiscard]] std::string busByteText(std::uint8_t value);

// What the response-time column measures, for its header's tooltip.
[[nodiscard]] QString busResponseTimeMeaning();

// The unit's answers over its reads: response times, timeouts, late answers.
[[nodiscard]] std::string busUnitSummary(const BusUnit& unit);

}  // namespace kqt
