// Where the next meeting note goes, from the destinations file the
// application finds, and opening a finished run's note: the record bar with
// the real delivery program and with script doubles of it, over real state
// folders and receipts; and the wording and link checks those use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "script_root.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using klovi::testing::writeFile;
using Destination = RecordBarDestination;

// Notes as far as the folder look-up asks it: one account, and the folder
// "Meetings" while `folderThere`; a missing one is answered as Notes'
// automation answers it.
class FolderOnlyNotes final : public delivery::NotesAutomation {
 public:
  explicit FolderOnlyNotes(bool folderThere) : folderThere_(folderThere) {}
  bool isAuthoritative() const override { return true; }
  [[nodiscard]] std::expected<delivery::NotesAccountRef, delivery::DeliveryError> resolveAccount(
      const std::optional<std::string>&, const std::optional<std::string>&) override {
    // The requested account is not looked at: every request gets this one, so only the folder can
    // make a look-up fail.
    return delivery::NotesAccountRef{"a1", "iCloud"};
  }
  [[nodiscard]] std::expected<delivery::NotesFolderRef, delivery::DeliveryError> resolveFolder(
      const delivery::NotesAccountRef& account, const std::optional<std::string>&,
      const std::optional<std::string>& name) override {
    // The folder is tied to the account it was asked for, whatever folder name or identifier came
    // with the request.
    if (folderThere_) return delivery::NotesFolderRef{"f1", "Meetings", account.id, false};
    return refused("no Apple Notes folder called \"" + name.value_or("") + "\"");
  }
  // From here on each method refuses. A folder look-up that tried to read or write notes would get
  // an error instead of passing unnoticed.
  [[nodiscard]] std::expected<delivery::NotesNoteRef, delivery::DeliveryError> createNote(
      const delivery::NotesFolderRef&, const std::string&, const std::string&) override {
    return refused("not here");
  }
  [[nodiscard]] std::expected<delivery::NotesNoteSnapshot, delivery::DeliveryError> note(
      const std::string&) override {
    return refused("not here");
  }
  [[nodiscard]] std::expected<delivery::NotesNoteRef, delivery::DeliveryError> setNoteBody(
      const std::string&, const delivery::NotesCASToken&, const std::string&) override {
    return refused("not here");
  }
  [[nodiscard]] std::expected<std::vector<delivery::NotesNoteSnapshot>, delivery::DeliveryError>
  notes(const delivery::NotesFolderRef&, const std::string&) override {
    return refused("not here");
  }
  [[nodiscard]] std::expected<delivery::NotesNoteSnapshot, delivery::DeliveryError> note(
      const delivery::NotesFolderRef&, const std::string&) override {
    return refused("not here");
  }

 private:
  // The one place where refusals are made, so a missing folder and an unsupported call differ only
  // in their message. It is static because it needs nothing from the object.
  static std::unexpected<delivery::DeliveryError> refused(const std::string& message) {
    return std::unexpected(
        delivery::DeliveryError(delivery::DeliveryErrorClass::config, message, false));
  }
  bool folderThere_;
};

// A look-up whose Notes runs and answers the consent `status`.
struct NotesAnswers {
  // Both fields are read at the time of each call, not when the look-up is made, so a test can
  // change them between two refreshes of the same model.
  int32_t status = 0;
  bool folderThere = true;
  // The functions handed out keep a pointer to this object, so it must outlive the look-up and
  // must not be moved while a model uses it.
  std::shared_ptr<NotesFolderLookup> lookup() {
    // Probing and asking give the same status, so the result does not depend on which of them the
    // gate uses. Sleeping returns at once, which keeps waits in the gate from slowing the test.
    NotesAutomationGate::Operations ops{.probe = [this](std::string_view) { return status; },
                                        .ask = [this](std::string_view) { return status; },
                                        .isRunning = [](std::string_view) { return true; },
                                        .launch = [](std::string_view) { return true; },
                                        .sleep = [](double) {}};
    // Each request for the automation builds a new double with the current `folderThere`.
    return std::make_shared<NotesFolderLookup>(NotesFolderLookup{
        NotesAutomationGate(ops), [this]() -> std::shared_ptr<delivery::NotesAutomation> {
          return std::make_shared<FolderOnlyNotes>(folderThere);
        }});
  }
};

// Every test gets its own root folder with a destinations file whose meeting default is a Markdown
// folder that exists. Tests about other destinations write over that file before they refresh.
class RecordBarDestinationTest : public ::testing::Test {
 protected:
  // env_ takes its paths from root_, which works because root_ is declared before it: members are
  // built in the order of their declaration, not of this list.
  RecordBarDestinationTest() : env_(root_.root(), root_.state(), root_.home()) {
    std::filesystem::create_directories(root_.path("notes"));
    std::filesystem::create_directories(root_.home() + "/.config/klovi");
    // The default "meeting" names the profile by its profile_id, "notes"; the display name "Team
    // notes" is what the bar is expected to show.
    writeFile(destinationsFile(),
              R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
              R"("display_name":"Team notes","config":{"folder_path":")" +
                  root_.path("notes") + R"("}}],"defaults":{"meeting":"notes"}})");
    // The settings file names the destinations document, as a user's would.
    writeFile(env_.configEnvPath,
              "export KLOVI_DESTINATIONS_FILE=\"" + destinationsFile() + "\"\n");
  }
  std::string destinationsFile() const { return root_.path("destinations.json"); }

  // The delivery client is set here for every model, so one passed in `with` would be replaced;
  // the other collaborators go through as given.
  std::unique_ptr<RecordBarModel> model(const std::string& cli, RecordBarCollaborators with = {}) {
    with.delivery = std::make_shared<DeliveryClient>(cli, fs_, system_, clock_);
    return std::make_unique<RecordBarModel>(
        env_, RecordBarModel::Seams{fs_, system_, clock_, platform::TimeZone::utc(), refusals_},
        with);
  }
  // A double of the delivery program that prints `answer` for every call.
  std::string fakeCli(const std::string& answer, const std::string& before = "") {
    writeFile(root_.path("answer.json"), answer);
    return root_.script("klovi", before + "cat '" + root_.path("answer.json") + "'");
  }
  static std::string listing(const std::string& profile) {
    return R"({"v":1,"ok":true,"data":{"profiles":[)" + profile +
           R"(],"defaults":{"meeting":"m"}}})";
  }
  // The look-up answers later, through the event loop, so the loop is run until the callback has
  // come. Only then does destination() hold the result of this refresh.
  std::optional<Destination> refreshed(RecordBarModel& bar) {
    bool done = false;
    bar.refreshDestination([&] { done = true; });
    EXPECT_TRUE(testing::runUntil([&] { return done; }));
    return bar.destination();
  }
  // A completed run of `marker` with `target` on the bar.
  void complete(RecordBarModel& bar, const std::string& marker, const std::string& target) {
    // The model has to see the run twice: first as a recording, then as finished. The state file
    // names this test's own process, which is certain to be running during the first tick.
    writeFile(root_.state() + "/recording-state",
              "pid=" + std::to_string(::getpid()) + "\nmarker=" + marker + "\n");
    bar.tick(0);
    // The recording file goes and the run's result takes its place before the second tick, so that
    // tick finds no recording but a finished run with the same marker.
    std::filesystem::remove(root_.state() + "/recording-state");
    std::filesystem::create_directories(root_.state() + "/runs");
    writeFile(root_.state() + "/runs/" + marker + ".json",
              R"({"status":"ok","target":")" + target + R"("})");
    bar.tick(0);
    ASSERT_EQ(bar.state().kind, RecordBarState::Kind::completed);
  }
  std::optional<std::string> opened(RecordBarModel& bar) {
    // Two levels of optional keep "no answer yet" (outer empty) apart from "answered, but there is
    // no note" (inner empty). Without them, the wait below could not end when the answer is that
    // there is no note.
    std::optional<std::optional<std::string>> url;
    bar.openNoteURL([&](std::optional<std::string> got) { url = got; });
    EXPECT_TRUE(testing::runUntil([&] { return url.has_value(); }));
    // After a wait that ran out, the outer value is still empty; the expectation above has then
    // failed already, and nullopt is returned instead of reading a value that is not there.
    return url.value_or(std::nullopt);
  }

  // Declared first because env_ and system_ are built from its paths, and so destroyed last, after
  // all that refers to them.
  testing::ScriptRoot root_;
  AppEnvironment env_;
  // The real file system, so the tests work on true files, folders and links below root_.
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // The destinations file reaches the application through its environment
  // and its children through the settings file.
  platform::FixedEnvironment system_{{{"PATH", "/usr/bin:/bin"},
                                      {"HOME", root_.home()},
                                      {"KLOVI_DESTINATIONS_FILE", destinationsFile()}},
                                     root_.home()};
  // A clock moved by hand: no test depends on how long it takes to run.
  platform::ManualClock clock_;
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

// Uses the real delivery program. Removing the folder from disk, with the destinations file
// unchanged, must turn the destination unready while its name stays.
TEST_F(RecordBarDestinationTest, TheMeetingFolderNamesTheDestination) {
  auto bar = model(KLOVI_CLI_BINARY);
  // Attached before the refresh, or the signal it counts could be missed.
  testing::SignalWaiter changed(bar.get(), &RecordBarModel::destinationChanged);
  EXPECT_EQ(refreshed(*bar), (Destination{"Team notes", true, std::nullopt}));
  EXPECT_EQ(changed.count(), 1);
  std::filesystem::remove(root_.path("notes"));
  EXPECT_EQ(refreshed(*bar),
            (Destination{"Team notes", false,
                         "Klovi can't find your folder. Choose it again with \u201cChoose "
                         "folder\u2026\u201d in General."}));
}

TEST_F(RecordBarDestinationTest, TheDestinationsFileGivesTheSummary) {
  // Wraps a profile and the inside of "defaults" into a whole document. An empty second argument
  // gives a document without a meeting default.
  const auto file = [](const std::string& profile, const std::string& defaults) {
    return R"({"v":1,"profiles":[)" + profile + R"(],"defaults":{)" + defaults + "}}";
  };
  const std::string notion =
      R"({"profile_id":"m","connector":"notion","display_name":"Wiki","config":{}})";
  // In order: no default at all; a default "m" that no profile has, which reads the same as none;
  // a profile without a display name, shown by its identifier "m"; Notion with its flag off and
  // then on, which changes only the message; and a document cut off in the middle, whose error
  // text is passed on.
  const struct {
    std::string document;
    bool notionEnabled;
    Destination expected;
  } cases[] = {
      {file(R"({"profile_id":"x","connector":"obsidian"})", ""),
       false,
       {std::nullopt, false, "No meeting destination is configured."}},
      {file(R"({"profile_id":"x","connector":"obsidian"})", R"("meeting":"m")"),
       false,
       {std::nullopt, false, "No meeting destination is configured."}},
      {file(R"({"profile_id":"m","connector":"obsidian","config":{"vault_path":")" +
                root_.path("notes") + R"("}})",
            R"("meeting":"m")"),
       false,
       {"m", true, std::nullopt}},
      {file(notion, R"("meeting":"m")"),
       false,
       {"Wiki", false,
        "Klovi can't deliver to Notion in this version. Choose another under \u201cSave to\u201d "
        "in General."}},
      {file(notion, R"("meeting":"m")"),
       true,
       {"Wiki", false, "Choose your Notion page again under \u201cPage\u201d in General."}},
      {R"({"v":1,"profiles":[)",
       false,
       {std::nullopt, false,
        "destinations.json: DestinationProfileStore: malformed \u2014 not valid JSON"}},
  };
  for (const auto& c : cases) {
    // Each row replaces the document and gets a new model, so nothing learned from the row before
    // can help it.
    writeFile(destinationsFile(), c.document);
    UserDefaults defaults(fs_, root_.path("defaults.json"));
    // The flag is written for both values, so the rows do not lean on its default.
    ASSERT_TRUE(defaults.set(std::string(FeatureFlags::kNotionDestinationOverrideKey),
                             delivery::JSONValue::boolean(c.notionEnabled)));
    // No program was put at this path, so the summary has to come from the destinations file
    // itself. The model is declared after `defaults`, which it points to, and is therefore
    // destroyed first.
    auto bar = model(root_.bin() + "/none", {.defaults = &defaults});
    EXPECT_EQ(refreshed(*bar), c.expected) << c.document;
  }
}

// One model goes through all the steps. Each refresh has to ask again: a refusal or a missing
// folder that was remembered from an earlier step would fail a later one.
TEST_F(RecordBarDestinationTest, AppleNotesAccessAndFolderDecide) {
  auto check = std::make_shared<NotesFolderCheck>();
  // Declared before the model, because the look-up handed to the model points back at it.
  NotesAnswers notes;
  writeFile(destinationsFile(), R"({"v":1,"profiles":[{"profile_id":"m","connector":"apple_notes",)"
                                R"("display_name":"Notes","config":{"account_name":"iCloud",)"
                                R"("folder_name":"Meetings"}}],"defaults":{"meeting":"m"}})");
  auto bar = model(root_.bin() + "/none",
                   {.notesFolderCheck = check, .notesFolderLookup = notes.lookup()});

  // Both negative statuses stop the check before the folder matters: `folderThere` is still true
  // here, yet the destination is not ready. They differ in what the user is told.
  notes.status = -1744;
  EXPECT_EQ(refreshed(*bar), (Destination{"Notes", false, "Klovi needs access to Apple Notes."}));
  notes.status = -1743;
  EXPECT_EQ(refreshed(*bar), (Destination{"Notes", false, "Apple Notes access is turned off."}));
  // Status 0 lets the check go on to the folder, which is now missing, so the message changes from
  // access to choosing the folder.
  notes.status = 0;
  notes.folderThere = false;
  EXPECT_EQ(refreshed(*bar),
            (Destination{"Notes", false,
                         "Choose your Notes folder again from the \u201cFolder\u201d menu in "
                         "General."}));
  // With access and folder both there, the same model reports the destination as ready, with no
  // message left over.
  notes.folderThere = true;
  EXPECT_EQ(refreshed(*bar), (Destination{"Notes", true, std::nullopt}));
}

// Counts looks at the destinations file; the first one waits until the
// test opens the gate.
class GatedFileSystem final : public platform::FileSystemWrapper {
 public:
  // `watched` is the one path that is counted and held back; everything else goes straight to the
  // target, which has to outlive this object.
  GatedFileSystem(platform::FileSystem& target, std::string watched)
      : FileSystemWrapper(target), watched_(std::move(watched)) {}
  std::expected<platform::FileStatus, platform::Error> stat(const std::string& path) override {
    if (path == watched_) {
      // Counting and waiting share one lock. Waiting gives the lock up, so open() and reads() can
      // still get in, and the condition is checked before the first wait, so a gate opened early
      // does not block. A second look gets past at once because reads_ is then 2.
      std::unique_lock lock(mu_);
      if (++reads_ == 1) opened_.wait(lock, [&] { return open_; });
    }
    // Runs after the lock is released, so a slow look at the disk holds up nobody who asks for the
    // count.
    return FileSystemWrapper::stat(path);
  }
  void open() {
    // The flag is set under the lock that the waiting thread holds when it checks it; otherwise
    // the wake-up could fall between its check and its sleep and be lost.
    std::lock_guard lock(mu_);
    open_ = true;
    opened_.notify_all();
  }
  int reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::string watched_;
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
  int reads_ = 0;
};

// The first call starts a read; the three made while it runs share a single further read, since
// the file may have changed after the first one looked. None of the four callbacks may be dropped.
TEST_F(RecordBarDestinationTest, CallsDuringARefreshCostOneMoreRead) {
  // Must outlive the model, which is declared after it and so destroyed before it.
  GatedFileSystem gated(fs_, destinationsFile());
  auto bar = std::make_unique<RecordBarModel>(
      env_, RecordBarModel::Seams{gated, system_, clock_, platform::TimeZone::utc(), refusals_},
      RecordBarCollaborators{});
  int done = 0;
  // The first look at the file cannot finish before the gate opens, so calls two to four are
  // certain to come during a refresh, however the threads are scheduled.
  for (int i = 0; i < 4; ++i) bar->refreshDestination([&] { ++done; });
  // Only the first read waits, until all four calls were made.
  gated.open();
  ASSERT_TRUE(testing::runUntil([&] { return done == 4; }));
  // 1 for the first call and 1 for the other three. One read per call would give 4, and 1 would
  // mean the later calls got an answer from before they were made.
  EXPECT_EQ(gated.reads(), 2);
}

// Stands for seams that go with the application's model at quit: the first
// look at the destinations file waits until the test says the model is gone
// (or, while the model's destructor waits for it, a moment), and every call
// made after that is counted.
class OutlivedFileSystem final : public platform::FileSystemWrapper {
 public:
  // The test's own object stays alive throughout; "gone" is only a flag, so a late call is counted
  // instead of touching freed memory.
  OutlivedFileSystem(platform::FileSystem& target, std::string watched)
      : FileSystemWrapper(target), watched_(std::move(watched)) {}
  std::expected<platform::FileStatus, platform::Error> stat(const std::string& path) override {
    std::unique_lock lock(mu_);
    // Calls for every path count, not just for the watched one, as any use of the seams after the
    // model is gone would be wrong.
    if (gone_) ++callsAfterGone_;
    // `entered_` makes only the first look wait. The test is woken here and can begin to destroy
    // the model while the look-up is inside this call.
    if (path == watched_ && !entered_) {
      entered_ = true;
      changed_.notify_all();
      // A destructor that waits for the look-up never says "gone"; the
      // look-up then goes on by itself.
      changed_.wait_for(lock, std::chrono::milliseconds(500), [&] { return gone_; });
    }
    // The lock is given up before the real call, so the test thread can mark or count meanwhile.
    lock.unlock();
    return FileSystemWrapper::stat(path);
  }
  // Opening is counted but not delayed: a look-up that went on after the model was gone would show
  // up here when it came to read the file.
  std::expected<std::unique_ptr<platform::File>, platform::Error> open(
      const std::string& path, const platform::OpenOptions& options) override {
    {
      std::lock_guard lock(mu_);
      if (gone_) ++callsAfterGone_;
    }
    return FileSystemWrapper::open(path, options);
  }
  // The flag is checked before waiting, so it does not matter whether the look-up got there before
  // or after this call.
  void awaitEntered() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void markGone() {
    std::lock_guard lock(mu_);
    // Wakes a look-up still waiting in stat(), so that one left behind by the model goes on at
    // once and its next calls are counted.
    gone_ = true;
    changed_.notify_all();
  }
  int callsAfterGone() {
    std::lock_guard lock(mu_);
    return callsAfterGone_;
  }

 private:
  std::string watched_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool gone_ = false;
  int callsAfterGone_ = 0;
};

// Destroying the model has to block until the running look-up has finished with the seams, and its
// callback must then not be called.
TEST_F(RecordBarDestinationTest, DestroyingTheModelWaitsForALookUpReadingItsSeams) {
  OutlivedFileSystem fs(fs_, destinationsFile());
  auto bar = std::make_unique<RecordBarModel>(
      env_, RecordBarModel::Seams{fs, system_, clock_, platform::TimeZone::utc(), refusals_},
      RecordBarCollaborators{});
  bool answered = false;
  bar->refreshDestination([&] { answered = true; });
  // Without this the model could be destroyed before the look-up had begun, and the test would
  // pass without having tried anything.
  fs.awaitEntered();
  // The look-up is inside stat() now and stays there for up to 500 milliseconds. A destructor that
  // waits returns after that; one that did not would let markGone() below run while the look-up is
  // still busy.
  bar.reset();
  // From here on the seams may be gone.
  fs.markGone();
  // Lets any work left in the pool end, and then delivers the events it may have posted. Only
  // after both can a late file access or callback no longer escape the checks below.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(fs.callsAfterGone(), 0);
  EXPECT_FALSE(answered);
}

// The whole path with the real program: create an artifact, deliver it, then let the bar find the
// note. All of them work on the same state folder and destinations file.
TEST_F(RecordBarDestinationTest, CompletedRunOpensTheDeliveredNote) {
  std::vector<std::string> env = {"HOME=" + root_.home(), "KLOVI_STATE_DIR=" + root_.state(),
                                  "KLOVI_DESTINATIONS_FILE=" + destinationsFile()};
  // The marker serves as the artifact's identifier and as the run's marker, which is how the
  // finished run is matched with its delivery.
  const std::string marker = "TRANSCRIPT_PENDING_1700_42";
  // "--markdown -" takes the note's text from standard input, which is the second argument here.
  ASSERT_EQ(klovi::testing::runProcess({KLOVI_CLI_BINARY, "artifact", "create", "--id=" + marker,
                                        "--kind=meeting", "--markdown", "-", "--title=Standup"},
                                       "# Standup\n", env)
                .status,
            0);
  auto delivered = klovi::testing::runProcess(
      {KLOVI_CLI_BINARY, "deliver", marker, "--operation=create", "--target-note=", "--porcelain"},
      "", env);
  ASSERT_EQ(delivered.status, 0) << delivered.err;
  auto bar = model(KLOVI_CLI_BINARY);
  // The target is empty, so the run itself names no file and the link can only come from the
  // delivery.
  complete(*bar, marker, "");
  auto url = opened(*bar);
  ASSERT_TRUE(url);
  // Only the folder is compared, as the delivery program picks the file's name.
  EXPECT_TRUE(url->starts_with("file://" + root_.path("notes/"))) << *url;
  EXPECT_FALSE(bar->actionError());
}

// The receipt points to a path other than the run's note, and the program exits with 1, so the
// link has to come from the target in the run's own result file.
TEST_F(RecordBarDestinationTest, FailedOpenFallsBackToTheRunsNoteFile) {
  // A receipts journal that says the note was delivered, and a delivery
  // program that cannot open it.
  std::filesystem::create_directories(root_.state() + "/delivery");
  const std::string marker = "TRANSCRIPT_PENDING_1700_43";
  writeFile(
      root_.state() + "/delivery/receipts.jsonl",
      R"({"v":2,"receipt_id":"R-1","artifact_id":")" + marker +
          R"(","profile_id":"notes","connector":"markdown_folder","operation":"create","status":"delivered","attempt":1,"attempted_at":1700000000,"path":"/nowhere.md"})"
          "\n");
  auto bar = model(root_.script("klovi", "exit 1"));
  writeFile(root_.path("notes/Meeting.md"), "# m\n");
  // The target is an absolute path to an existing Markdown file, which is what the fallback
  // accepts.
  complete(*bar, marker, root_.path("notes/Meeting.md"));
  EXPECT_EQ(opened(*bar), "file://" + root_.path("notes/Meeting.md"));

  // Three targets the fallback must turn down: a symbolic link, even though it leads to the good
  // note; a .txt file that does not exist; and the good note's path written relative to the root.
  std::filesystem::create_symlink(root_.path("notes/Meeting.md"), root_.path("notes/Link.md"));
  for (const std::string& target : {root_.path("notes/Link.md"), root_.path("notes/Meeting.txt"),
                                    std::string("notes/Meeting.md")}) {
    // The same marker is run through again, so only the target differs from the case that worked.
    complete(*bar, marker, target);
    EXPECT_EQ(opened(*bar), std::nullopt) << target;
    EXPECT_EQ(bar->actionError(), RecordBarModel::kUnresolvedNote);
  }
  // A link that was found but could not be opened has its own message, which replaces the one
  // about an unresolved note.
  bar->noteOpenFailed();
  EXPECT_EQ(bar->actionError(), RecordBarModel::kNoteOpenFailed);
}

// Starts with a bar that has seen no run. Asking it to open a note answers "none" and must leave
// an earlier error in place instead of replacing it.
TEST_F(RecordBarDestinationTest, OnlyCompletedRunsOpenAndOnlyFailedOnesHaveALog) {
  auto bar = model(KLOVI_CLI_BINARY);
  bar->noteOpenFailed();
  EXPECT_EQ(opened(*bar), std::nullopt);
  EXPECT_EQ(bar->actionError(), RecordBarModel::kNoteOpenFailed);  // untouched
  EXPECT_FALSE(bar->logSubject());

  const std::string marker = "TRANSCRIPT_PENDING_5_6";
  // The run is completed first and its result file then changed to "failed", so the bar already
  // knows the marker when the log is asked for.
  complete(*bar, marker, "");
  writeFile(root_.state() + "/runs/" + marker + ".json", R"({"status":"failed","target":""})");
  bar->tick(0);
  // An empty target gives no name to show, so the subject gets a general title and no target.
  EXPECT_EQ(bar->logSubject(),
            (TranscribeLogSubject{"Last recording", marker, std::nullopt, std::nullopt, {}}));
  writeFile(root_.state() + "/runs/" + marker + ".json",
            R"({"status":"failed","target":"/n/Weekly sync.md"})");
  // No tick comes between the new result file and this call, so the subject has to follow the file
  // as it is now. The title is the target's file name without its folder and ".md".
  EXPECT_EQ(bar->logSubject(),
            (TranscribeLogSubject{"Weekly sync", marker, std::nullopt, "/n/Weekly sync.md", {}}));
}

// Each row holds connector, message and expected sentence. A leading "profile work: " is skipped
// before the message is matched; without the colon it is not a prefix, and the generic sentence
// results. The same vault_path message gives the generic sentence for a connector the table does
// not know. With Notion any message will do, but there has to be one.
TEST(DestinationCheckWordingTest, SentencesFollowTheConnectorsTable) {
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
      {"obsidian", "profile work: vault_path does not exist",
       "Klovi can't find your vault. Choose it again from the \u201cFolder\u201d menu in General."},
      {"obsidian", "vault_path does not exist",
       "Klovi can't find your vault. Choose it again from the \u201cFolder\u201d menu in General."},
      {"obsidian", "profile work vault_path x", std::string(DestinationCheckWording::kGeneric)},
      {"notion", std::nullopt, std::string(DestinationCheckWording::kGeneric)},
      {"notion", "anything", "Choose your Notion page again under \u201cPage\u201d in General."},
      {"fake", "no connector for fake",
       "Klovi can't deliver to fake in this version. Choose another under \u201cSave to\u201d in "
       "General."},
      {"apple_notes", "no connector for apple_notes",
       "Klovi can't deliver to Apple Notes in this version. Choose another under \u201cSave "
       "to\u201d in General."},
      {"markdown_folder", "folder_path is not an existing directory: /x",
       "Klovi can't find your folder. Choose it again with \u201cChoose folder\u2026\u201d in "
       "General."},
      {"markdown_folder", "mode \"append\" requires config.append_note",
       "Give the note a name under \u201cNote name\u201d in General."},
      {"apple_notes", "needs config.folder_id or config.folder_name",
       "Set up Apple Notes again with the button on the \u201cFolder\u201d row in General."},
      {"other", "vault_path x", std::string(DestinationCheckWording::kGeneric)},
  };
  for (const auto& [connector, message, sentence] : cases) {
    EXPECT_EQ(DestinationCheckWording::sentence(connector, message), sentence)
        << connector << " " << message.value_or("(none)");
  }
}

// A link is openable only in the exact form expected for its kind. Most rows change one thing in a
// good link, so a failing row points to the rule that slipped.
TEST(NoteOpenerTest, LinksAreCheckedStrictly) {
  const std::string uuid = "0F3C2B1A-1111-2222-3333-444455556666";
  const std::string note = "x-coredata://" + uuid + "/ICNote/p12";
  // The store's identifier must be the one inside the note's identifier. Both are upper case here,
  // and a row below shows that the same value in lower case is turned down.
  const std::string show = "klovi-applenotes://show?note_id=" + note + "&store_uuid=" + uuid;
  const std::string page = "0123456789abcdef0123456789abcdef";
  const std::string notion = "https://www.notion.so/" + page;
  klovi::testing::TempDir dir;
  writeFile(dir / "n.md", "x");
  // A link to the good file: the file rows accept n.md but neither this link nor the folder
  // itself.
  std::filesystem::create_symlink(dir / "n.md", dir / "l.md");
  platform::FileSystem& fs = platform::FileSystem::posix();
  // For Apple Notes, a slash after "show" is allowed but not a longer path, an extra or repeated
  // parameter, a fragment or a note without its number. For Notion, the page is 32 lower-case hex
  // digits without dashes; a fragment of the same form may follow, but not an empty one or a
  // query. File links may name no host or localhost.
  const std::vector<std::pair<std::string, bool>> cases = {
      {show, true},
      {"klovi-applenotes://show/?note_id=" + note + "&store_uuid=" + uuid, true},
      {"klovi-applenotes://show/x?note_id=" + note + "&store_uuid=" + uuid, false},
      {show + "&x=1", false},
      {show + "#f", false},
      {"klovi-applenotes://show?note_id=" + note + "&note_id=" + note, false},
      {"klovi-applenotes://show?note_id=" + note +
           "&store_uuid=" + "0f3c2b1a-1111-2222-3333-444455556666",
       false},
      {"klovi-applenotes://show?note_id=x-coredata://" + uuid + "/ICNote/&store_uuid=" + uuid,
       false},
      {notion, true},
      {notion + "#" + page, true},
      {notion + "#", false},
      {notion + "?a=1", false},
      {"https://www.notion.so/0123456789ABCDEF0123456789abcdef", false},
      {"https://www.notion.so/01234567-89ab-cdef-0123-456789abcdef", false},
      {"obsidian://open?path=/x.md", true},
      {"obsidian://other?path=/x.md", false},
      {"file://" + (dir / "n.md"), true},
      {"file://localhost" + (dir / "n.md"), true},
      {"file://" + (dir / "l.md"), false},
      {"file://" + dir.path(), false},
      {"file://host" + (dir / "n.md"), false},
      {"mailto:a@b", false},
      {"no scheme", false},
  };
  for (const auto& [url, openable] : cases) {
    EXPECT_EQ(NoteOpener::isOpenableNoteURL(fs, url, true), openable) << url;
  }
  // The last argument decides about Notion: the link accepted in the table is refused when it is
  // false.
  EXPECT_FALSE(NoteOpener::isOpenableNoteURL(fs, notion, false));
  // A page identifier with dashes and capitals is brought into the one form that the check above
  // accepts.
  EXPECT_EQ(NoteOpener::notionPageURL("01234567-89AB-CDEF-0123-456789ABCDEF", std::nullopt),
            notion);
}

// A link that the delivery program replies with is believed only if the receipts support it, so a
// well-formed link to another page or file is not enough.
TEST(NoteOpenerTest, RepliesMustAgreeWithTheReceipts) {
  const std::string page = "0123456789abcdef0123456789abcdef";
  library::DeliveryJoin join;
  join.status = library::DeliveryJoinStatus::delivered;
  join.connector = "notion";
  // Written with dashes, while the links have none: the comparison must not depend on the way the
  // identifier is written.
  join.notionPageId = "01234567-89ab-cdef-0123-456789abcdef";
  join.path = "/n/a.md";
  EXPECT_TRUE(NoteOpener::replyCorroborates("https://www.notion.so/" + page, join));
  // The right page, but with a fragment that the receipts do not know.
  EXPECT_FALSE(NoteOpener::replyCorroborates("https://www.notion.so/" + page + "#" + page, join));
  EXPECT_TRUE(NoteOpener::replyCorroborates("file:///n/a.md", join));
  EXPECT_FALSE(NoteOpener::replyCorroborates("file:///n/b.md", join));
  // This link names a file other than the receipt's path and still passes: the path is held
  // against file links, not against this kind.
  EXPECT_TRUE(NoteOpener::replyCorroborates("obsidian://open?path=/z.md", join));
  EXPECT_EQ(NoteOpener::notionLandingURL(&join, true), "https://www.notion.so/" + page);
  // With the flag false there is no landing link, although the receipts name a page.
  EXPECT_EQ(NoteOpener::notionLandingURL(&join, false), std::nullopt);
  // Only the status changes here, and the link accepted above no longer counts: a failed delivery
  // vouches for nothing, so there is no landing link either.
  join.status = library::DeliveryJoinStatus::failed;
  EXPECT_FALSE(NoteOpener::replyCorroborates("https://www.notion.so/" + page, join));
  EXPECT_EQ(NoteOpener::notionLandingURL(&join, true), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
