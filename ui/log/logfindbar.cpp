/*
 * Lays out a row of search controls inside a log pane and passes each search to the pane's find,
 * showing a word when it fails. The buttons and the keys caught in the text field both end in run,
 * which reads the text and the case setting afresh each time. Closing hides the bar and returns
 * the focus to the pane.
 */
#include "ui/log/logfindbar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "ui/log/logpane.h"

namespace kqt {

LogFindBar::LogFindBar(LogPane* pane) : QWidget(pane), pane_(pane) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(4);
  auto* caption = new QLabel(QStringLiteral("查找："), this);
  text = new QLineEdit(this);
  text->setClearButtonEnabled(true);
  previousButton = new QToolButton(this);
  previousButton->setText(QStringLiteral("上一个"));
  nextButton = new QToolButton(this);
  nextButton->setText(QStringLiteral("下一个"));
  matchCase = new QCheckBox(QStringLiteral("区分大小写"), this);
  status = new QLabel(this);
  closeButton = new QToolButton(this);
  closeButton->setText(QStringLiteral("×"));
  closeButton->setAutoRaise(true);
  row->addWidget(caption);
  row->addWidget(text, 1);
  row->addWidget(previousButton);
  row->addWidget(nextButton);
  row->addWidget(matchCase);
  row->addWidget(status);
  row->addWidget(closeButton);

  // The field holds the focus while the operator types, so its keys are caught here before it
  // handles them.
  text->installEventFilter(this);
  connect(nextButton, &QToolButton::clicked, this, &LogFindBar::findNext);
  connect(previousButton, &QToolButton::clicked, this, &LogFindBar::findPrevious);
  // The failure word belongs to the text last searched for, so editing that text clears it.
  connect(text, &QLineEdit::textChanged, status, &QLabel::clear);
  connect(closeButton, &QToolButton::clicked, this, [this] {
    hide();
    pane_->setFocus();
  });
}

void LogFindBar::open() {
  show();
  text->setFocus();
  // With the old text selected, typing replaces it, while Enter searches for it again.
  text->selectAll();
}

void LogFindBar::findNext() { run(false); }
void LogFindBar::findPrevious() { run(true); }

void LogFindBar::run(bool backwards) {
  // An empty field starts no search and leaves the status as it stands.
  if (text->text().isEmpty()) return;
  const bool found = pane_->find(text->text(), backwards, matchCase->isChecked());
  status->setText(found ? QString() : QStringLiteral("未找到"));
}

bool LogFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != text || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // Shift turns F3 backwards as well as Enter.
  const bool shift = (key->modifiers() & Qt::ShiftModifier) != 0;
  switch (key->key()) {
    case Qt::Key_Escape:
      hide();
      pane_->setFocus();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F3: run(shift); return true;
    // Returning false lets the field edit with the key as usual.
    default: return false;
  }
}

}  // namespace kqt
