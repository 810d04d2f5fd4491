#pragma once

// What the whole-process benchmarks count of a process: its CPU time and context switches over all
// its threads, how many threads it has, and the CPU time of another process (the X server that
// paints its window). Plain POSIX and /proc, nothing of the console, so that the reference reader
// counts exactly as the console's host does.

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace kqt::bench {

struct ProcessCounters {
  double cpuSeconds = 0;  // user plus system time
  long switches = 0;      // voluntary and involuntary context switches
};

// Every thread of this process, those that have ended included.
inline ProcessCounters selfCounters() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
}

struct ThreadCounts {
  int all = 0;
  int pooled = 0;  // the workers of Qt's thread pools, which Qt names "Thread (pooled)"
};

// The threads of this process now.
inline ThreadCounts threadCounts() {
  ThreadCounts counts;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return counts;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    ++counts.all;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      char name[32] = {};
      if (std::fgets(name, sizeof name, file) != nullptr && std::string(name).rfind("Thread (pooled)", 0) == 0) {
        ++counts.pooled;
      }
      std::fclose(file);
    }
  }
  closedir(tasks);
  return counts;
}

// The CPU time the live threads of process `pid` have used so far, in seconds, from the
// scheduler's nanosecond counts; negative when the process cannot be read.
inline double processCpuSeconds(long pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (tasks == nullptr) return -1;
  double total = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = dir + "/" + entry->d_name + "/schedstat";
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      unsigned long long ns = 0;
      if (std::fscanf(file, "%llu", &ns) == 1) total += static_cast<double>(ns) / 1e9;
      std::fclose(file);
    }
  }
  closedir(tasks);
  return total;
}

// The highest thread counts seen by the calls to `look`, and the counts at the last one.
class ThreadWatch {
 public:
  void look() {
    last_ = threadCounts();
    highest_.all = std::max(highest_.all, last_.all);
    highest_.pooled = std::max(highest_.pooled, last_.pooled);
  }
  [[nodiscard]] const ThreadCounts& last() const noexcept { return last_; }
  [[nodiscard]] const ThreadCounts& highest() const noexcept { return highest_; }

 private:
  ThreadCounts last_;
  ThreadCounts highest_;
};

}  // namespace kqt::bench
