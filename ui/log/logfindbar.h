#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace kqt {

class LogPane;

// The find bar along the bottom of the log: the text to find, next and previous, match case,
// and a word when nothing is found. Enter finds the next, Shift+Enter the previous, Esc closes.
class LogFindBar : public QWidget {
  Q_OBJECT

 public:
  explicit LogFindBar(LogPane* pane);

  void open();
  void findNext();
  void findPrevious();

  QLineEdit* text;
  QToolButton* previousButton;
  QToolButton* nextButton;
  QCheckBox* matchCase;
  QLabel* status;
  QToolButton* closeButton;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void run(bool backwards);

  LogPane* pane_;
};

}  // namespace kqt
