/*
 * Keeps the remembered fields and the report counters in an INI file that each method opens
 * afresh, so the object itself holds only the path. load() and save() must use the same keys.
 * nextSequence() is const and yet changes the file, using up a number on each call.
 */
#include "ui/loopcheck/loopchecksettings.h"

#include <QSettings>
#include <QStandardPaths>

#include "tools/loopcheck/report.h"

namespace kqt::loop {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QVariant& value) { return value.toString().toStdString(); }

}  // namespace

QString LoopCheckSettings::defaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/loopcheck.ini");
}

void LoopCheckSettings::load(ReportHeader& header) const {
  const QSettings file(path_, QSettings::IniFormat);
  // The header's present text serves as the default, so a key that the file lacks changes nothing.
  header.engineer = s(file.value(QStringLiteral("technician/name"), q(header.engineer)));
  ReferenceStandard& ref = header.reference;
  ref.model = s(file.value(QStringLiteral("reference/model"), q(ref.model)));
  ref.serialNumber = s(file.value(QStringLiteral("reference/serial"), q(ref.serialNumber)));
  ref.certificate = s(file.value(QStringLiteral("reference/certificate"), q(ref.certificate)));
  ref.uncertainty = s(file.value(QStringLiteral("reference/uncertainty"), q(ref.uncertainty)));
  // A stored date that does not parse leaves the header's due date as it was.
  if (const auto due = parseLocalDate(s(file.value(QStringLiteral("reference/due"))))) ref.calibrationDue = due;
}

void LoopCheckSettings::save(const ReportHeader& header) const {
  QSettings file(path_, QSettings::IniFormat);
  file.setValue(QStringLiteral("technician/name"), q(header.engineer));
  const ReferenceStandard& ref = header.reference;
  file.setValue(QStringLiteral("reference/model"), q(ref.model));
  file.setValue(QStringLiteral("reference/serial"), q(ref.serialNumber));
  file.setValue(QStringLiteral("reference/certificate"), q(ref.certificate));
  file.setValue(QStringLiteral("reference/uncertainty"), q(ref.uncertainty));
  file.setValue(QStringLiteral("reference/due"), ref.calibrationDue ? q(localDate(*ref.calibrationDue)) : QString());
}

int LoopCheckSettings::nextSequence(const std::string& reportNumberStem) const {
  QSettings file(path_, QSettings::IniFormat);
  // Keys may not hold '/' or '\\' in QSettings; the stem is made of letters, digits, '-' and '_'.
  const QString key = QStringLiteral("reports/") + q(reportNumberStem);
  // A stem not counted yet reads as 0, so its first number is 1; a stored 4 gives 5.
  const int next = file.value(key, 0).toInt() + 1;
  file.setValue(key, next);
  // Writes the count out now instead of leaving the moment to QSettings.
  file.sync();
  return next;
}

}  // namespace kqt::loop
