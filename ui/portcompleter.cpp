#include "ui/portcompleter.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

#include "ui/qtext.h"

namespace kqt {
namespace {

// The entry's name is what the completer matches and what it puts into the edit.
constexpr int kNameRole = Qt::UserRole + 1;

}  // namespace

PortCompleter::PortCompleter(QLineEdit* edit, PortSource source)
    : QObject(edit), edit_(edit), source_(std::move(source)), model_(new QStandardItemModel(this)) {
  completer_ = new QCompleter(model_, this);
  completer_->setCompletionRole(kNameRole);
  completer_->setCompletionMode(QCompleter::PopupCompletion);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  completer_->setFilterMode(Qt::MatchContains);
  edit_->setCompleter(completer_);
  edit_->installEventFilter(this);
  // The edit emits this before it updates the pop-up, so a list about to open is fresh.
  connect(edit_, &QLineEdit::textEdited, this, &PortCompleter::onTextEdited);
}

void PortCompleter::refresh() {
  const std::vector<PortInfo> ports = source_ ? source_() : availablePorts();
  model_->clear();
  for (const PortInfo& port : ports) {
    auto* item = new QStandardItem(toQString(portEntryText(port)));
    item->setData(toQString(port.name), kNameRole);
    item->setEditable(false);
    model_->appendRow(item);
  }
  // The edit is narrow; the pop-up takes the width its entries need.
  QAbstractItemView* popup = completer_->popup();
  const QFontMetrics metrics(popup->font());
  int widest = 0;
  for (int row = 0; row < model_->rowCount(); ++row) {
    widest = std::max(widest, metrics.horizontalAdvance(model_->item(row)->text()));
  }
  const int chrome = 2 * popup->frameWidth() + popup->verticalScrollBar()->sizeHint().width() + 16;
  popup->setMinimumWidth(std::max(edit_->width(), widest + chrome));
}

bool PortCompleter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
      !completer_->popup()->isVisible()) {
    refresh();
    // Down shows every port, whatever the edit holds now.
    completer_->setCompletionPrefix(QString());
    completer_->complete();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void PortCompleter::onTextEdited() {
  if (!completer_->popup()->isVisible()) refresh();
}

}  // namespace kqt
