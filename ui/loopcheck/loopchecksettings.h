#pragma once

#include <QString>

#include "tools/loopcheck/loopcheck.h"

namespace kqt::loop {

// What the loop check remembers between checks, in a file of its own (the console's main window
// reads no stored settings): the technician's name and the reference standard's fields, and how
// many reports each unit has had on each day, for the report number.
class LoopCheckSettings {
 public:
  // loopcheck.ini in the user's configuration folder for this program.
  [[nodiscard]] static QString defaultPath();

  explicit LoopCheckSettings(QString path) : path_(std::move(path)) {}

  [[nodiscard]] const QString& path() const noexcept { return path_; }
  // The remembered fields into `header` (the others are left as they are).
  void load(ReportHeader& header) const;
  void save(const ReportHeader& header) const;
  // The next report's sequence number for that unit on that day: 1, 2, … (counted in the file).
  [[nodiscard]] int nextSequence(const std::string& reportNumberStem) const;

 private:
  QString path_;
};

}  // namespace kqt::loop
