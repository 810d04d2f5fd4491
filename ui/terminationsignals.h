#pragma once

#include <QObject>

class QSocketNotifier;

namespace kqt {

// Hands SIGTERM, SIGINT and SIGHUP to the event loop: the handler only writes the signal's number
// into one end of a socket pair (about all a handler may safely do), and a notifier on the other
// end reports it as `received` on the thread that made this object. One instance at a time; the
// signals get their default actions back when it is destroyed. Where there are no such signals
// (Windows), it does nothing.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 signals:
  void received(int signalNumber);

 private:
  void readPending();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kqt
