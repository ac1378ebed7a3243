// The data-file checker program: one modal dialog, no command-line options.
#include "checker/checker.h"

#include "platform/platform.h"
#include "platform/signals.h"

namespace {
// SIGINT and SIGTERM are caught from the program's first instant of its own
// on (the loader calls the pre-initialisers before any library's
// constructor): a signal at any later moment ends the run in order.
void catch_signals_first(int, char**, char**) { kPosixSignals.catch_close_requests_early(); }
__attribute__((section(".preinit_array"), used)) void (*const g_catch_signals_first)(int, char**, char**) =
    catch_signals_first;
}  // namespace

int main() {
  platform_select_real();
  return checker_main();
}
