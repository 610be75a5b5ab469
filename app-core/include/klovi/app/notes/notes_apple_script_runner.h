// app::NotesAppleScriptRunner: runs the Notes bridge handlers on the Notes
// store (platform::NotesStore), answering the records Notes' scripting would
// answer, or a fault with the number Notes would raise:
//   -1712  the 10-second budget of one handler ran out (the store also
//          stayed locked that long);
//   -1728  no item has the id;
//   -1743  the Automation consent is refused; -1744 it was never given;
//   -600   the store cannot be opened;
//   -50    the handler was given the wrong number of parameters;
//   -1     any other failure of the store.
// Writes take the store's next scripted outcome. A write whose outcome is a
// time-out holds the handler until its budget is spent, as a Notes that
// does not answer would, and then fails with -1712 (after applying the
// write, for timeout-applied).
//
// The store is opened on first use and kept; a failed open is tried again
// at the next call.
//
// Threading: one call at a time (klovi-notes-helper calls it from its main
// thread only). send() blocks for at most the budget plus one record read.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "klovi/app/notes/apple_event_descriptor.h"
#include "klovi/app/notes/apple_event_fault.h"
#include "klovi/app/notes/notes_apple_script.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/notes_store.h"

namespace klovi::app {

class NotesAppleScriptRunner {
 public:
  static constexpr std::chrono::seconds budget{10};
  static constexpr std::string_view budgetMessage = "klovi: the Apple Notes request took too long";

  // `storePath`: the Notes store file; `clock` must outlive the runner.
  NotesAppleScriptRunner(std::string storePath, platform::Clock& clock);
  ~NotesAppleScriptRunner();

  [[nodiscard]] std::expected<AppleEventDescriptor, AppleEventFault> send(
      NotesAppleScript::Handler handler, const std::vector<std::string>& arguments);

  // Whether the store is open (after a first successful call).
  bool isOpen() const { return store_ != nullptr; }

 private:
  class Call;

  std::string storePath_;
  platform::Clock& clock_;
  std::unique_ptr<platform::NotesStore> store_;
};

}  // namespace klovi::app
