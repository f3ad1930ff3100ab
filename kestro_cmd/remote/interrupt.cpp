#include "kestro_cmd/remote/interrupt.h"

namespace kestro {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void record_interrupt(int) { g_interrupted = 1; }

}  // namespace

InterruptScope::InterruptScope() {
  g_interrupted = 0;
  struct sigaction action {};
  action.sa_handler = record_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked poll() or waitpid() must wake up
  sigaction(SIGINT, &action, &previous_);
}

InterruptScope::~InterruptScope() { sigaction(SIGINT, &previous_, nullptr); }

bool InterruptScope::interrupted() { return g_interrupted != 0; }

}  // namespace kestro
