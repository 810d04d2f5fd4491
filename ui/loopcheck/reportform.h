#pragma once

#include <QLineEdit>
#include <QTabWidget>

#include "tools/loopcheck/loopcheck.h"

namespace kqt::loop {

// The certificate's fields beyond the unit and the technician: the site and who signs, and the
// reference standard the currents were set with.
class ReportForm : public QTabWidget {
  Q_OBJECT

 public:
  explicit ReportForm(QWidget* parent);

  // The fields into `header`; false with the reason when the due date is no date.
  [[nodiscard]] bool read(ReportHeader& header, QString& why) const;
  void fill(const ReportHeader& header);

  QLineEdit* siteEdit;
  QLineEdit* procedureEdit;
  QLineEdit* reviewerEdit;
  QLineEdit* customerEdit;
  QLineEdit* temperatureEdit;
  QLineEdit* humidityEdit;
  QLineEdit* referenceModelEdit;
  QLineEdit* referenceSerialEdit;
  QLineEdit* certificateEdit;
  QLineEdit* dueEdit;  // "校准有效期", YYYY-MM-DD
  QLineEdit* uncertaintyEdit;
};

}  // namespace kqt::loop
