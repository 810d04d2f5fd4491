/*
 * Builds a two-tab form of line edits and carries their text to and from a ReportHeader. The
 * constructor makes the edits and lays them out in pages; read() copies their trimmed text into a
 * header and fill() writes a header back into them. The due date is the one field that is parsed,
 * and a blank edit and a header without a date stand for each other in both directions.
 */
#include "ui/loopcheck/reportform.h"

#include <QGridLayout>
#include <QLabel>

#include "tools/loopcheck/report.h"

namespace kqt::loop {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
// Trimming makes a field of blanks count as empty, which read() relies on to tell a missing due
// date from a wrong one.
std::string s(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

// A page of label and field pairs, two pairs a row.
QWidget* page(QWidget* parent, const std::vector<std::pair<QString, QLineEdit*>>& fields) {
  auto* widget = new QWidget(parent);
  auto* grid = new QGridLayout(widget);
  grid->setContentsMargins(6, 4, 6, 4);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Field 4 lands in row 2 with its label in column 0 and its edit in column 1; field 5 shares
    // that row in columns 2 and 3.
    const int row = static_cast<int>(i / 2);
    const int column = static_cast<int>(i % 2) * 2;
    grid->addWidget(new QLabel(fields[i].first, widget), row, column);
    grid->addWidget(fields[i].second, row, column + 1);
  }
  return widget;
}

}  // namespace

ReportForm::ReportForm(QWidget* parent) : QTabWidget(parent) {
  // The edits must exist before the addTab calls below, since the page lists copy their pointers.
  const auto edit = [this] { return new QLineEdit(this); };
  siteEdit = edit();
  procedureEdit = edit();
  reviewerEdit = edit();
  customerEdit = edit();
  temperatureEdit = edit();
  humidityEdit = edit();
  referenceModelEdit = edit();
  referenceSerialEdit = edit();
  certificateEdit = edit();
  dueEdit = edit();
  uncertaintyEdit = edit();
  temperatureEdit->setPlaceholderText(QStringLiteral("例如 23.5 °C"));
  humidityEdit->setPlaceholderText(QStringLiteral("例如 45 %RH"));
  dueEdit->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
  uncertaintyEdit->setPlaceholderText(QStringLiteral("按其证书，例如 ±0.01 %读数 + 1 µA"));
  addTab(page(this, {{QStringLiteral("现场"), siteEdit},
                     {QStringLiteral("测试规程"), procedureEdit},
                     {QStringLiteral("审核人"), reviewerEdit},
                     {QStringLiteral("用户代表"), customerEdit},
                     {QStringLiteral("环境温度"), temperatureEdit},
                     {QStringLiteral("相对湿度"), humidityEdit}}),
         QStringLiteral("现场与签字"));
  addTab(page(this, {{QStringLiteral("标准器型号"), referenceModelEdit},
                     {QStringLiteral("标准器序列号"), referenceSerialEdit},
                     {QStringLiteral("证书编号"), certificateEdit},
                     {QStringLiteral("校准有效期"), dueEdit},
                     {QStringLiteral("不确定度"), uncertaintyEdit}}),
         QStringLiteral("参考标准"));
}

// The date is parsed before anything is written, so a false return leaves `header` as it was and
// sets `why`. On success `why` is untouched, and header members without a field here keep their
// values.
bool ReportForm::read(ReportHeader& header, QString& why) const {
  const std::string due = s(dueEdit);
  std::optional<WallTime> dueDate;
  if (!due.empty()) {
    dueDate = parseLocalDate(due);
    if (!dueDate) {
      why = QStringLiteral("校准有效期应为 YYYY-MM-DD 形式的日期");
      return false;
    }
  }
  header.site = s(siteEdit);
  header.procedure = s(procedureEdit);
  header.reviewer = s(reviewerEdit);
  header.customer = s(customerEdit);
  header.ambientTemperature = s(temperatureEdit);
  header.humidity = s(humidityEdit);
  header.reference.model = s(referenceModelEdit);
  header.reference.serialNumber = s(referenceSerialEdit);
  header.reference.certificate = s(certificateEdit);
  // Assigned even when empty, so clearing the edit also clears a date the header held before.
  header.reference.calibrationDue = dueDate;
  header.reference.uncertainty = s(uncertaintyEdit);
  return true;
}

void ReportForm::fill(const ReportHeader& header) {
  siteEdit->setText(q(header.site));
  procedureEdit->setText(q(header.procedure));
  reviewerEdit->setText(q(header.reviewer));
  customerEdit->setText(q(header.customer));
  temperatureEdit->setText(q(header.ambientTemperature));
  humidityEdit->setText(q(header.humidity));
  referenceModelEdit->setText(q(header.reference.model));
  referenceSerialEdit->setText(q(header.reference.serialNumber));
  certificateEdit->setText(q(header.reference.certificate));
  // Without a date the edit is emptied, which brings its placeholder back.
  dueEdit->setText(header.reference.calibrationDue ? q(localDate(*header.reference.calibrationDue)) : QString());
  uncertaintyEdit->setText(q(header.reference.uncertainty));
}

}  // namespace kqt::loop
