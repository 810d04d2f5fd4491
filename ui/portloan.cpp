/*
 * Passes the console's one serial port between the console and its tools. PortLending keeps the
 * lent and held states and greys the matching controls, while PortLoan drives one tool's side
 * through ask(), an optional timed wait, the borrower's start and giveBack(). The two meet only
 * through ToolHost, whose console turns portHolder(), lendPort() and returnPort() into calls on
 * PortLending.
 */
#include "ui/portloan.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <utility>

namespace kqt {
namespace {

std::chrono::milliseconds steadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void setEnabled(const std::vector<QWidget*>& widgets, bool enabled) {
  for (QWidget* widget : widgets) widget->setEnabled(enabled);
}

}  // namespace

std::string portLentText(const std::string& tool) { return tool + "中…"; }

std::string portHeldText(const std::string& holder) { return holder + "进行中，端口被占用"; }

PortLending::PortLending(std::vector<QWidget*> greyedWhileLent, std::vector<QWidget*> greyedWhileHeld)
    : greyedWhileLent_(std::move(greyedWhileLent)), greyedWhileHeld_(std::move(greyedWhileHeld)) {}

bool PortLending::lend(const std::string& tool) {
  if (lent_ || held_) return false;
  lent_ = true;
  lentTo_ = tool;
  setEnabled(greyedWhileLent_, false);
  return true;
}

// A second call does nothing, so controls are enabled only to end a real loan.
void PortLending::giveBack() {
  if (!lent_) return;
  lent_ = false;
  lentTo_.clear();
  setEnabled(greyedWhileLent_, true);
}

void PortLending::hold(const std::string& tool, bool held) {
  held_ = held;
  heldBy_ = held ? tool : std::string();
  setEnabled(greyedWhileHeld_, !held);
}

// With neither flag set this returns lentTo_, which is empty before the first loan and cleared
// after each one.
const std::string& PortLending::holder() const noexcept { return held_ ? heldBy_ : lentTo_; }

std::string PortLending::refusal() const { return held_ ? portHeldText(heldBy_) : std::string(); }

PortLoan::PortLoan(ToolHost& host, std::string tool, QWidget& window, QLabel* message, QPushButton* startButton,
                   QPushButton* stopButton, Borrower borrower)
    : host_(host),
      tool_(std::move(tool)),
      window_(window),
      message_(message),
      startButton_(startButton),
      stopButton_(stopButton),
      borrower_(std::move(borrower)),
      now_(steadyNow),
      retry_(new QTimer(this)) {
  retry_->setInterval(kRetryInterval);
  retry_->setSingleShot(true);
  connect(retry_, &QTimer::timeout, this, &PortLoan::ask);
  window_.installEventFilter(this);
}

PortLoan::~PortLoan() {
  retry_->stop();
  window_.removeEventFilter(this);
  // The argument is evaluated first, so the tool has ended its work before the console gets the
  // port back.
  if (held_) giveBack(borrower_.abandon());
}

void PortLoan::ask() {
  if (held_) return;
  if (const std::string holder = host_.portHolder(); !holder.empty()) {
    retry_->stop();
    message_->setText(QString::fromStdString(holder));
    borrower_.showIdle();
    return;
  }
  // A port lent to another tool also ends up here, since refusal() reports only a hold; the tool
  // then asks every 100 ms until the port returns.
  if (!host_.lendPort(tool_)) {
    // The console is inside one of its own handlers; it is free again within its pause.
    message_->setText(QStringLiteral("等待控制台空闲…"));
    startButton_->setEnabled(false);
    stopButton_->setEnabled(true);
    retry_->start();
    return;
  }
  // Set before start(), so that a borrower failing at once can already call giveBack().
  held_ = true;
  message_->clear();
  borrower_.start();
}

bool PortLoan::cancelWait() {
  // The single-shot timer runs only during a wait, so it doubles as the waiting flag.
  if (!retry_->isActive()) return false;
  retry_->stop();
  message_->clear();
  borrower_.showIdle();
  return true;
}

void PortLoan::giveBack(const std::string& statusText) {
  if (!held_) return;
  held_ = false;
  host_.returnPort(statusText);
}

bool PortLoan::eventFilter(QObject* watched, QEvent* event) {
  // Runs on each close, loan or not; the event is then passed on, so the window still receives it.
  if (watched == &window_ && event->type() == QEvent::Close) borrower_.stop();
  return QObject::eventFilter(watched, event);
}

}  // namespace kqt
