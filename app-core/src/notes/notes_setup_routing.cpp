/*
 * Maps the state of the Apple Notes automation permission to what the setup flow, the home state
 * and the automation row should show, and words two messages for the user. The functions keep no
 * state, so the same permission gives the same answer each time.
 */
#include "klovi/app/notes/notes_setup_routing.h"

namespace klovi::app {

using Kind = NotesAutomationPermission::Kind;

NotesSetupStage NotesSetupRouting::stage(const NotesAutomationPermission& permission) {
  // There is no default label, so a compiler can warn when a new kind is left out; at run time
  // such a kind would end as unreachable.
  switch (permission.kind) {
    case Kind::granted:
      return NotesSetupStage::browsing();
    case Kind::notYetRequested:
      return NotesSetupStage::explainer();
    case Kind::denied:
      return NotesSetupStage::denied();
    case Kind::unknown:
      break;
  }
  // The two consent codes were classified already: an unknown code is
  // never read as a refusal.
  return NotesSetupStage::unreachable(unreachableDetail(permission.code));
}

NotesSetupRouting::HomeState NotesSetupRouting::homeState(
    const std::optional<NotesAutomationPermission>& permission) {
  // A missing permission stays distinct from Kind::unknown, which ends as unconfirmed below.
  if (!permission) return HomeState::unknown;
  switch (permission->kind) {
    case Kind::granted:
      return HomeState::confirmed;
    case Kind::denied:
      return HomeState::failed;
    case Kind::notYetRequested:
    case Kind::unknown:
      break;
  }
  return HomeState::unconfirmed;
}

NotesSetupRouting::AutomationRowPrimary NotesSetupRouting::automationRowPrimary(
    const std::optional<NotesAutomationPermission>& permission) {
  // Here a missing permission and Kind::unknown lead to the same action, check.
  if (!permission) return AutomationRowPrimary::check;
  switch (permission->kind) {
    case Kind::granted:
      return AutomationRowPrimary::none;
    case Kind::notYetRequested:
      return AutomationRowPrimary::grantAccess;
    case Kind::denied:
      return AutomationRowPrimary::openSystemSettings;
    case Kind::unknown:
      break;
  }
  return AutomationRowPrimary::check;
}

std::string NotesSetupRouting::unreachableDetail(int64_t code) {
  return "Klovi couldn't reach Apple Notes to ask for access (error " + std::to_string(code) +
         "). Make sure Notes opens normally, then try again.";
}

std::optional<std::string> NotesSetupRouting::sharedWarning(
    const std::optional<NotesFolderChoice>& folder) {
  // The optional is tested first, since reading through an empty one is undefined.
  if (!folder || !folder->shared) return std::nullopt;
  return "\"" + folder->name +
         "\" is a shared folder. Notes delivered here are visible to everyone you share it with.";
}

}  // namespace klovi::app
