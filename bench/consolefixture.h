#pragma once

#include <QCoreApplication>

#include <memory>
#include <utility>
#include <vector>

#include "bench/benchsupport.h"
#include "ui/rtutest.h"

namespace kqt::bench {

// The console's window over a link that answers every read with the next of `answers`, with
// instant pauses and no pump; its timers stopped, so a benchmark drives each tick itself. Shown,
// so that the log wraps at the width the window gives it; `settlePasses` rounds of the event
// loop let its first painting finish.
struct Console {
  explicit Console(std::vector<Bytes> answers, int settlePasses = 1) : link(std::move(answers)) {
    window = std::make_unique<TfrmRTUTest>(link, clock, pump);
    window->Timer1->stop();
    window->Timer2->stop();
    window->show();
    for (int i = 0; i < settlePasses; ++i) QCoreApplication::processEvents();
  }
  InstantClock clock;
  NoPump pump;
  AnsweringLink link;
  std::unique_ptr<TfrmRTUTest> window;
};

}  // namespace kqt::bench
