/*
 * Runs a program as a child process and gathers what it writes through two pipes, one for each
 * output stream. A single poll loop serves both pipes, the time bound and the optional interrupt,
 * so a child that fills one pipe is not left blocked while the other is read. The child is reaped
 * before the result is returned.
 */
#include "tests/cli/programrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace kqt::test {

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds bound,
                      std::optional<std::chrono::milliseconds> interruptAfter) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Actions run in the order added, so the duplicates exist before the originals are closed.
  for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must stay unchanged until the spawn.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write ends must go too: while it held them, the pipes would never report their
  // end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::system_error(spawned, std::generic_category(), "posix_spawn " + program);
  }

  ProgramRun run;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + bound;
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int wait = static_cast<int>(left.count());
    if (interruptAfter) {
      const auto untilInterrupt = std::chrono::duration_cast<std::chrono::milliseconds>(
          started + *interruptAfter - std::chrono::steady_clock::now());
      // Sent once: the reset disarms it, and the loop goes on collecting what the program writes
      // while it ends.
      if (untilInterrupt.count() <= 0) {
        ::kill(pid, SIGINT);
        interruptAfter.reset();
        continue;
      }
      wait = std::min(wait, static_cast<int>(untilInterrupt.count()));
    }
    // A timeout or an interrupted poll goes back to the top, where the times are checked again.
    if (::poll(fds.data(), fds.size(), wait) <= 0) continue;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      std::array<char, 4096> chunk{};
      const ssize_t n = ::read(fds[k].fd, chunk.data(), chunk.size());
      if (n <= 0) {
        ::close(fds[k].fd);
        // poll skips negative descriptors, so the finished pipe stays in the array unseen.
        fds[k].fd = -1;
        --open;
        continue;
      }
      (k == 0 ? run.out : run.err).append(chunk.data(), static_cast<std::size_t>(n));
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  if (open > 0) ::kill(pid, SIGKILL);  // still running at the bound
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by SIGINT, signal 2, gives 128 + 2 = 130.
  if (open == 0) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n" gives one line, not a second empty one, as start then equals the size.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace kqt::test
