// The headline a recorder script's output gives, and the quit's decision
// about a live recording, from tables.
#include "klovi/menubar/script_diagnostic.h"

#include <gtest/gtest.h>

#include "klovi/menubar/quit_stop_policy.h"

namespace klovi::menubar {
namespace {

// A marker counts only at the start of a line, after blanks and an optional quote sign. In the
// last case "first" has no marker, and the next line loses its asterisks and all three markers.
// The blanks on both sides of the middle marker stay, hence two spaces in "two  markers".
TEST(ScriptDiagnosticTest, TheFirstMarkedLineWithTextIsTheHeadline) {
  const struct {
    const char* output;
    // Each call looks for one marker, so a line with the other kind gives nothing.
    std::string_view marker;
    std::optional<std::string> headline;
  } cases[] = {
      {"> ⚠️ A recording is already in progress. Stop it first.\n", kWarningMarker,
       "A recording is already in progress. Stop it first."},
      {"> ❌ **Lid closed with the built-in speakers as output.** The recording would miss the "
       "other side of the call.\n",
       kFailureMarker,
       "Lid closed with the built-in speakers as output. The recording would miss the other side "
       "of the call."},
      {"> ❌ **\n> ❌ The recorder didn't start in time.\n", kFailureMarker,
       "The recorder didn't start in time."},
      {"> 🔴 **Recording started** — 10:04\n", kFailureMarker, std::nullopt},
      {"> ⚠ a bare warning sign is no marker\n", kWarningMarker, std::nullopt},
      {"\t\u2003> ❌ padded\u00a0 \n", kFailureMarker, "padded"},
      {"❌ >quoted\n", kFailureMarker, ">quoted"},
      {"", kFailureMarker, std::nullopt},
      {"\n\n", kWarningMarker, std::nullopt},
      {"first\n  ⚠️ **two** ⚠️ markers ⚠️\nlater ⚠️ one\n", kWarningMarker,
       "two  markers"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scriptDiagnostic(c.output, c.marker), c.headline) << c.output;
  }
}

// A stop is due only for a live recording with none issued yet. What is in flight then decides:
// nothing means issue one, a stop is adopted as the quit's own, and a start has to end first.
TEST(QuitStopPolicyTest, ALiveRecordingIsStoppedOnceWithoutTwoScriptsAtOnce) {
  using Decision = QuitStopPolicy::Decision;
  using Role = RecorderScriptRole;
  const struct {
    bool live;
    bool issued;
    std::optional<Role> inFlight;
    Decision decision;
  } cases[] = {
      {true, false, std::nullopt, Decision::issue},
      {true, false, Role::stop, Decision::adoptInFlightStop},
      {true, false, Role::start, Decision::wait},
      {true, true, std::nullopt, Decision::none},
      {false, false, std::nullopt, Decision::none},
      {false, false, Role::start, Decision::none},
  };
  for (const auto& c : cases) {
    // A failure prints the two flags and the role, with -1 for no script in flight.
    EXPECT_EQ(QuitStopPolicy::decide(c.live, c.issued, c.inFlight), c.decision)
        << c.live << c.issued << (c.inFlight ? static_cast<int>(*c.inFlight) : -1);
  }
  // Being busy with a start settles nothing, as no stop is under way. A failed launch does settle
  // it, so the quit does not go on trying.
  EXPECT_FALSE(QuitStopPolicy::settlesStop(RecorderScriptLaunch::busy(Role::start)));
  EXPECT_TRUE(QuitStopPolicy::settlesStop(RecorderScriptLaunch::busy(Role::stop)));
  EXPECT_TRUE(QuitStopPolicy::settlesStop(RecorderScriptLaunch::spawned()));
  EXPECT_TRUE(QuitStopPolicy::settlesStop(RecorderScriptLaunch::failed()));
}

}  // namespace
}  // namespace klovi::menubar
