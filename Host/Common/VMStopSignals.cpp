// Stop signals: the handlers note the signal in lock-free atomics and nothing else, so they
// are safe whichever thread the signal lands on.
#include "Host/Common/VMStopSignals.h"

#include <atomic>
#include <csignal>

namespace {
std::atomic<int> FirstSignal{0};
std::atomic<int> Requests{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");

void onStopSignal(int signal) {
#ifdef _WIN32
  std::signal(signal, onStopSignal);  // the C runtime resets a handler before it calls it
#endif
  vmRequestStop(signal);
}
}  // namespace

void vmRequestStop(int signal) {
  int none = 0;
  FirstSignal.compare_exchange_strong(none, signal);
  Requests.fetch_add(1);
}

int vmStopSignal() {
  return FirstSignal.load();
}

int vmStopRequests() {
  return Requests.load();
}

int vmStopExitStatus(int signal) {
  return 128 + signal;
}

const char* vmStopSignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
  }
}

#ifdef _WIN32
void vmCatchStopSignals() {
  // Ctrl+C and Ctrl+Break in the console the program was started from.
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
}
#else
void vmCatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait the signal interrupts ends early, so the front end sees it sooner.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored when the program started stays ignored, as the one who started it
    // asked: `nohup vuvuve` outlives its terminal.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}
#endif
