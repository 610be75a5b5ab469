// What a stack test stands on: the history fixture's temporary home, state
// folder and user defaults, and the stack built over them as klovi-app
// builds it, with nothing started.
#pragma once

#include <memory>

#include "history_model_fixture.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/platform/process_table.h"
#include "klovi/stack/app_stack.h"

namespace klovi::app::testing {

class StackTest : public HistoryModelTest {
 protected:
  // The stack, in `stack_`, with `folderCheck` as the process's one folder
  // check (a fresh one by default).
  AppStack& makeStack(
      std::shared_ptr<NotesFolderCheck> folderCheck = std::make_shared<NotesFolderCheck>()) {
    stack_ =
        std::make_unique<AppStack>(env(),
                                   AppStack::Seams{.sys = sys_,
                                                   .refusals = refusals_,
                                                   .zone = platform::TimeZone::utc(),
                                                   .environment = environment_.variables(),
                                                   .processes = &platform::ProcessTable::system(),
                                                   .executablePath = root() + "/bin/klovi-app"},
                                   AppStack::Process{.defaults = defaults_,
                                                     .keptRegistry = registry_,
                                                     .notesFolderCheck = std::move(folderCheck)});
    return *stack_;
  }

  std::unique_ptr<AppStack> stack_;
};

}  // namespace klovi::app::testing
