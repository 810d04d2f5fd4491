#pragma once

#include <QObject>

#include <csignal>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace kqt {

// Hands termination signals to the event loop: the handler only writes the signal's number into
// one end of a socket pair (about all a handler may safely do), and a notifier on the other end
// reports it as `received` on the thread that made this object. One instance at a time; the
// signals get their default actions back when it is destroyed.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(std::initializer_list<int> caught = {SIGTERM, SIGINT, SIGHUP},
                              QObject* parent = nullptr);
  ~TerminationSignals() override;

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 signals:
  void received(int signalNumber);

 private:
  void readPending();

  std::vector<int> caught_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kqt
