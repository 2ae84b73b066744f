#include "textio/console.h"

#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/units.h"

namespace textio {

void start_console_handler() noexcept { (void)platform::start_console_events(on_console_event); }

void on_console_event(int event) {
  static const char* const kNames[] = {"control-C", "control-BREAK", "window-CLOSE"};
  if (event < 0 || event > 2) return;
  lock_for_console_event();
  if (!claim_termination()) {
    // The main flow is already ending the process.
    unlock_statement();
    return;
  }
  // Whole records only: the main flow is between statements, and what it completed
  // reaches the files before the message. A write refused before the event is reported
  // instead, as it would have been had the event come later.
  settle_units();
  report_failure(error_class(msg::console_event), 0, kNames[event]);
  close_all_units();
  platform::exit_process(static_cast<uint32_t>(event));
}

}  // namespace textio
