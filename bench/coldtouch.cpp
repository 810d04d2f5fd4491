// What this machine charges a program that sleeps and wakes, as the console does between its
// ticks, for the memory it touches after waking: the same walk over a block of memory, once right
// after a sleep of the console's tick length (cold: what other programs ran meanwhile has pushed
// the block out of the caches) and once again straight after (warm). The walk follows the block's
// cache lines in a shuffled order, as code and data spread over many libraries are met, so the
// processor cannot fetch ahead.
//   kqt-coldtouch [WAKES [SLEEP_MS]]          (default 20 wakes of 200 ms per block size)
// Prints one row per block size and ends with
//   "cold-touch cold_us_1mib=… warm_us_1mib=… times=…"   (medians of the 1 MiB block)
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kLine = 64;

double threadCpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// A block whose cache lines form one ring in a shuffled order: each line holds the index of the
// next, so every step waits for the line before it.
class Ring {
 public:
  explicit Ring(std::size_t bytes) : lines_(bytes / kLine), slots_(lines_ * (kLine / sizeof(std::size_t))) {
    std::vector<std::size_t> order(lines_);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin() + 1, order.end(), std::mt19937_64(5706));
    for (std::size_t i = 0; i < lines_; ++i) slots_[slot(order[i])] = order[(i + 1) % lines_];
  }

  // Visits every line once.
  void walk() const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines_; ++i) at = slots_[slot(at)];
    visited_ = at;  // kept, so the walk cannot be left out
  }

 private:
  static std::size_t slot(std::size_t line) { return line * (kLine / sizeof(std::size_t)); }

  std::size_t lines_;
  std::vector<std::size_t> slots_;
  inline static volatile std::size_t visited_ = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int wakes = argc > 1 ? std::atoi(argv[1]) : 20;
  const int sleepMs = argc > 2 ? std::atoi(argv[2]) : 200;
  if (wakes <= 0 || sleepMs < 0) {
    std::fprintf(stderr, "usage: kqt-coldtouch [WAKES [SLEEP_MS]]\n");
    return 2;
  }
  std::printf("%d wakes after %d ms of sleep per block; microseconds of CPU per walk, min/median/max\n", wakes,
              sleepMs);
  std::printf("%10s %24s %24s %8s\n", "block", "cold (after a sleep)", "warm (straight after)", "times");
  double cold1MiB = 0;
  double warm1MiB = 0;
  for (std::size_t kib : {16, 64, 256, 1024, 4096}) {
    const Ring ring(kib * 1024);
    ring.walk();
    std::vector<double> cold;
    std::vector<double> warm;
    for (int i = 0; i < wakes; ++i) {
      poll(nullptr, 0, sleepMs);
      double start = threadCpuMicroseconds();
      ring.walk();
      cold.push_back(threadCpuMicroseconds() - start);
      start = threadCpuMicroseconds();
      ring.walk();
      warm.push_back(threadCpuMicroseconds() - start);
    }
    const double coldMedian = median(cold);
    const double warmMedian = median(warm);
    char coldText[64];
    char warmText[64];
    std::snprintf(coldText, sizeof coldText, "%.1f/%.1f/%.1f", *std::min_element(cold.begin(), cold.end()), coldMedian,
                  *std::max_element(cold.begin(), cold.end()));
    std::snprintf(warmText, sizeof warmText, "%.1f/%.1f/%.1f", *std::min_element(warm.begin(), warm.end()), warmMedian,
                  *std::max_element(warm.begin(), warm.end()));
    std::printf("%6zu KiB %24s %24s %8.1f\n", kib, coldText, warmText, coldMedian / warmMedian);
    if (kib == 1024) {
      cold1MiB = coldMedian;
      warm1MiB = warmMedian;
    }
  }
  std::printf("cold-touch cold_us_1mib=%.1f warm_us_1mib=%.1f times=%.1f\n", cold1MiB, warm1MiB, cold1MiB / warm1MiB);
  return 0;
}
