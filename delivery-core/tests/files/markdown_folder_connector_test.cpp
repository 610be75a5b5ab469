/*
 * Exercises the Markdown folder connector end to end: a profile, a request and a note go in, and
 * the tests compare the outcome with the files left on disk. Creating, appending and updating a
 * summary in place each get their own tests, along with the refusals that must leave the folder
 * unchanged. Probes are then asked to work out from the folder alone whether an earlier attempt
 * landed. One fixture supplies the resolved folder, a fixed time and a file system that can be
 * told to fail, so expected paths and messages are exact strings.
 */
#include "klovi/delivery/files/markdown_folder_connector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "klovi/delivery/core/obsidian_summary_block.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "support/file_connector_values.h"
#include "support/outcome_matchers.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using Config = MarkdownFolderConnector::Config;
using Op = platform::FaultInjectingFileSystem::Op;
using testing::failedWith;
using testing::landedPath;
using testing::notePathHint;
using testing::placementAt;
using testing::request;

JSONValue text(std::string value) { return JSONValue::string(std::move(value)); }

// Sets up a destination folder one level below the scratch root, which leaves room beside it for
// files that a delivery must not reach.
class MarkdownFolderConnectorTest : public ::testing::Test {
 protected:
  MarkdownFolderConnectorTest() {
    std::filesystem::create_directories(scratch_ / "notes");
    // Resolves links in the scratch path first. Where the system's temporary folder is itself
    // behind a link, expected paths would otherwise differ from the resolved ones.
    root_ = std::filesystem::canonical(scratch_.path()).string();
    folder_ = root_ + "/notes";
    // Makes "~" expand to the scratch root instead of the home folder of whoever runs the tests.
    env_.set("HOME", root_);
  }

  DestinationProfile profile(JSONValue::Object config = {}) {
    // emplace() leaves an existing key alone, so a test can pass its own folder_path and still use
    // this helper.
    config.emplace("folder_path", text(folder_));
    return testing::profileWith(ConnectorType::markdownFolder, std::move(config));
  }
  DestinationProfile appendProfile(std::string note = "Running.md") {
    return profile({{"mode", text("append")}, {"append_note", text(std::move(note))}});
  }

  // The fixed time decides the date and time in file names and in dated quick-note entries, so
  // those can be written out literally.
  DeliveryOutcome deliver(const DeliveryRequest& r, const NoteArtifact& artifact,
                          const DestinationProfile& p) {
    return connector_.deliver(r, artifact, p, testing::contextAt(testing::kMarch7At0905));
  }
  DeliveryOutcome deliver(const DeliveryRequest& r, const NoteArtifact& artifact) {
    return deliver(r, artifact, profile());
  }
  DeliveryProbe probe(const DeliveryRequest& r, const NoteArtifact& artifact,
                      const DestinationProfile& p) {
    return connector_.probe(r, artifact, p, testing::contextAt(testing::kMarch7At0905));
  }

  std::string inFolder(std::string_view name) const { return folder_ + "/" + std::string(name); }

  testing::ScratchFolder scratch_;
  std::string root_;    // the scratch folder, resolved
  std::string folder_;  // root_/notes: the destination
  platform::FixedEnvironment env_;
  // Passes calls on to the real file system until a test adds a fault.
  platform::FaultInjectingFileSystem fs_{platform::FileSystem::posix()};
  // Declared after fs_ and env_ because members are built in declaration order and the connector
  // needs both. Faults added to fs_ later still reach it.
  MarkdownFolderConnector connector_{fs_, env_};
  NoteArtifact weekly_ = testing::note("Weekly sync", "# Weekly sync\n\nAgenda.\n");
};

TEST_F(MarkdownFolderConnectorTest, ParsesConfigurationOrNamesTheFirstBrokenRule) {
  std::filesystem::create_directories(scratch_ / "Notes");
  // Gives the table a path that exists but is not a folder.
  scratch_.write("plain-file", "x");
  // A row either holds the expected configuration, or leaves it empty and gives the exact message
  // instead.
  struct Case {
    const char* name;
    JSONValue::Object config;
    std::optional<Config> parsed;  // else `message`
    std::string message;
  };
  // Type and spelling are treated differently: a mode that is not a string counts as absent and
  // falls back to create, while the string "Append" is refused for its case. The blank check
  // ignores surrounding spaces, but the path itself is not trimmed, so a leading space makes it
  // relative. An escaping append_note is refused even when the mode is not append.
  const std::vector<Case> cases = {
      {"only folder_path",
       {{"folder_path", text(folder_)}},
       Config{folder_, Config::Mode::create, "{date} {time} {title}", std::nullopt},
       ""},
      {"tilde",
       {{"folder_path", text("~/Notes")}},
       Config{root_ + "/Notes", Config::Mode::create, "{date} {time} {title}", std::nullopt},
       ""},
      {"append with note",
       {{"folder_path", text(folder_)},
        {"mode", text("append")},
        {"append_note", text("In/Box.md")},
        {"filename_pattern", text("{title}")}},
       Config{folder_, Config::Mode::append, "{title}", "In/Box.md"},
       ""},
      {"mode of another type counts as absent",
       {{"folder_path", text(folder_)}, {"mode", JSONValue::integer(1)}},
       Config{folder_, Config::Mode::create, "{date} {time} {title}", std::nullopt},
       ""},
      {"missing", {}, std::nullopt, "profile P1: missing config.folder_path"},
      {"not a string",
       {{"folder_path", JSONValue::integer(3)}},
       std::nullopt,
       "profile P1: config.folder_path must be a string"},
      {"blank",
       {{"folder_path", text(" \t ")}},
       std::nullopt,
       "profile P1: missing config.folder_path"},
      {"relative",
       {{"folder_path", text("Notes")}},
       std::nullopt,
       "profile P1: folder_path must be absolute"},
      {"leading space",
       {{"folder_path", text(" " + folder_)}},
       std::nullopt,
       "profile P1: folder_path must be absolute"},
      {"dot-dot although it exists",
       {{"folder_path", text(folder_ + "/../notes")}},
       std::nullopt,
       "profile P1: folder_path must not contain '..'"},
      {"missing folder",
       {{"folder_path", text(root_ + "/nowhere")}},
       std::nullopt,
       "profile P1: folder_path is not an existing directory: " + root_ + "/nowhere"},
      {"a file",
       {{"folder_path", text(root_ + "/plain-file")}},
       std::nullopt,
       "profile P1: folder_path is not an existing directory: " + root_ + "/plain-file"},
      {"mode case",
       {{"folder_path", text(folder_)}, {"mode", text("Append")}},
       std::nullopt,
       "profile P1: mode must be \"create\" or \"append\""},
      {"bad pattern",
       {{"folder_path", text(folder_)}, {"filename_pattern", text("{Date}")}},
       std::nullopt,
       "profile P1: filename_pattern has an unknown token {Date} (expected {date}, {time} or "
       "{title})"},
      {"absolute append note",
       {{"folder_path", text(folder_)},
        {"mode", text("append")},
        {"append_note", text("/Inbox.md")}},
       std::nullopt,
       "profile P1: append_note must be relative to the folder and free of '..'"},
      {"escaping append note",
       {{"folder_path", text(folder_)}, {"append_note", text("../Inbox.md")}},
       std::nullopt,
       "profile P1: append_note must be relative to the folder and free of '..'"},
      {"blank append note in append mode",
       {{"folder_path", text(folder_)}, {"mode", text("append")}, {"append_note", text("  ")}},
       std::nullopt,
       "profile P1: mode \"append\" requires config.append_note"},
  };
  for (const Case& c : cases) {
    const DestinationProfile p = testing::profileWith(ConnectorType::markdownFolder, c.config);
    // Each profile goes through both parseConfig and validate, which must agree: what one accepts
    // the other calls valid, and a refusal carries the same error.
    auto parsed = MarkdownFolderConnector::parseConfig(p, fs_, env_);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
      EXPECT_EQ(*parsed, *c.parsed) << c.name;
      EXPECT_TRUE(connector_.validate(p).isValid()) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      // Configuration errors are not retryable, since trying again with the same profile gives the
      // same result.
      const DeliveryError expected(DeliveryErrorClass::config, c.message, false);
      EXPECT_EQ(parsed.error(), expected) << c.name;
      EXPECT_EQ(connector_.validate(p), ProfileValidation::invalid(expected)) << c.name;
    }
  }
}

TEST_F(MarkdownFolderConnectorTest, CreateNamesByPatternAndNeverReplacesAnExistingNote) {
  // The default pattern "{date} {time} {title}" filled in, with the time written as 09-05.
  const std::string first = inFolder("2026-03-07 09-05 Weekly sync.md");
  // The planned path is asked for before anything is written, and the delivery below has to land
  // exactly there.
  EXPECT_EQ(connector_.plannedCreatePath(request(DeliveryOperation::create), weekly_, profile(),
                                         testing::contextAt(testing::kMarch7At0905)),
            first);
  EXPECT_EQ(deliver(request(DeliveryOperation::create), weekly_),
            DeliveryOutcome::delivered(placementAt(first)));
  EXPECT_EQ(scratch_.read("notes/2026-03-07 09-05 Weekly sync.md"), weekly_.content.markdown);

  // The user edits the note; the next delivery of the same minute takes a
  // numbered sibling and leaves the edit alone.
  scratch_.write("notes/2026-03-07 09-05 Weekly sync.md", "my own notes\n");
  // The outcome names the sibling that was written and also carries the planned path, so a caller
  // can tell that the note landed under another name.
  EXPECT_EQ(deliver(request(DeliveryOperation::create), weekly_),
            DeliveryOutcome::delivered(
                placementAt(inFolder("2026-03-07 09-05 Weekly sync-2.md"), first)));
  EXPECT_EQ(scratch_.read("notes/2026-03-07 09-05 Weekly sync.md"), "my own notes\n");
  // The numbered sibling sorts first because "-" comes before "." in byte order.
  EXPECT_EQ(scratch_.names("notes"), (std::vector<std::string>{"2026-03-07 09-05 Weekly sync-2.md",
                                                               "2026-03-07 09-05 Weekly sync.md"}));
  struct stat info {};
  ASSERT_EQ(::stat(inFolder("2026-03-07 09-05 Weekly sync-2.md").c_str(), &info), 0);
  // The numbered sibling gets the same owner-only mode as a note that took its planned name.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(MarkdownFolderConnectorTest, TitlesBecomeOneSafeFileName) {
  // A pattern of the title alone leaves no date in front that could hide an empty or dotted name.
  const DestinationProfile byTitle = profile({{"filename_pattern", text("{title}")}});
  struct Case {
    std::string title;
    std::string name;
  };
  // Separators and leading dots go, so "../../etc/passwd" becomes "etcpasswd"; line breaks and
  // tabs become spaces, other control characters vanish. A title with nothing left falls back to
  // "Meeting". A "{date}" inside a title stays as it is, because inserted text is not expanded
  // again. 200 characters are cut to 120 before the extension, and the decomposed accent comes out
  // composed.
  const std::vector<Case> cases = {
      {"a/b", "ab.md"},
      {"../../etc/passwd", "etcpasswd.md"},
      {"line\nbreak\ttab", "line break tab.md"},
      {"...", "Meeting.md"},
      {std::string("nul\0bell\a", 9), "nulbell.md"},
      {"Caf\u0065\u0301: \"Plan\" <v2>?*|\\", "Caf\u00e9: \"Plan\" <v2>?*|\\.md"},
      {"\u65e5\u672c\u8a9e\u306e\u4f1a\u8b70 \U0001F399\uFE0F",
       "\u65e5\u672c\u8a9e\u306e\u4f1a\u8b70 \U0001F399\uFE0F.md"},
      {"\u202Eevil\u200B", "evil.md"},
      {"{date}", "{date}.md"},
      {std::string(200, 'x'), std::string(120, 'x') + ".md"},
  };
  for (const Case& c : cases) {
    const DeliveryOutcome outcome =
        deliver(request(DeliveryOperation::create), testing::note(c.title, "body"), byTitle);
    EXPECT_EQ(outcome, DeliveryOutcome::delivered(placementAt(inFolder(c.name))))
        << "title " << c.title;
    EXPECT_EQ(scratch_.read("notes/" + c.name), "body") << "title " << c.title;
  }
  // Every note landed directly in the folder: nothing made a sub-folder or
  // escaped it.
  EXPECT_EQ(scratch_.names().size(), 1u);
  for (const std::string& name : scratch_.names("notes")) {
    EXPECT_FALSE(std::filesystem::is_directory(inFolder(name))) << name;
  }
}

// Two ways to steer a create: a full note path, or a sub-folder that keeps the pattern's file
// name. Both must resolve to a place inside the destination.
TEST_F(MarkdownFolderConnectorTest, CreateWithHintsStaysInsideTheFolder) {
  // A note path of the caller's is used as it is, folders made on the way.
  EXPECT_EQ(
      deliver(request(DeliveryOperation::create, notePathHint(inFolder("a/b/Exact.md"))), weekly_),
      DeliveryOutcome::delivered(placementAt(inFolder("a/b/Exact.md"))));
  TargetHint sub;
  sub.folder = "Meetings/2026";
  EXPECT_EQ(deliver(request(DeliveryOperation::create, sub), weekly_),
            DeliveryOutcome::delivered(
                placementAt(inFolder("Meetings/2026/2026-03-07 09-05 Weekly sync.md"))));

  std::filesystem::create_directories(scratch_ / "elsewhere");
  // The link sits inside the destination but leads out of it, so comparing path prefixes alone
  // would accept it.
  std::filesystem::create_directory_symlink(root_ + "/elsewhere", folder_ + "/link");
  TargetHint up;
  up.folder = "../elsewhere";
  TargetHint throughLink;
  // "deeper" does not exist, so the refusal has to come from resolving the part of the path that
  // does, before any folder is made.
  throughLink.folder = "link/deeper";
  struct Case {
    const char* name;
    TargetHint hint;
    std::string message;
  };
  // Each bad target fails as a configuration error. A note path is judged by where it leads,
  // whereas a folder hint with ".." is refused for its form.
  const std::vector<Case> refused = {
      {"note path elsewhere", notePathHint(root_ + "/elsewhere/x.md"),
       root_ + "/elsewhere/x.md lies outside the destination folder"},
      {"note path climbing out", notePathHint(folder_ + "/../elsewhere/x.md"),
       folder_ + "/../elsewhere/x.md lies outside the destination folder"},
      {"note path through a link", notePathHint(folder_ + "/link/x.md"),
       folder_ + "/link/x.md lies outside the destination folder"},
      {"folder climbing out", up,
       "target_hint.folder must be relative to the folder and free of '..'"},
      {"folder through a link", throughLink,
       folder_ + "/link/deeper lies outside the destination folder"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(deliver(request(DeliveryOperation::create, c.hint), weekly_),
              failedWith(DeliveryErrorClass::config, c.message))
        << c.name;
    // Planning applies the same limits as delivering, and answers with no path where a delivery
    // would be refused.
    EXPECT_EQ(connector_.plannedCreatePath(request(DeliveryOperation::create, c.hint), weekly_,
                                           profile(), testing::contextAt(testing::kMarch7At0905)),
              std::nullopt)
        << c.name;
  }
  // Checks that a refusal also made no folders on the other side of the link.
  EXPECT_TRUE(scratch_.names("elsewhere").empty());
}

TEST_F(MarkdownFolderConnectorTest, AppendAddsOneBlankLineAndTheBody) {
  struct Case {
    std::string before;
    std::string body;
    std::string after;
  };
  // A missing final line feed is added, then one blank line, then the body with its own line feed:
  // "A" and "A\n" both end as "A\n\nB\n". Blank lines already there are not merged, so "A\n\n"
  // gains another. An empty note gets no separator at all.
  const std::vector<Case> cases = {
      {"", "B", "B\n"},         {"", "B\n", "B\n"},         {"A", "B", "A\n\nB\n"},
      {"A\n", "B", "A\n\nB\n"}, {"A\n", "B\n", "A\n\nB\n"}, {"A\n\n", "B", "A\n\n\nB\n"},
  };
  for (const Case& c : cases) {
    // Resets the note for each row, as the rows would otherwise add up.
    scratch_.write("notes/Running.md", c.before);
    EXPECT_EQ(
        deliver(request(DeliveryOperation::append), testing::note("t", c.body), appendProfile()),
        DeliveryOutcome::delivered(placementAt(inFolder("Running.md"))));
    EXPECT_EQ(scratch_.read("notes/Running.md"), c.after)
        << "before: " << c.before << " body: " << c.body;
  }
}

// Quick notes arrive with their closing line feed; a running note that
// starts empty holds the first entry, one blank line, the second entry.
TEST_F(MarkdownFolderConnectorTest, ARunningNoteSeparatesItsEntriesByOneBlankLine) {
  // Starts empty, so the first entry lands without a blank line above it.
  scratch_.write("notes/Running.md", "");
  for (const std::string entry : {"- 09:05 buy milk\n", "- 09:40 call Bob\n"}) {
    ASSERT_TRUE(
        deliver(request(DeliveryOperation::append), testing::quickNote(entry), appendProfile())
            .isDelivered());
  }
  // The first entry already ends in a line feed, so the second adds one more for the blank line.
  // Both entries gain the day because "Running" does not tell it.
  EXPECT_EQ(scratch_.read("notes/Running.md"),
            "- 2026-03-07 09:05 buy milk\n\n- 2026-03-07 09:40 call Bob\n");
}

TEST_F(MarkdownFolderConnectorTest, AppendKeepsWhatTheUserWroteBetweenDeliveries) {
  scratch_.write("notes/Log.md", "# Log\n");
  // The profile used here does not set append mode: the operation of the request decides, and the
  // hint supplies the note that append_note would otherwise name.
  const DeliveryRequest toLog =
      request(DeliveryOperation::append, notePathHint(inFolder("Log.md")));
  ASSERT_TRUE(deliver(toLog, testing::note("t", "first")).isDelivered());
  // Writes the user's line straight under the first entry, which leaves the file different from
  // what the connector last wrote.
  scratch_.write("notes/Log.md", scratch_.read("notes/Log.md") + "user line\n");
  ASSERT_TRUE(deliver(toLog, testing::note("t", "second")).isDelivered());
  // The second append builds on the file as it is now. The user's line keeps its place, and the
  // blank line goes after it.
  EXPECT_EQ(scratch_.read("notes/Log.md"), "# Log\n\nfirst\nuser line\n\nsecond\n");
}

TEST_F(MarkdownFolderConnectorTest, AppendDatesAQuickNoteEntryOnlyWhereTheNoteLacksItsDay) {
  scratch_.write("notes/Inbox.md", "");
  scratch_.write("notes/2026-03-07.md", "");
  // The entry itself carries just a time; the connector decides per target note whether the day
  // must be added.
  const NoteArtifact entry = testing::quickNote("- 09:05 buy milk");
  ASSERT_TRUE(deliver(request(DeliveryOperation::append, notePathHint(inFolder("Inbox.md"))), entry)
                  .isDelivered());
  ASSERT_TRUE(
      deliver(request(DeliveryOperation::append, notePathHint(inFolder("2026-03-07.md"))), entry)
          .isDelivered());
  // The day goes between the dash and the time here, while the note named after that day keeps the
  // entry unchanged.
  EXPECT_EQ(scratch_.read("notes/Inbox.md"), "- 2026-03-07 09:05 buy milk\n");
  EXPECT_EQ(scratch_.read("notes/2026-03-07.md"), "- 09:05 buy milk\n");
}

TEST_F(MarkdownFolderConnectorTest, AppendRefusalsChangeNothing) {
  std::filesystem::create_directories(scratch_ / "elsewhere");
  scratch_.write("elsewhere/secret.md", "keep\n");
  // The link has an ordinary name inside the folder, but writing through it would change a file
  // outside.
  std::filesystem::create_symlink(root_ + "/elsewhere/secret.md", folder_ + "/Linked.md");
  struct Case {
    const char* name;
    DeliveryRequest request;
    DestinationProfile profile;
    DeliveryOutcome outcome;
  };
  // Missing targets, a note that does not exist, paths leading outside and an unsupported
  // operation each have their own class and message. Append does not create its note: a mistyped
  // name should fail and not start a new file.
  const std::vector<Case> cases = {
      {"no target", request(DeliveryOperation::append), profile(),
       failedWith(DeliveryErrorClass::config,
                  "append requires target_hint.note_path or config.append_note")},
      {"missing note", request(DeliveryOperation::append), appendProfile("Missing.md"),
       failedWith(DeliveryErrorClass::notFound,
                  "append target does not exist: " + inFolder("Missing.md"))},
      {"note elsewhere",
       request(DeliveryOperation::append, notePathHint(root_ + "/elsewhere/secret.md")), profile(),
       failedWith(DeliveryErrorClass::config,
                  root_ + "/elsewhere/secret.md lies outside the destination folder")},
      {"link out of the folder", request(DeliveryOperation::append), appendProfile("Linked.md"),
       failedWith(DeliveryErrorClass::config,
                  inFolder("Linked.md") + " lies outside the destination folder")},
      {"anchored replace", request(DeliveryOperation::anchoredReplace), profile(),
       failedWith(DeliveryErrorClass::unsupportedOperation,
                  "markdown_folder does not support anchored_replace")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deliver(c.request, weekly_, c.profile), c.outcome) << c.name;
  }
  EXPECT_EQ(scratch_.read("elsewhere/secret.md"), "keep\n");
  // No Missing.md appeared, and the link was not replaced by a regular file.
  EXPECT_EQ(scratch_.names("notes"), std::vector<std::string>{"Linked.md"});
}

TEST_F(MarkdownFolderConnectorTest, FailedWritesLeaveTheFolderAsItWas) {
  scratch_.write("notes/Running.md", "old\n");
  // Append puts the new text in place with a rename, so failing that step shows that the old note
  // stays whole until the very end.
  fs_.failAlways(Op::rename, ENOSPC);
  EXPECT_EQ(deliver(request(DeliveryOperation::append), weekly_, appendProfile()),
            failedWith(DeliveryErrorClass::io,
                       "append " + inFolder("Running.md") + ": out of space", true));
  // The note's file is unnamed where the file system allows, else a named
  // temporary file; either refusal is the same failure.
  for (Op denied : {Op::createUnnamedFile, Op::createTempFile}) {
    // Clears the rename fault on the first pass and the earlier refusal on the second.
    fs_.clear();
    // Without this the unnamed file would succeed and the named one would never be tried.
    // EOPNOTSUPP leads to the fallback; EACCES on the first pass is reported at once.
    if (denied == Op::createTempFile) fs_.failAlways(Op::createUnnamedFile, EOPNOTSUPP);
    fs_.failAlways(denied, EACCES);
    EXPECT_EQ(
        deliver(request(DeliveryOperation::create), weekly_),
        failedWith(DeliveryErrorClass::permission, "create: cannot create a temp note in " +
                                                       folder_ + ": permission denied (errno 13)"));
  }
  fs_.clear();
  EXPECT_EQ(scratch_.read("notes/Running.md"), "old\n");
  // Covers the failed append and both failed creates: no temporary file of theirs remains.
  EXPECT_EQ(scratch_.names("notes"), std::vector<std::string>{"Running.md"});
}

TEST_F(MarkdownFolderConnectorTest, TargetedUpdatePatchesTheSummaryInPlace) {
  // A note as it looks before any summary: the user's intro, then the transcript with the audio
  // link that identifies it.
  const std::string fresh =
      "# M\n\nmy intro\n\n## \U0001F399\uFE0F Transcript\n_Audio: [[/rec/r.m4a]]_\n\nhello\n";
  // The expected result puts the summary after the intro and wraps the transcript in the fold,
  // without its final line feed. The intro stays untouched.
  const std::string folded = std::string("# M\n\nmy intro\n\n## Summary\nS") +
                             std::string(ObsidianSummaryBlock::foldOpener) +
                             "## \U0001F399\uFE0F Transcript\n_Audio: [[/rec/r.m4a]]_\n\nhello" +
                             std::string(ObsidianSummaryBlock::foldCloser);
  TargetHint hint = notePathHint(inFolder("M.md"));
  // The marker equals the audio path inside the transcript's link; that is how the update finds
  // the block to change.
  hint.anchorMarker = "/rec/r.m4a";

  NoteArtifact withSummary = weekly_;
  // The trailing line feed of the section does not show up as an extra blank line in the result.
  withSummary.content.sections.summaryMarkdown = "## Summary\nS\n";
  scratch_.write("notes/M.md", fresh);
  EXPECT_EQ(deliver(request(DeliveryOperation::targetedUpdate, hint), withSummary),
            DeliveryOutcome::delivered(placementAt(inFolder("M.md"))));
  EXPECT_EQ(scratch_.read("notes/M.md"), folded);

  // A payload wins over the artifact; the earlier summary and fold go.
  DeliveryRequest withPayload = request(DeliveryOperation::targetedUpdate, hint);
  // Runs on the note the first update already changed, so the existing fold has to be recognized
  // and not wrapped a second time.
  withPayload.payloadMarkdown = "## Summary\nT";
  ASSERT_TRUE(deliver(withPayload, withSummary).isDelivered());
  std::string again = folded;
  // 12 is the length of "## Summary\nS" (10 + 1 + 1). The expected note differs from the first
  // result in the summary's text alone.
  again.replace(again.find("## Summary\nS"), 12, "## Summary\nT");
  EXPECT_EQ(scratch_.read("notes/M.md"), again);

  // Without a summary section the whole Markdown is the summary.
  scratch_.write("notes/M.md", fresh);
  // The artifact has no separate summary, so its full text is used. Just the start of the note is
  // compared, as the fold was checked above.
  ASSERT_TRUE(deliver(request(DeliveryOperation::targetedUpdate, hint),
                      testing::note("t", "## Summary\nWhole"))
                  .isDelivered());
  EXPECT_TRUE(scratch_.read("notes/M.md").starts_with("# M\n\nmy intro\n\n## Summary\nWhole\n"));

  TargetHint noAnchor = notePathHint(inFolder("M.md"));
  TargetHint otherAudio = hint;
  otherAudio.anchorMarker = "/rec/other.m4a";
  struct Case {
    TargetHint hint;
    DeliveryOutcome outcome;
  };
  // The note path is checked before the anchor: an empty hint lacks both but reports the path. An
  // unknown anchor is named by its file name, not its full path.
  const std::vector<Case> refused = {
      {TargetHint{},
       failedWith(DeliveryErrorClass::config, "targeted_update requires target_hint.note_path")},
      {noAnchor, failedWith(DeliveryErrorClass::config,
                            "targeted_update requires target_hint.anchor_marker (the audio path)")},
      {otherAudio,
       failedWith(DeliveryErrorClass::anchorUnresolved, "no summary block anchored on other.m4a")},
  };
  const std::string before = scratch_.read("notes/M.md");
  for (const Case& c : refused) {
    EXPECT_EQ(deliver(request(DeliveryOperation::targetedUpdate, c.hint), withSummary), c.outcome);
  }
  // An update without a matching anchor must not fall back to adding the summary somewhere else.
  EXPECT_EQ(scratch_.read("notes/M.md"), before);
}

TEST_F(MarkdownFolderConnectorTest, ProbesTellFromTheFolderWhetherAnAttemptLanded) {
  const DeliveryRequest plannedCreate =
      request(DeliveryOperation::create, notePathHint(inFolder("Planned.md")));
  // Nothing of the planned name or its numbered siblings exists yet, which is the case where the
  // probe can say no for certain.
  EXPECT_EQ(probe(plannedCreate, weekly_, profile()).kind(), DeliveryProbe::Kind::notDelivered);
  scratch_.write("notes/Planned.md", "someone else's\n");
  // The planned name holds foreign text and the numbered sibling holds ours, as after a delivery
  // that had to step aside.
  scratch_.write("notes/Planned-2.md", weekly_.content.markdown);
  EXPECT_EQ(probe(plannedCreate, weekly_, profile()),
            DeliveryProbe::delivered(placementAt(inFolder("Planned-2.md"))));

  // The entry is undated but the note holds it with its day. The probe must add the day as append
  // does, or it would miss its own entry and invite a second delivery.
  const NoteArtifact entry = testing::quickNote("- 09:05 call Bob");
  scratch_.write("notes/Running.md", "x\n\n- 2026-03-07 09:05 call Bob\n");
  EXPECT_EQ(probe(request(DeliveryOperation::append), entry, appendProfile()),
            DeliveryProbe::delivered(placementAt(inFolder("Running.md"))));

  std::filesystem::create_directories(scratch_ / "elsewhere");
  // An exact copy of the note outside the destination, which the probe must not accept as proof.
  scratch_.write("elsewhere/copy.md", weekly_.content.markdown);
  DeliveryRequest update =
      request(DeliveryOperation::targetedUpdate, notePathHint(inFolder("Running.md")));
  update.payloadMarkdown = "call Bob";
  // In turn: no planned path to look at, a profile that does not parse, a path outside the folder,
  // no append target, an unsupported operation, and a note that lacks the text. None of them
  // proves that nothing landed, so the answer stays open.
  const std::vector<std::pair<DeliveryRequest, DestinationProfile>> indeterminate = {
      {request(DeliveryOperation::create), profile()},
      {plannedCreate, testing::profileWith(ConnectorType::markdownFolder, {})},
      {request(DeliveryOperation::create, notePathHint(root_ + "/elsewhere/copy.md")), profile()},
      {request(DeliveryOperation::append), profile()},
      {request(DeliveryOperation::anchoredReplace), profile()},
      {request(DeliveryOperation::targetedUpdate, notePathHint(inFolder("Running.md"))), profile()},
  };
  for (const auto& [r, p] : indeterminate) {
    EXPECT_EQ(probe(r, weekly_, p), DeliveryProbe::indeterminate()) << rawValue(r.operation);
  }
  // The same request with a payload is decided by finding "call Bob" in the note. No anchor marker
  // is set, so the probe does not need the one an update requires.
  EXPECT_EQ(probe(update, weekly_, profile()),
            DeliveryProbe::delivered(placementAt(inFolder("Running.md"))));
}

TEST_F(MarkdownFolderConnectorTest, OpenTargetIsAFileUrlOfTheLandedPath) {
  DeliveryReceipt receipt;
  receipt.receiptId = "R1";
  receipt.externalRef = JSONValue::Object{{"path", text("/Users/x/My Notes/a#b.md")}};
  // The URL escapes the space and the "#", which would otherwise start a fragment and cut the path
  // short, while the slashes stay. The second value keeps the plain path.
  EXPECT_EQ(connector_.openTarget(receipt, profile()),
            (OpenAction{"file:///Users/x/My%20Notes/a%23b.md", "/Users/x/My Notes/a#b.md"}));
  receipt.externalRef = JSONValue::Object{{"path", text("/n/Caf\u00e9.md")}};
  // Non-ASCII letters are escaped by their UTF-8 bytes: the accented e is C3 A9.
  EXPECT_EQ(connector_.openTarget(receipt, profile())->url, "file:///n/Caf%C3%A9.md");

  // An empty path is treated as having no landing path, so no link to the file system root is
  // produced.
  receipt.externalRef = JSONValue::Object{{"path", text("")}};
  EXPECT_EQ(connector_.openTarget(receipt, profile()).error(),
            DeliveryError(DeliveryErrorClass::notFound, "receipt R1 has no landing path", false));
  // The byte 0xFF cannot occur in UTF-8, so the path is reported as not encodable instead of being
  // turned into a URL that opens something else.
  receipt.externalRef = JSONValue::Object{{"path", text("/n/\xff.md")}};
  EXPECT_EQ(connector_.openTarget(receipt, profile()).error(),
            DeliveryError(DeliveryErrorClass::other, "cannot encode path for receipt R1", false));
}

}  // namespace
}  // namespace klovi::delivery
