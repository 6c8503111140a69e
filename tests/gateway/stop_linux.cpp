#include <pthread.h>

#include <csignal>

#include "gateway/stop.h"

namespace quillfen::testgw {
namespace {

sigset_t stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  return stop;
}

}  // namespace

// Blocked in every thread, so that only sigwait receives them.
void prepare_stop() {
  const sigset_t stop = stop_signals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

void wait_for_stop() {
  const sigset_t stop = stop_signals();
  int signal = 0;
  sigwait(&stop, &signal);
}

}  // namespace quillfen::testgw
