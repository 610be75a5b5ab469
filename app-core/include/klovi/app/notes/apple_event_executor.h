// app::AppleEventExecutor: runs one Notes bridge handler and answers its
// reply or a fault. The application's one implementation is
// NotesHelperExecutor, which has klovi-notes-helper run it.
//
// Threading: as the implementation says; calls block until answered.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "klovi/app/notes/apple_event_descriptor.h"
#include "klovi/app/notes/apple_event_fault.h"
#include "klovi/app/notes/notes_apple_script.h"

namespace klovi::app {

class AppleEventExecutor {
 public:
  virtual ~AppleEventExecutor() = default;
  // Runs `handler` once with `arguments` in order.
  [[nodiscard]] virtual std::expected<AppleEventDescriptor, AppleEventFault> call(
      NotesAppleScript::Handler handler, const std::vector<std::string>& arguments) = 0;
};

}  // namespace klovi::app
