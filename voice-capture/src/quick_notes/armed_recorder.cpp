#include "klovi/voice/quick_notes/armed_recorder.h"

#include "quick_notes/remove_tree.h"

namespace klovi::voice {

void ProcessExitWatch::cancel() {
  std::function<void()> action;
  {
    std::lock_guard guard(lock_);
    action = std::move(onCancel_);
    onCancel_ = nullptr;
  }
  if (action) action();
}

std::shared_ptr<ProcessExitWatch> ProcessExitWatch::noop() {
  // Immutable once made: its action is empty, so sharing it is harmless.
  static const std::shared_ptr<ProcessExitWatch> watch =
      std::make_shared<ProcessExitWatch>(nullptr);
  return watch;
}

void ArmedRecorder::release() const {
  if (exitWatch) exitWatch->cancel();
  if (control) control->close();
  // A folder that will not go is left to the system's clean-up.
  if (fs) (void)internal::removeTree(*fs, tempDir.string());
}

}  // namespace klovi::voice
