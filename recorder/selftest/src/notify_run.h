// NotifyRun: the state one --selftest-notify-routing run shares across its
// sections: the report (prefix "notify "), the notification context the
// recorder's click code runs in, the temporary folder, and the fixture
// texts every section uses. Also `describe`, the rendering of a click
// result that the checks compare.
//
// Threading: the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "click_target.h"
#include "notify_context.h"
#include "selftest_report.h"

namespace klovi::recorder::selftest {

class NotifyRun {
 public:
  NotifyRun(NotifyServices& services, NotifyContext& ctx, Report& report);

  bool check(std::string_view name, std::string_view got, std::string_view want) {
    return report.check(name, got, want);
  }
  // Wall-clock seconds since 1970.
  double now() const { return ctx.wallNow(); }

  // Makes the folder "<temporary folder>/<prefix><fresh UUID>" for this run
  // alone and answers its path; none, with the run's failure line, when it
  // cannot be made (the run then stops).
  std::optional<std::string> fixtureFolder(std::string_view prefix);
  // The same for the folder `path`; false after the run's failure line.
  bool makeFolder(const std::string& path);
  // Removes what fixtureFolder() made; a failure leaves it behind silently.
  void removeFolder(const std::string& path);

  NotifyServices& services;
  NotifyContext& ctx;
  Report& report;
  const std::string tmp;  // the temporary folder
  // The click journal's folder, made again for the meeting prompt's journal.
  std::string journalFolder;
};

// "url:<link>", "open-note:<marker>", "record-start", "record-start:<id>",
// "ignore-silence:<marker>", "snooze-silence:<minutes>:<marker>",
// "recordings", or "reject:<the rejection's word>".
std::string describe(const NotifyClickTarget& target);
std::string describe(const NotifyClickResolution& result);

// The fixtures of the click-target checks, shared by the later sections.
namespace fixture {
inline constexpr std::string_view kStoreUUID = "6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31";
inline constexpr std::string_view kNoteId =
    "x-coredata://6C6DA3A0-1C0B-4C4E-9C1E-1F7E5B2A9D31/ICNote/p42";
inline constexpr std::string_view kNotePath = "/Users/x/Vault/My Note.md";
inline constexpr std::string_view kNotePathRendering =
    "url:obsidian://open?path=%2FUsers%2Fx%2FVault%2FMy%20Note.md";
inline constexpr std::string_view kLiveMarker = "TRANSCRIPT_PENDING_1792530208_4242";
inline constexpr std::string_view kJoinedMarker = "TRANSCRIPT_PENDING_JOINED_1792530208_4242";
inline constexpr std::string_view kPageId = "aaaaaaaabbbbccccddddeeeeeeeeeeee";
inline constexpr std::string_view kBlockId = "b0000000000040008000000000000001";
inline constexpr std::string_view kForeignHost = "example.com";
inline constexpr std::string_view kRecordStartToken = "klovi-app:record-start";
inline constexpr std::string_view kRecordingsToken = "klovi-app:recordings";

// The Apple Notes show link, as link components build it.
std::string appleNotesLink();
std::string notionPageLink();
std::string notionBlockLink();
std::string foreignLink();
}  // namespace fixture

// The sections, in the order they run. A section that answers false has
// stopped the run (a fixture folder could not be made).
void clickTargetsAndPayloads(NotifyRun& run);
bool clickJournal(NotifyRun& run);
bool recordStartClicks(NotifyRun& run);
bool meetingPrompt(NotifyRun& run);
bool rosterAndSilence(NotifyRun& run);

}  // namespace klovi::recorder::selftest
