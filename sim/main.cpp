/*
 * Parses the command line, hooks up the signals, then opens either the network server or the
 * pseudo-terminal server and runs it until it is told to stop. A stop signal reaches the serving
 * loop as a byte in a pipe, which the loop polls beside its own descriptors. Setup errors thrown
 * on the way end up in main() as a message and an exit code.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "sim/answergate.h"
#include "sim/netserver.h"
#include "sim/options.h"
#include "sim/ptyserver.h"

namespace {

// Read end first, polled by the serving loop; the stop handler writes to the second.
int stopPipe[2] = {-1, -1};

extern "C" void onSilenceSignal(int) { kqt::sim::AnswerGate::toggleSilence(); }

extern "C" void onStopSignal(int) {
  // The handler may interrupt code about to test errno, and write() can change it.
  const int saved = errno;
  const char byte = 1;
  // The result can be ignored: if the non-blocking pipe is full, it is already readable and the
  // loop wakes anyway.
  [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
  errno = saved;
}

bool installStopSignals() {
  // The pipe comes before the handlers, since a signal may arrive as soon as one is installed.
  if (::pipe(stopPipe) != 0) return false;
  for (int fd : stopPipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  ::sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  action.sa_handler = onSilenceSignal;
  if (::sigaction(SIGUSR1, &action, nullptr) != 0) return false;
  // A console that goes away mid-answer must not take the unit with it.
  action.sa_handler = SIG_IGN;
  return ::sigaction(SIGPIPE, &action, nullptr) == 0;
}

// What serves where, after the lines scripts read.
void describe(const kqt::sim::SimOptions& options, const std::string& where) {
  const auto& addresses = options.addresses;
  std::cout << "KQT5706 at address" << (addresses.size() > 1 ? "es " : " ");
  for (std::size_t i = 0; i < addresses.size(); ++i) std::cout << (i > 0 ? "," : "") << int{addresses[i]};
  std::cout << " on " << where << ", " << options.baud << " bit/s" << (options.pace ? ", paced" : "")
            << "; stop with Ctrl+C" << std::endl;
}

void serveNetwork(const kqt::sim::SimOptions& options) {
  kqt::sim::NetServer server(options, std::cout);
  server.open();
  // Each address listened on alone on a line, for scripts: with port 0 the port bound shows here.
  const std::vector<std::string> endpoints = server.endpoints();
  std::string where = "a line behind";
  for (const std::string& endpoint : endpoints) {
    // The flush of endl matters: a script reading through a pipe needs the line before serve()
    // blocks.
    std::cout << endpoint << std::endl;
    where += " " + endpoint;
  }
  if (!options.quiet) describe(options, where);
  server.serve(stopPipe[0]);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "kqt5706-sim";
  const kqt::sim::ParsedOptions parsed = kqt::sim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::cerr << program << ": " << parsed.error << "\n\n" << kqt::sim::usageText(program);
    return kqt::sim::kExitUsage;
  }
  if (parsed.options.help) {
    std::cout << kqt::sim::usageText(program);
    return 0;
  }
  if (parsed.options.version) {
    std::cout << "kqt5706-sim " KQT_VERSION "\n";
    return 0;
  }
  if (!installStopSignals()) {
    std::cerr << program << ": cannot set up signal handling: " << std::strerror(errno) << '\n';
    return 1;
  }
  try {
    if (parsed.options.networked()) {
      serveNetwork(parsed.options);
      return 0;
    }
    kqt::sim::PtyServer server(parsed.options, std::cout);
    server.open();
    // The link path alone on the first line, for scripts; then what serves behind it.
    std::cout << parsed.options.link << std::endl;
    if (!parsed.options.quiet) describe(parsed.options, server.terminalPath());
    server.serve(stopPipe[0]);
  } catch (const kqt::sim::SetupError& error) {
    // A poll failure inside NetServer::serve() lands here too, with the same exit code as a failed
    // open().
    std::cerr << program << ": " << error.what() << '\n';
    return kqt::sim::kExitUsage;
  }
  return 0;
}
