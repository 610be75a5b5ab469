/*
 * Words the warning for quitting during imports: title and detail each use the singular for
 * exactly 1 and the plural for every other count, zero included.
 */
#include "klovi/app/imports/import_quit_policy.h"

namespace klovi::app {

std::string ImportQuitPolicy::title(int unfinished) {
  if (unfinished == 1) return "1 file is still importing";
  return std::to_string(unfinished) + " files are still importing";
}

std::string ImportQuitPolicy::detail(int unfinished) {
  if (unfinished == 1) {
    return "If you quit now, it stops and shows as failed in Recordings. Drop it again to retry.";
  }
  return "If you quit now, they stop and show as failed in Recordings. Drop them again to retry.";
}

}  // namespace klovi::app
