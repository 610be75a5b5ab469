// The destinations model over real files under a temporary home: what a
// reload publishes, the save's guard against a live pipeline (state files
// naming a live child) and another save, the outbox's left-behind counts
// from the real delivery program over an outbox the real router made, and
// the switch world it gathers.
#include "klovi/app/destinations/destinations_model.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "script_root.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::writeFile;
using Model = DestinationsModel;
using Snapshot = Model::OutboxSnapshot;
using Consequences = DestinationSwitchConsequences;

class DestinationsModelTest : public ::testing::Test {
 protected:
  // The destinations file lies outside the settings folder and is named in config.env. The model
  // helper passes the same path in the process environment, so both sources agree.
  DestinationsModelTest() : env_(root_.root(), root_.state(), root_.home()) {
    fs::create_directories(root_.path("notes"));
    fs::create_directories(root_.home() + "/.config/klovi");
    writeDestinations(R"("meeting":"notes")");
    writeFile(env_.configEnvPath,
              "export KLOVI_DESTINATIONS_FILE=\"" + destinationsFile() + "\"\n");
  }
  std::string destinationsFile() const { return root_.path("destinations.json"); }
  // The id "notes" appears twice, first as a markdown folder and last as an Obsidian vault, so
  // that tests can see which entry wins. The argument is the raw inside of the defaults object and
  // decides which profiles are routed.
  void writeDestinations(const std::string& defaults) const {
    writeFile(destinationsFile(),
              R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
              R"("display_name":"Team notes","config":{"folder_path":")" +
                  root_.path("notes") +
                  R"("}},{"profile_id":"apple","connector":"apple_notes","display_name":"Notes",)"
                  R"("config":{"account_name":"iCloud","folder_name":"Meetings"}},)"
                  R"({"profile_id":"notes","connector":"obsidian","config":{}}],)"
                  R"("defaults":{)" +
                  defaults + "}}");
  }
  std::unique_ptr<Model> model(Model::OutboxReader outbox = {},
                               std::map<std::string, std::string> processEnv = {}) {
    // emplace does not replace a key that is already there, so a test can pass its own
    // destinations file.
    processEnv.emplace("KLOVI_DESTINATIONS_FILE", destinationsFile());
    return std::make_unique<Model>(
        env_, std::move(processEnv),
        Model::Seams{fs_, system_, clock_, platform::TimeZone::utc(), refusals_}, std::move(outbox),
        &defaults_);
  }
  // Runs the real command-line program with the fixture's home, state folder and destinations
  // file, so that whatever it records is in the outbox the model will read.
  klovi::testing::ProcessResult klovi(const std::vector<std::string>& args,
                                      const std::string& input = "") const {
    std::vector<std::string> argv = {KLOVI_CLI_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return klovi::testing::runProcess(argv, input,
                                      {"HOME=" + root_.home(), "KLOVI_STATE_DIR=" + root_.state(),
                                       "KLOVI_DESTINATIONS_FILE=" + destinationsFile()});
  }
  std::optional<Model::LeftBehind> leftBehind(Model& m) {
    // The outer optional says whether the callback has run, the inner one whether the outbox could
    // be read. Without the two layers, "unknown" would look the same as "no answer yet" and the
    // wait would not end.
    std::optional<std::optional<Model::LeftBehind>> answer;
    m.leftBehindOutbox([&](std::optional<Model::LeftBehind> got) { answer = got; });
    EXPECT_TRUE(testing::runUntil([&] { return answer.has_value(); }));
    return answer.value_or(std::nullopt);
  }
  Consequences::World world(Model& m, const DestinationDraft& draft) {
    std::optional<Consequences::World> answer;
    m.world(draft, [&](Consequences::World got) { answer = std::move(got); });
    EXPECT_TRUE(testing::runUntil([&] { return answer.has_value(); }));
    return answer.value_or(Consequences::World{});
  }

  testing::ScriptRoot root_;
  AppEnvironment env_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment system_{{{"PATH", "/usr/bin:/bin"}, {"HOME", root_.home()}},
                                     root_.home()};
  platform::ManualClock clock_;
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
  UserDefaults defaults_{fs_, root_.path("defaults.json")};
};

TEST_F(DestinationsModelTest, AReloadPublishesFirstMatchProfilesAndTheRoutes) {
  auto m = model();
  // Building a model reads no profiles. The lists stay empty until reload is called.
  EXPECT_TRUE(m->profiles().empty());
  testing::SignalWaiter profiles(m.get(), &Model::profilesChanged);
  m->reload();
  EXPECT_EQ(profiles.count(), 1);
  // The file has three entries but two ids. The second "notes" is dropped, and the name Team notes
  // shows that the first one was kept.
  ASSERT_EQ(m->profiles().size(), 2u);
  EXPECT_EQ(m->profiles()[0].summary.displayName, "Team notes");
  EXPECT_TRUE(m->profiles()[0].routed);
  EXPECT_TRUE(m->profiles()[0].summary.valid);
  EXPECT_EQ(m->profiles()[1].profileId(), "apple");
  EXPECT_FALSE(m->profiles()[1].routed);
  // All three kinds of capture are listed in a fixed order, even though the file routes just the
  // meeting. The others appear without a profile.
  EXPECT_EQ(m->routes(),
            (std::vector<CaptureRoute>{
                {"meeting", "notes"}, {"quick-note", std::nullopt}, {"import", std::nullopt}}));
  EXPECT_EQ(m->loadError(), std::nullopt);
  EXPECT_EQ(Model::name(m->currentSummary(), root_.home()), root_.path("notes"));
}

TEST_F(DestinationsModelTest, AFileThatDoesNotReadEmptiesTheListsWithItsReason) {
  auto m = model();
  // A good file is loaded first, so the lists have something in them that the failed reload must
  // clear. Old profiles beside a load error would mislead.
  m->reload();
  // One file is not JSON and the other is valid JSON of a newer schema. Both are refused as a
  // whole, and the reason starts with the file's name.
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"{", "destinations.json: DestinationProfileStore: malformed \u2014 not valid JSON"},
      {R"({"v":2})",
       "destinations.json: DestinationProfileStore: schema v2 is newer than the supported v1"},
  };
  for (const auto& c : cases) {
    writeFile(destinationsFile(), c.bytes);
    m->reload();
    EXPECT_TRUE(m->profiles().empty());
    EXPECT_TRUE(m->routes().empty());
    EXPECT_EQ(m->loadError(), c.error);
    EXPECT_EQ(m->currentSummary(), std::nullopt);
    // With no summary there is still a phrase to show, one that fits into a sentence where a name
    // would stand.
    EXPECT_EQ(Model::name(m->currentSummary(), root_.home()), "your current destination");
  }
}

TEST_F(DestinationsModelTest, ASaveIsRefusedWhileThePipelineLivesOrAnotherSaveRuns) {
  auto m = model();
  {
    // The returned value holds the guard for as long as it lives. The inner block ends its life,
    // which is why the beginCommit after the block succeeds.
    auto first = m->beginCommit();
    ASSERT_TRUE(first);
    // The second attempt comes from another model object and is still refused, so the guard is
    // shared between models and not kept in each.
    auto second = model()->beginCommit();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), Model::Refusal::commitInFlight);
    EXPECT_EQ(Model::describe(second.error()),
              "Klovi is still saving your last destination change. Try again in a moment.");
  }
  EXPECT_TRUE(m->beginCommit());

  // A state file counts just while the process it names is running, so the test needs a real
  // process with a real pid.
  klovi::testing::ChildProcess child({"/bin/sleep", "300"});
  const std::string pid = "pid=" + std::to_string(child.pid()) + "\n";
  // Taken from the clock the model itself reads, so the start time in the file agrees with the
  // model's idea of now.
  const auto now =
      std::to_string(static_cast<long>(platform::unixSecondsWithFraction(clock_.now())));
  // Each file is put in place alone and removed at the end of its turn, so each one is shown to be
  // enough to block a save.
  const struct {
    const char* file;
    std::string contents;
  } states[] = {
      {"meeting-starting", pid + "started_at=" + now + "\n"},
      {"recording-state", pid + "marker=M1\n"},
      {"pipeline-status", pid + "phase=transcribing\n"},
  };
  fs::create_directories(root_.state());
  for (const auto& s : states) {
    SCOPED_TRACE(s.file);
    writeFile(root_.state() + "/" + s.file, s.contents);
    EXPECT_TRUE(m->pipelineLive());
    auto refused = m->beginCommit();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Model::Refusal::pipelineLive);
    fs::remove(root_.state() + "/" + s.file);
  }
  child.kill(SIGKILL);
  // The wait is needed after the kill. A child that has ended but has not been waited for keeps
  // its pid, and a check of that pid would still find it.
  child.wait();
  // A pid that has gone is no pipeline.
  writeFile(root_.state() + "/pipeline-status", pid + "phase=transcribing\n");
  EXPECT_FALSE(m->pipelineLive());
  EXPECT_TRUE(m->beginCommit());
}

TEST_F(DestinationsModelTest, NotesOwedToUnroutedProfilesAreLeftBehind) {
  // Adds two fixed entries to the chosen numbers: one that was not attempted, for C, and a failed
  // one that names no profile.
  const auto entries = [](int a, int b) {
    std::vector<OutboxWireEntry> list;
    for (int i = 0; i < a; ++i) list.push_back({"x", "failed", "A"});
    for (int i = 0; i < b; ++i) list.push_back({"y", "interrupted", "B"});
    list.push_back({"z", "never_attempted", "C"});
    list.push_back({"w", "failed", std::nullopt});
    return list;
  };
  // Of the seven entries, three for A, two for B and the one without a profile are journalled,
  // which makes six. The entry for C counts as never attempted. The count by profile leaves out
  // the nameless entry, so it adds up to five.
  const Snapshot snapshot = Snapshot::from(entries(3, 2));
  EXPECT_EQ(snapshot.journalled, 6);
  EXPECT_EQ(snapshot.neverAttempted, 1);
  EXPECT_EQ(snapshot.profileIds, (std::set<std::string>{"A", "B", "C"}));
  EXPECT_EQ(snapshot.journalledByProfile, (std::map<std::string, int>{{"A", 3}, {"B", 2}}));

  // Left behind are journalled notes whose profile no route names. With B routed, A's three remain
  // and A can be named. With neither routed, 3 + 2 = 5 remain and no single name fits. With both
  // routed, nothing remains. C does not count, as its entry was not started.
  const struct {
    std::string defaults;
    Model::LeftBehind left;
  } cases[] = {
      {R"("meeting":"B")", {3, "A"}},
      {R"("meeting":"notes")", {5, std::nullopt}},
      {R"("meeting":"A","import":"B")", {0, std::nullopt}},
  };
  auto m = model([&] { return std::optional(snapshot); });
  for (const auto& c : cases) {
    // The profile list is empty on purpose: the routes alone decide what is left behind.
    writeFile(destinationsFile(), R"({"v":1,"profiles":[],"defaults":{)" + c.defaults + "}}");
    m->reload();
    EXPECT_EQ(leftBehind(*m), c.left) << c.defaults;
  }
  // An outbox that cannot be read gives no answer. A zero here would claim that nothing is owed.
  EXPECT_EQ(leftBehind(*model([] { return std::optional<Snapshot>(); })), std::nullopt);
}

TEST_F(DestinationsModelTest, TheRowStateKeepsTheLastKnownReading) {
  using Row = Model::LeftBehindRowState;
  // A failed reading does not wipe out a known count, but a row that had none becomes unknown. A
  // fresh reading replaces either state.
  const Row known = Row::known({2, std::nullopt});
  EXPECT_EQ(known.advanced(std::nullopt), known);
  EXPECT_EQ(Row{}.advanced(std::nullopt).kind, Row::Kind::unknown);
  const Row unknown{Row::Kind::unknown, {}};
  EXPECT_EQ(unknown.advanced(Model::LeftBehind{1, "A"}), Row::known({1, "A"}));
}

TEST_F(DestinationsModelTest, TheRealProgramsOutboxGivesTheCounts) {
  // Puts the real program where the model's own delivery client looks for it. The test calls the
  // same binary directly through its full path.
  fs::create_symlink(KLOVI_CLI_BINARY, root_.bin() + "/klovi");
  // Two notes are created but just N-1 is sent, so N-2 stays behind as one whose delivery has not
  // started.
  for (const char* id : {"N-1", "N-2"}) {
    ASSERT_EQ(klovi({"artifact", "create", std::string("--id=") + id, "--kind=meeting",
                     "--markdown", "-", "--title=Standup", "--id-only"},
                    "# Standup\n")
                  .status,
              0);
  }
  // Apple Notes deliveries are handed to the application: journalled,
  // still owed, to a profile no route names.
  ASSERT_EQ(
      klovi({"deliver", "N-1", "--operation=create", "--target-note=", "--to=apple", "--porcelain"})
          .status,
      1);
  // Checks that the program can list its outbox at all. If it could not, the count below would
  // fail without saying why.
  const auto listing = klovi({"deliveries", "list", "--failed", "--json"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  auto m = model();
  m->reload();
  // The one note is N-1, owed to apple while the meeting route names notes. N-2 was not attempted
  // and is not counted.
  EXPECT_EQ(leftBehind(*m), (Model::LeftBehind{1, "apple"}));

  const auto w =
      world(*m, DestinationDraft(DestinationDraft::Obsidian{root_.path("notes")}, root_.home()));
  ASSERT_TRUE(w.outbox);
  // One note owed, one not started. These are the same two notes seen through the world, which
  // gathers its own reading of the outbox.
  const Consequences::World::OutboxCounts counts(1, 1, 0);
  EXPECT_EQ(*w.outbox, counts);
  EXPECT_EQ(w.currentName, root_.path("notes"));
  EXPECT_FALSE(w.pipelineLive);
  EXPECT_EQ(w.homeForDisplay, root_.home());
}

TEST_F(DestinationsModelTest, ADeliveryProgramThatNeverAnswersLeavesTheOutboxUnknown) {
  // exec turns the shell into the sleep itself, so ending the program leaves no sleeping child
  // behind.
  root_.script("klovi", "exec sleep 300");
  // The delivery client's limit runs on the real clock: this waits 4 s.
  auto m = std::make_unique<Model>(
      env_, std::map<std::string, std::string>{{"KLOVI_DESTINATIONS_FILE", destinationsFile()}},
      Model::Seams{fs_, system_, platform::Clock::real(), platform::TimeZone::utc(), refusals_});
  m->reload();
  // Running out of time is reported as unknown, like any outbox that could not be read.
  EXPECT_EQ(leftBehind(*m), std::nullopt);
}

TEST_F(DestinationsModelTest, QuickNoteSettingsPreferANonEmptyProcessValue) {
  // The settings file pins Inbox.md. An empty process value counts as not set, so the file's mode
  // applies. The value "weekly" overrides the file, and the pinned note then plays no part.
  writeFile(env_.configEnvPath, "KLOVI_QUICKNOTE_MODE=note\nKLOVI_QUICKNOTE_NOTE=Inbox.md\n");
  EXPECT_EQ(model({}, {{"KLOVI_QUICKNOTE_MODE", ""}})->quickNotePlacement(),
            Consequences::QuickNotePlacement::pinned("Inbox.md"));
  EXPECT_EQ(model({}, {{"KLOVI_QUICKNOTE_MODE", "weekly"}})->quickNotePlacement(),
            Consequences::QuickNotePlacement::periodic());

  writeFile(root_.path("notes/Inbox.md"), "");
  // A folder whose name looks like a note, to tell "something has this name" from "this is a
  // file".
  fs::create_directories(root_.path("notes/Folder.md"));
  const auto pinned = [&](const char* name) {
    return Model::pinnedNoteExists(Consequences::QuickNotePlacement::pinned(name),
                                   root_.path("notes"), fs_);
  };
  EXPECT_TRUE(pinned("Inbox.md"));
  EXPECT_FALSE(pinned("Folder.md"));
  EXPECT_FALSE(pinned("Missing.md"));
  // Without a root there is nothing to look in, so the answer is no, whatever the note is called.
  EXPECT_FALSE(
      Model::pinnedNoteExists(Consequences::QuickNotePlacement::pinned("Inbox.md"), "", fs_));
  const auto append = [&](const char* name, DestinationStep::FolderMode mode) {
    return Model::appendNoteExists(
        DestinationDraft(
            DestinationDraft::MarkdownFolder{root_.path("notes"), mode, "{date}", name},
            root_.home()),
        fs_);
  };
  // Unlike the pinned note, the append note counts as existing when a folder has its name. In
  // create mode the answer is no even though Inbox.md is there, because that mode appends to
  // nothing.
  EXPECT_TRUE(append("Folder.md", DestinationStep::FolderMode::append));
  EXPECT_FALSE(append("Inbox.md", DestinationStep::FolderMode::create));
  EXPECT_FALSE(append("Missing.md", DestinationStep::FolderMode::append));
}

TEST(DestinationsModelNameTest, TheCurrentDestinationByName) {
  MeetingDestinationSummary notes;
  notes.connectorId = "apple_notes";
  EXPECT_EQ(Model::name(notes, "/h"), "Apple Notes");
  // A chosen folder's name is preferred, and the service's own name is the fallback while none is
  // set. The vault below works the same way with its path, which is shortened to ~ when it lies
  // under the given home.
  notes.notesFolderName = "Meetings";
  EXPECT_EQ(Model::name(notes, "/h"), "Meetings");
  MeetingDestinationSummary notion;
  notion.connectorId = "notion";
  EXPECT_EQ(Model::name(notion, "/h"), "Notion");
  MeetingDestinationSummary vault;
  vault.connectorId = "obsidian";
  EXPECT_EQ(Model::name(vault, "/h"), "Obsidian vault");
  vault.path = "/h/Vault";
  EXPECT_EQ(Model::name(vault, "/h"), "~/Vault");
}

}  // namespace
}  // namespace klovi::app
