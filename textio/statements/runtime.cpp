/*
 * Prepares the process for a run, tests the processor's division, and ends the run by flushing and
 * closing the units.
 */
#include "textio/runtime.h"

#include "textio/console.h"
#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/switches.h"
#include "textio/units.h"

namespace textio {

void runtime_startup() {
  platform::set_floating_point_precision();
  start_console_handler();
  if (switch_on("FOR_NOERROR_DIALOGS")) platform::disable_error_dialogs();
  platform::mask_floating_point_exceptions();
  prepare_call_tables();
}

void check_divider() {
  // volatile keeps the compiler from folding the test away: it must run on this processor.
  volatile double dividend = 4195835.0;
  volatile double divisor = 3145727.0;
  double quotient = dividend / divisor;
  // A correct quotient multiplied back rounds to exactly 4195835, leaving 0; the flawed divider
  // leaves 256.
  double rest = dividend - quotient * divisor;
  if (rest != 0.0 && !switch_on("FOR_RUN_FLAWED_PENTIUM"))
    report_failure(severe(msg::divider_flaw));
}

void set_single_threaded() noexcept { keep_statements_on_this_thread(); }

void stop_run() {
  if (!claim_termination()) wait_for_termination();
  // Writes out every unit's records before any file closes, so a refused write is reported ahead
  // of a failed close.
  settle_units();
  close_all_units();
  platform::exit_process(0);
}

}  // namespace textio
