// A StoreFolder that runs the real one while a test watches each step of a
// bullet removal: a hook sees every step before it runs (to edit the month
// file meanwhile, or to kill the process there), and the faults set on a
// platform::FaultInjectingFileSystem fail the step they belong to (write,
// setMode, sync, rename, syncDirectory, open for the temporary file).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/voice/quick_notes/store_folder.h"

namespace klovi::voice::steps {

enum class RemovalStep {
  read,
  createTemp,
  write,
  attributes,
  mode,
  syncTemp,
  closeTemp,
  recheck,
  rename,
  syncFolder,
};
inline constexpr int kRemovalSteps = 10;

// Opens the folder through `faults` (so in whatever file system it wraps),
// or the real one when `faults` is null, and wraps it. Both must outlive
// every folder opened.
StoreFolder::Opener steppedFolders(platform::FaultInjectingFileSystem* faults,
                                   std::function<void(RemovalStep)> before);

}  // namespace klovi::voice::steps
