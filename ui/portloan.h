#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolhost.h"

class QLabel;
class QPushButton;
class QWidget;

namespace kqt {

// The console's port status text while `tool` has the port: "查找设备中…".
[[nodiscard]] std::string portLentText(const std::string& tool);

// What a tool is told while `holder` keeps the port so that nobody may borrow it:
// "回路测试进行中，端口被占用".
[[nodiscard]] std::string portHeldText(const std::string& holder);

// The console's side of its port: who has it, and what of the console is greyed meanwhile. A
// tool borrows the port and drives it alone (the console's controls that would send are greyed);
// a tool that drives the console's own reads holds it instead (the controls that would change
// the unit or the port are greyed), and no tool may borrow it then.
class PortLending {
 public:
  // `greyedWhileLent` and `greyedWhileHeld`: the console's controls nobody may touch meanwhile.
  PortLending(std::vector<QWidget*> greyedWhileLent, std::vector<QWidget*> greyedWhileHeld);

  // Lends the port to `tool` and greys what the console must not touch; false while it is lent
  // or held already.
  bool lend(const std::string& tool);
  // The port is back: the greyed controls come back.
  void giveBack();
  // `tool` holds the port, or (false) gives it back.
  void hold(const std::string& tool, bool held);

  [[nodiscard]] bool lent() const noexcept { return lent_; }
  [[nodiscard]] bool held() const noexcept { return held_; }
  // The tool that has the port, lent or held; empty when the console has it.
  [[nodiscard]] const std::string& holder() const noexcept;
  // What a tool that asks for the port is told while it is held; empty otherwise.
  [[nodiscard]] std::string refusal() const;

 private:
  std::vector<QWidget*> greyedWhileLent_;
  std::vector<QWidget*> greyedWhileHeld_;
  std::string lentTo_;
  std::string heldBy_;
  bool lent_ = false;
  bool held_ = false;
};

// A tool's loan of the console's port: it asks the console for the port, waits while the console
// is busy (asking again every 100 ms), is refused while another tool holds it, and gives it back
// when the tool ends (its engine stopped, finished or lost the link), when the tool's window is
// closed (it stops as "停止" does) and when the window goes away (at once).
class PortLoan : public QObject {
  Q_OBJECT

 public:
  // How long the tool waits before it asks a busy console again.
  static constexpr std::chrono::milliseconds kRetryInterval{100};

  // What the tool does at each step of its loan.
  struct Borrower {
    std::function<void()> start;           // the port is the tool's: start on it
    std::function<void()> showIdle;        // no loan and no wait: the tool's fields come back
    std::function<void()> stop;            // its window is closing: stop as "停止" does
    std::function<std::string()> abandon;  // its window goes: end at once, the status text
  };

  // `tool` names the tool in the console's status ("查找设备"). The tool's `message` label says
  // that it waits or why it was refused; `startButton` and `stopButton` are greyed and offered
  // meanwhile. The host and the widgets must outlive the loan.
  PortLoan(ToolHost& host, std::string tool, QWidget& window, QLabel* message, QPushButton* startButton,
           QPushButton* stopButton, Borrower borrower);
  // A loan still held ends at once: the tool abandons its work and the port goes back.
  ~PortLoan() override;

  PortLoan(const PortLoan&) = delete;
  PortLoan& operator=(const PortLoan&) = delete;

  // A monotonic clock in milliseconds; a steady clock unless a test sets its own.
  void setTimeSource(std::function<std::chrono::milliseconds()> now) { now_ = std::move(now); }
  [[nodiscard]] std::chrono::milliseconds now() const { return now_(); }

  // Asks the console for the port: refused while another tool holds it, a wait while the
  // console is busy, else the borrower starts.
  void ask();
  // Ends a wait for the port; false when the tool was not waiting.
  bool cancelWait();
  // The tool is done with the port: back to the console, with the status text it ends with.
  void giveBack(const std::string& statusText);

  [[nodiscard]] bool waiting() const noexcept { return retry_->isActive(); }
  [[nodiscard]] bool held() const noexcept { return held_; }
  [[nodiscard]] QTimer* retryTimer() const noexcept { return retry_; }

 protected:
  // The tool's window closing: the tool stops.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ToolHost& host_;
  std::string tool_;
  QWidget& window_;
  QLabel* message_;
  QPushButton* startButton_;
  QPushButton* stopButton_;
  Borrower borrower_;
  std::function<std::chrono::milliseconds()> now_;
  QTimer* retry_;
  bool held_ = false;
};

}  // namespace kqt
