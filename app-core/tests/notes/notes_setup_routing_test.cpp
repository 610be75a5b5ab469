// The setup's stage rules, home state, automation row and fixed texts.
#include "klovi/app/notes/notes_setup_routing.h"

#include <gtest/gtest.h>

namespace klovi::app {
namespace {

using P = NotesAutomationPermission;
using R = NotesSetupRouting;

// One permission drives three separate answers: the stage of the setup, the state on the home
// screen, and the button in the automation row.
TEST(NotesSetupRoutingTest, EveryPermissionHasItsStageStateAndAction) {
  struct Case {
    std::optional<P> permission;
    std::optional<NotesSetupStage> stage;
    R::HomeState home;
    R::AutomationRowPrimary primary;
  };
  // The first row is a permission that hasn't been looked up yet. It has no stage, because stage()
  // needs a permission, but the home state and the button must still have an answer.
  const Case cases[] = {
      {std::nullopt, std::nullopt, R::HomeState::unknown, R::AutomationRowPrimary::check},
      {P::granted(), NotesSetupStage::browsing(), R::HomeState::confirmed,
       R::AutomationRowPrimary::none},
      {P::notYetRequested(), NotesSetupStage::explainer(), R::HomeState::unconfirmed,
       R::AutomationRowPrimary::grantAccess},
      {P::denied(), NotesSetupStage::denied(), R::HomeState::failed,
       R::AutomationRowPrimary::openSystemSettings},
      // An unknown code is never read as a refusal, even the refusal's own.
      {P::unknown(-1743), NotesSetupStage::unreachable(R::unreachableDetail(-1743)),
       R::HomeState::unconfirmed, R::AutomationRowPrimary::check},
  };
  for (const auto& c : cases) {
    // Skips the row without a permission. The other rows all carry a stage, so reading it here is
    // sound.
    if (c.permission) {
      EXPECT_EQ(R::stage(*c.permission), *c.stage);
    }
    EXPECT_EQ(R::homeState(c.permission), c.home);
    EXPECT_EQ(R::automationRowPrimary(c.permission), c.primary);
  }
}

TEST(NotesSetupRoutingTest, TextsReadAsWritten) {
  EXPECT_EQ(R::unreachableDetail(-600),
            "Klovi couldn't reach Apple Notes to ask for access (error -600). Make sure Notes "
            "opens normally, then try again.");
  // Zero is printed like any other code and isn't taken to mean that no error happened.
  EXPECT_EQ(R::unreachableDetail(0),
            "Klovi couldn't reach Apple Notes to ask for access (error 0). Make sure Notes opens "
            "normally, then try again.");
  // Built as shared, and switched to not shared below, so the flag alone decides whether there is
  // a warning.
  NotesFolderChoice team{"f", "Team", "a", true, "Team"};
  EXPECT_EQ(R::sharedWarning(team),
            "\"Team\" is a shared folder. Notes delivered here are visible to everyone you share "
            "it with.");
  team.shared = false;
  EXPECT_EQ(R::sharedWarning(team), std::nullopt);
  // No folder chosen yet gives no warning either.
  EXPECT_EQ(R::sharedWarning(std::nullopt), std::nullopt);
  // The denied path and the access issue name the same place.
  EXPECT_EQ(settingsPath(NotesAccessIssue::turnedOff), R::deniedPath);
}

}  // namespace
}  // namespace klovi::app
