/*
 * Delivers notes into a scratch vault and checks both the reported outcome and the exact text left
 * on disk. It covers profile validation and then the four operations: create, append, anchored
 * replace and targeted update. Expected placements tell a plain landing from a rescue into the
 * inbox and from an append made because the marker was gone. Refusal tests also check that the
 * user's notes and the files outside the vault stay as they were. File names depend on the time
 * and tokens the fixture supplies, so the order of deliveries within a test matters.
 */
#include "klovi/delivery/files/obsidian_connector.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "klovi/delivery/core/obsidian_summary_block.h"
#include "support/outcome_matchers.h"
#include "support/vault_fixture.h"

namespace klovi::delivery {
namespace {

using Op = platform::FaultInjectingFileSystem::Op;
using testing::failedWith;
using testing::notePathHint;
using testing::placementAt;
using testing::request;

JSONValue text(std::string value) { return JSONValue::string(std::move(value)); }

// Expected placement when the body went to the inbox instead of the note that was asked for.
DeliveryPlacement rescued(const std::string& path) {
  DeliveryPlacement placement = placementAt(path);
  placement.fallback = "inbox";
  return placement;
}

// Expected placement when no marker was found and the body was appended to the named note.
DeliveryPlacement degraded(const std::string& path) {
  DeliveryPlacement placement = placementAt(path);
  placement.degraded = "appended";
  return placement;
}

class ObsidianConnectorTest : public testing::VaultFixture {
 protected:
  // The title "Weekly Sync!" gives the slug weekly-sync: lower case, the space turned into a dash,
  // the exclamation mark dropped. The time stamp follows.
  const std::string weeklyName_ = "weekly-sync-2026-03-05_14-07-09.md";
  // A rescue name is built from a fixed word, the time stamp and a token, not from the artifact's
  // title. tok1 is the first token a test receives, so this name holds only for the first rescue
  // in a test.
  const std::string rescueName_ = "transcript-2026-03-05_14-07-09-tok1.md";
  NoteArtifact weekly_ = testing::note("Weekly Sync!", "# Weekly\n\nAgenda.\n");
  NoteArtifact block_ = testing::note("Rec", "BLOCK");
};

TEST_F(ObsidianConnectorTest, ValidatesTheVaultAndItsNoteFolder) {
  scratch_.write("file", "x");
  struct Case {
    const char* name;
    JSONValue::Object config;
    std::optional<std::string> message;  // none: valid
  };
  // The two settings are judged differently. A vault path that is blank or not a string is
  // refused, while a note folder that is blank or not a string counts as not set. The spaces in "
  // ../x " must not hide the climb out of the vault.
  const std::vector<Case> cases = {
      {"vault only", {{"vault_path", text(vault_)}}, std::nullopt},
      {"tilde", {{"vault_path", text("~/vault")}}, std::nullopt},
      {"blank note folder",
       {{"vault_path", text(vault_)}, {"new_note_folder", text("  ")}},
       std::nullopt},
      {"note folder of another type",
       {{"vault_path", text(vault_)}, {"new_note_folder", JSONValue::integer(2)}},
       std::nullopt},
      {"missing", {}, "profile P1: missing config.vault_path"},
      {"blank", {{"vault_path", text("   ")}}, "profile P1: missing config.vault_path"},
      {"not a string",
       {{"vault_path", JSONValue::boolean(true)}},
       "profile P1: config.vault_path must be a string"},
      {"no such folder",
       {{"vault_path", text(root_ + "/none")}},
       "profile P1: vault_path is not an existing directory: " + root_ + "/none"},
      {"a file",
       {{"vault_path", text(root_ + "/file")}},
       "profile P1: vault_path is not an existing directory: " + root_ + "/file"},
      {"escaping note folder",
       {{"vault_path", text(vault_)}, {"new_note_folder", text(" ../x ")}},
       "profile P1: new_note_folder must be relative to the vault and free of '..'"},
      {"absolute note folder",
       {{"vault_path", text(vault_)}, {"new_note_folder", text("/x")}},
       "profile P1: new_note_folder must be relative to the vault and free of '..'"},
  };
  for (const Case& c : cases) {
    const ProfileValidation got =
        connector_.validate(testing::profileWith(ConnectorType::obsidian, c.config));
    if (c.message) {
      EXPECT_EQ(got, ProfileValidation::invalid(
                         DeliveryError(DeliveryErrorClass::config, *c.message, false)))
          << c.name;
    } else {
      EXPECT_TRUE(got.isValid()) << c.name;
    }
  }
  // Delivery does not rely on an earlier validate() call: it reports the missing vault path
  // itself, here without the profile prefix.
  EXPECT_EQ(deliver(request(DeliveryOperation::create), weekly_,
                    testing::profileWith(ConnectorType::obsidian, {})),
            failedWith(DeliveryErrorClass::config, "missing config.vault_path"));
}

TEST_F(ObsidianConnectorTest, CreateLandsInTheInboxAndNeverReplacesANote) {
  const std::string first = inVault("inbox/" + weeklyName_);
  // The plan is asked for before anything is written, and it must name the same path the delivery
  // then uses.
  EXPECT_EQ(connector_.plannedCreatePath(request(DeliveryOperation::create), weekly_, profile(),
                                         context_),
            first);
  EXPECT_EQ(deliver(request(DeliveryOperation::create), weekly_),
            DeliveryOutcome::delivered(placementAt(first)));
  EXPECT_EQ(read("inbox/" + weeklyName_), weekly_.content.markdown);

  // The edited note now holds the planned name. The next create must leave it alone, take the name
  // ending in -2, and report the name it first wanted as the second part of the placement.
  put("inbox/" + weeklyName_, "edited by the user\n");
  EXPECT_EQ(deliver(request(DeliveryOperation::create), weekly_),
            DeliveryOutcome::delivered(
                placementAt(inVault("inbox/weekly-sync-2026-03-05_14-07-09-2.md"), first)));
  EXPECT_EQ(read("inbox/" + weeklyName_), "edited by the user\n");
  // The numbered copy is listed first because '-' sorts before '.'.
  EXPECT_EQ(scratch_.names("vault/inbox"),
            (std::vector<std::string>{"weekly-sync-2026-03-05_14-07-09-2.md", weeklyName_}));
}

TEST_F(ObsidianConnectorTest, CreateChoosesItsFolderAndStaysInsideTheVault) {
  TargetHint deep;
  // A folder in the hint wins over the profile's note folder, and that one wins over the inbox.
  // Folders that do not exist yet are created, and the spaces around " Meetings " are trimmed. A
  // full note path is used as given, with no slug or time stamp.
  deep.folder = "a/b";
  EXPECT_EQ(deliver(request(DeliveryOperation::create, deep), weekly_,
                    profile({{"new_note_folder", text(" Meetings ")}})),
            DeliveryOutcome::delivered(placementAt(inVault("a/b/" + weeklyName_))));
  EXPECT_EQ(deliver(request(DeliveryOperation::create), weekly_,
                    profile({{"new_note_folder", text(" Meetings ")}})),
            DeliveryOutcome::delivered(placementAt(inVault("Meetings/" + weeklyName_))));
  EXPECT_EQ(
      deliver(request(DeliveryOperation::create, notePathHint(inVault("x/Exact.md"))), weekly_),
      DeliveryOutcome::delivered(placementAt(inVault("x/Exact.md"))));

  std::filesystem::create_directories(scratch_ / "outside");
  // By its text, vault/escape lies inside the vault. Only resolving the link shows that it leads
  // out, so a check for '..' alone would let it pass.
  std::filesystem::create_directory_symlink(root_ + "/outside", vault_ + "/escape");
  TargetHint up;
  up.folder = "../x";
  TargetHint absolute;
  absolute.folder = "/x";
  TargetHint throughLink;
  throughLink.folder = "escape";
  struct Case {
    const char* name;
    TargetHint hint;
    DestinationProfile profile;
    std::string message;
  };
  // Folders that are absolute or contain '..' are refused by the rule on their text. Note paths,
  // and folders that pass through a link, are refused for where they end up. That message quotes
  // the path as it was given, with '..' still in it.
  const std::vector<Case> refused = {
      {"folder climbing out", up, profile(),
       "target_hint.folder must be relative to the vault and free of '..'"},
      {"absolute folder", absolute, profile(),
       "target_hint.folder must be relative to the vault and free of '..'"},
      {"configured folder climbing out",
       {},
       profile({{"new_note_folder", text("../x")}}),
       "config.new_note_folder must be relative to the vault and free of '..'"},
      {"folder through a link out", throughLink, profile(),
       vault_ + "/escape lies outside the vault"},
      {"note path elsewhere", notePathHint(root_ + "/outside/n.md"), profile(),
       root_ + "/outside/n.md lies outside the vault"},
      {"note path climbing out", notePathHint(vault_ + "/../outside/n.md"), profile(),
       vault_ + "/../outside/n.md lies outside the vault"},
      {"note path through a link out", notePathHint(vault_ + "/escape/n.md"), profile(),
       vault_ + "/escape/n.md lies outside the vault"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(deliver(request(DeliveryOperation::create, c.hint), weekly_, c.profile),
              failedWith(DeliveryErrorClass::config, c.message))
        << c.name;
    // The plan turns down the same hints, but answers with no path instead of an error.
    EXPECT_EQ(connector_.plannedCreatePath(request(DeliveryOperation::create, c.hint), weekly_,
                                           c.profile, context_),
              std::nullopt)
        << c.name;
  }
  // Refusal has to come before any folder is made. The hint "../x" would otherwise have left an x
  // beside the vault.
  EXPECT_TRUE(scratch_.names("outside").empty());
  EXPECT_FALSE(std::filesystem::exists(root_ + "/x"));
}

TEST_F(ObsidianConnectorTest, TitlesBecomeSafeSlugs) {
  struct Case {
    std::string title;
    std::string slug;
  };
  // Letters outside ASCII are kept and put in lower case. A run of blanks and dropped characters
  // becomes one dash, so the long dash between two spaces leaves a single '-'. Characters such as
  // / and : vanish without a dash, a title with nothing left gets a stock name, and 80 letters are
  // cut to 60.
  const std::vector<Case> cases = {
      {"Caf\u00e9 \u2014 \u00dcber", "caf\u00e9-\u00fcber"},
      {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij"},
      {"../../etc/passwd", "etcpasswd"},
      {"!!!", "imported-transcript"},
      {"\u65e5\u672c\u8a9e \u4f1a\u8b70", "\u65e5\u672c\u8a9e-\u4f1a\u8b70"},
      {"tab\tand\nline", "tab-and-line"},
      {std::string(80, 'Q'), std::string(60, 'q')},
  };
  for (const Case& c : cases) {
    const std::string name = c.slug + "-2026-03-05_14-07-09.md";
    EXPECT_EQ(deliver(request(DeliveryOperation::create), testing::note(c.title, "x")),
              DeliveryOutcome::delivered(placementAt(inVault("inbox/" + name))))
        << c.title;
  }
  // Had a slash from a title survived, there would be further folders here.
  EXPECT_EQ(scratch_.names("vault"), (std::vector<std::string>{".obsidian", "inbox"}));
}

TEST_F(ObsidianConnectorTest, AppendKeepsTheNoteAndAddsTheBodyAfterOneBlankLine) {
  const DeliveryRequest toA = request(DeliveryOperation::append, notePathHint(inVault("A.md")));
  // Both texts must end in the same result: "A" needs two line feeds before the body, "A\n" only
  // one more.
  for (const std::string before : {"A", "A\n"}) {
    put("A.md", before);
    EXPECT_EQ(deliver(toA, testing::note("t", "B")),
              DeliveryOutcome::delivered(placementAt(inVault("A.md"))));
    EXPECT_EQ(read("A.md"), "A\n\nB\n");
  }
  // The user's edit between two deliveries survives the second.
  put("A.md", read("A.md") + "typed by me\n");
  // A quick note gets its day put in after the dash. The note already ends in a line feed, so just
  // one more is added to make the blank line.
  ASSERT_TRUE(deliver(toA, testing::quickNote("- 09:05 call Bob")).isDelivered());
  EXPECT_EQ(read("A.md"), "A\n\nB\ntyped by me\n\n- 2026-03-07 09:05 call Bob\n");
  // An empty note takes its first entry without a blank line before it, and
  // an entry's own closing line feed is not doubled.
  put("Log.md", "");
  const DeliveryRequest toLog = request(DeliveryOperation::append, notePathHint(inVault("Log.md")));
  for (const std::string entry : {"- 09:05 buy milk\n", "- 09:40 call Bob\n"}) {
    ASSERT_TRUE(deliver(toLog, testing::quickNote(entry)).isDelivered());
  }
  EXPECT_EQ(read("Log.md"), "- 2026-03-07 09:05 buy milk\n\n- 2026-03-07 09:40 call Bob\n");

  std::filesystem::create_directories(scratch_ / "outside");
  scratch_.write("outside/o.md", "theirs");
  // The link itself sits in the vault, but an append through it would change a file outside.
  std::filesystem::create_symlink(root_ + "/outside/o.md", vault_ + "/Linked.md");
  struct Case {
    DeliveryRequest request;
    DeliveryOutcome outcome;
  };
  const std::vector<Case> refused = {
      {request(DeliveryOperation::append),
       failedWith(DeliveryErrorClass::config, "append requires target_hint.note_path")},
      {request(DeliveryOperation::append, notePathHint(inVault("Gone.md"))),
       failedWith(DeliveryErrorClass::notFound,
                  "append target does not exist: " + inVault("Gone.md"))},
      {request(DeliveryOperation::append, notePathHint(inVault("Linked.md"))),
       failedWith(DeliveryErrorClass::config, inVault("Linked.md") + " lies outside the vault")},
  };
  for (const Case& c : refused) EXPECT_EQ(deliver(c.request, block_), c.outcome);
  EXPECT_EQ(scratch_.read("outside/o.md"), "theirs");
  // Unlike create, append never makes the note it is pointed at.
  EXPECT_FALSE(std::filesystem::exists(inVault("Gone.md")));
}

TEST_F(ObsidianConnectorTest, AnchoredReplaceFindsTheMarkerWhereverTheUserMovedIt) {
  // Only the first marker comment is replaced; the user's text around it stays.
  put("Daily.md", "mine before <!-- m1 --> mine after\n<!-- m1 -->\n");
  // The named note is tried first. As it holds the marker, nothing else in the vault matters for
  // this delivery.
  EXPECT_EQ(deliver(anchored(inVault("Daily.md"), "m1"), block_),
            DeliveryOutcome::delivered(placementAt(inVault("Daily.md"))));
  EXPECT_EQ(read("Daily.md"), "mine before BLOCK mine after\n<!-- m1 -->\n");

  // Moved to another note (a copy in .obsidian does not count): that note.
  put("Old.md", "the marker left\n");
  put("sub/New.md", "x <!-- m2 --> y");
  put(".obsidian/cache.md", "<!-- m2 -->");
  EXPECT_EQ(deliver(anchored(inVault("Old.md"), "m2"), block_),
            DeliveryOutcome::delivered(placementAt(inVault("sub/New.md"))));
  EXPECT_EQ(read("sub/New.md"), "x BLOCK y");
  // The named note exists, yet it gets nothing: a single other note with the marker comes before
  // appending.
  EXPECT_EQ(read("Old.md"), "the marker left\n");

  // No note holds it: appended to the named note, which says so.
  EXPECT_EQ(deliver(anchored(inVault("Old.md"), "m3"), block_),
            DeliveryOutcome::delivered(degraded(inVault("Old.md"))));
  EXPECT_EQ(read("Old.md"), "the marker left\n\nBLOCK\n");
}

TEST_F(ObsidianConnectorTest, AnchoredReplaceRescuesIntoTheInboxWhenNoSingleNoteTakesIt) {
  // Two other notes hold the marker: neither is guessed at.
  put("One.md", "<!-- m -->");
  put("Two.md", "<!-- m -->");
  // Named.md does not exist and the marker has two holders, so the inbox is the one place left
  // that needs no guess.
  EXPECT_EQ(deliver(anchored(inVault("Named.md"), "m"), block_),
            DeliveryOutcome::delivered(rescued(inVault("inbox/" + rescueName_))));
  // The rescue file is the body plus one line feed, which is the exact text the probe looks for in
  // the inbox.
  EXPECT_EQ(read("inbox/" + rescueName_), "BLOCK\n");
  EXPECT_EQ(read("One.md"), "<!-- m -->");
  EXPECT_EQ(read("Two.md"), "<!-- m -->");

  // The named note is gone and nothing holds the marker; a taken rescue name
  // is skipped with a fresh token.
  put("inbox/transcript-2026-03-05_14-07-09-tok2.md", "earlier rescue\n");
  EXPECT_EQ(
      deliver(anchored(inVault("Gone.md"), "nowhere"), block_),
      DeliveryOutcome::delivered(rescued(inVault("inbox/transcript-2026-03-05_14-07-09-tok3.md"))));
  EXPECT_EQ(read("inbox/transcript-2026-03-05_14-07-09-tok2.md"), "earlier rescue\n");
  // The missing note is not created anew under its old name.
  EXPECT_FALSE(std::filesystem::exists(inVault("Gone.md")));
}

TEST_F(ObsidianConnectorTest, AnchoredReplaceRefusals) {
  put("Named.md", "<!-- m -->");
  std::filesystem::create_directories(scratch_ / "outside");
  // This note does hold the marker, so the refusal below can come only from where it lies.
  scratch_.write("outside/o.md", "<!-- m -->");
  TargetHint onlyMarker;
  // A hint with a marker but no note path. The first row below is the reverse, so each missing
  // part gets its own message.
  onlyMarker.anchorMarker = "m";
  struct Case {
    const char* name;
    DeliveryRequest request;
    DeliveryOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"no marker", request(DeliveryOperation::anchoredReplace, notePathHint(inVault("Named.md"))),
       failedWith(DeliveryErrorClass::config,
                  "anchored_replace requires target_hint.anchor_marker")},
      {"no note", request(DeliveryOperation::anchoredReplace, onlyMarker),
       failedWith(DeliveryErrorClass::config, "anchored_replace requires target_hint.note_path")},
      {"note elsewhere", anchored(root_ + "/outside/o.md", "m"),
       failedWith(DeliveryErrorClass::config, root_ + "/outside/o.md lies outside the vault")},
  };
  for (const Case& c : cases) EXPECT_EQ(deliver(c.request, block_), c.outcome) << c.name;

  // A rescue folder that leads out of the vault is not followed.
  std::filesystem::create_directory_symlink(root_ + "/outside", vault_ + "/inbox");
  EXPECT_EQ(deliver(anchored(inVault("Gone.md"), "nowhere"), block_),
            failedWith(DeliveryErrorClass::config, inVault("inbox") + " lies outside the vault"));

  // A failed write leaves the note as it was.
  fs_.failAlways(Op::rename, EIO);
  EXPECT_EQ(deliver(anchored(inVault("Named.md"), "m"), block_),
            failedWith(DeliveryErrorClass::io, "write " + inVault("Named.md") + ": io 5", true));
  fs_.clear();
  EXPECT_EQ(read("Named.md"), "<!-- m -->");
  // The listing also shows that no rescue file slipped out through the linked inbox.
  EXPECT_EQ(scratch_.names("outside"), std::vector<std::string>{"o.md"});
  EXPECT_EQ(scratch_.read("outside/o.md"), "<!-- m -->");
}

TEST_F(ObsidianConnectorTest, TargetedUpdatePutsTheSummaryAboveTheFoldedTranscript) {
  // The anchor for this operation is the audio path inside the [[ ]] of the Audio line, not a
  // marker comment.
  const std::string note =
      "# Call\n\nmy own line\n\n## \U0001F399\uFE0F Transcript\n_Audio: [[/r/a.m4a]]_\n\nhi\n";
  put("Call.md", note);
  TargetHint hint = notePathHint(inVault("Call.md"));
  hint.anchorMarker = "/r/a.m4a";
  DeliveryRequest update = request(DeliveryOperation::targetedUpdate, hint);
  update.payloadMarkdown = "";  // present though empty: used as it is
  NoteArtifact withSummary = block_;
  // This summary must not appear in the note. The payload is empty but present, so it takes
  // precedence over the artifact's own section.
  withSummary.content.sections.summaryMarkdown = "## Summary\nnot this";
  EXPECT_EQ(deliver(update, withSummary),
            DeliveryOutcome::delivered(placementAt(inVault("Call.md"))));
  // The user's line stays above the block, and the empty summary adds nothing. The opener goes
  // directly before the transcript heading, and the closer takes the place of the line feed after
  // "hi".
  EXPECT_EQ(read("Call.md"), "# Call\n\nmy own line\n\n" +
                                 std::string(ObsidianSummaryBlock::foldOpener) +
                                 "## \U0001F399\uFE0F Transcript\n_Audio: [[/r/a.m4a]]_\n\nhi" +
                                 std::string(ObsidianSummaryBlock::foldCloser));
  // Even right after a successful update the probe does not claim delivery for this operation.
  EXPECT_EQ(probe(update, withSummary), DeliveryProbe::indeterminate());

  // The note exists and has an Audio line, but for another recording. The error gives only the
  // file name, not the full path that was asked for.
  TargetHint stranger = hint;
  stranger.anchorMarker = "/r/other.m4a";
  EXPECT_EQ(
      deliver(request(DeliveryOperation::targetedUpdate, stranger), withSummary),
      failedWith(DeliveryErrorClass::anchorUnresolved, "no summary block anchored on other.m4a"));
  EXPECT_EQ(deliver(request(DeliveryOperation::targetedUpdate, notePathHint(inVault("Call.md"))),
                    withSummary),
            failedWith(DeliveryErrorClass::config,
                       "targeted_update requires target_hint.anchor_marker (the audio path)"));
  // The anchor stays valid and only the path changes, so the failure comes from reading the note
  // and not from the search for the block.
  TargetHint missing = hint;
  missing.notePath = inVault("Missing.md");
  EXPECT_EQ(
      deliver(request(DeliveryOperation::targetedUpdate, missing), withSummary),
      failedWith(DeliveryErrorClass::notFound, "read " + inVault("Missing.md") + ": no such file"));
}

}  // namespace
}  // namespace klovi::delivery
