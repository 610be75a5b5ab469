#include "klovi/app/history/resummarize_guard.h"

namespace klovi::app {

ResummarizeGuard& ResummarizeGuard::shared() {
  // A function-local static is created once, thread-safely, on first use.
  // It knows no home folder: only start-up reads the environment, and the
  // note paths it is asked about come from the ledger and receipts whole.
  static ResummarizeGuard guard;
  return guard;
}

}  // namespace klovi::app
