// Opening a delivered Apple Notes note from its link, and writing a new
// summary into it in place, over the real klovi-notes-helper on a Notes
// store in a temporary file; the test plays the user in Notes on that file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "klovi/app/history/apple_notes_resummarize.h"
#include "klovi/app/notes/apple_notes_open_coordinator.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/app/notes/notes_open_handler.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/random.h"
#include "notes_fixture.h"
#include "signal_waiter.h"
#include "support/delivery_values.h"

namespace klovi::app {
namespace {

using namespace klovi::delivery;
using ::testing::HasSubstr;
using R = NotesHTMLRenderer;
using Consent = platform::NotesStore::Consent;
using Shown = platform::NotesStore::Shown;
using testing::offMain;

// Puts the delivering side and the opening side on one state directory and one Notes store.
// deliver() runs a real router, whose receipts land in delivery_, and openThroughTheApp() reads
// that directory to find the note behind a link. What Notes would have brought to the front is
// read back through shown().
class NotesOpenTest : public testing::NotesFixture {
 public:
  // The tests start with access granted, because deliver() has to write a note first. A test about
  // missing access changes the consent after that.
  void SetUp() override { grantAccess(); }

  platform::Services services() {
    return {platform::FileSystem::posix(), env_, platform::Clock::real(), http_,
            platform::Random::secure()};
  }
  // The ids are those of the account and folder in this test's store, so a delivery lands in
  // notesFolder(). "P1" is also the profile that the resummarize tests write to destinations.json
  // and name in target().
  DestinationProfile profile() {
    DestinationProfile p = klovi::delivery::testing::makeProfile("P1", ConnectorType::appleNotes);
    p.config = {{"account_id", JSONValue::string(account().id)},
                {"folder_id", JSONValue::string(notesFolder().id)}};
    return p;
  }
  // Later checks lean on these texts: the title is what a rebuilt note is found by, and "Decided"
  // must be gone once a new summary has replaced this one.
  static NoteArtifact recording(std::string id) {
    NoteArtifact a = klovi::delivery::testing::makeArtifact(std::move(id));
    a.title = "Weekly sync";
    a.capturedAt = 1'772'870'700;
    a.content.sections.summaryMarkdown = "Decided **one** thing.";
    a.content.sections.transcriptMarkdown = "## Transcript\nMe: hello\nThem: hi";
    return a;
  }
  // Delivers the recording into Notes as the drain does; the note's id.
  std::string deliver(const std::string& artifactId) {
    // The connector writes through the same automation_ that the tests later open notes with. Its
    // fence keeps its pending mutations under the same state directory.
    auto connector = std::make_shared<AppleNotesConnector>(
        automation_,
        NotesMutationFence(platform::FileSystem::posix(), delivery_.notesPendingMutationsPath()));
    RouterOptions options;
    // Gives R1, R2 and so on. The counter belongs to the fixture, not to this call, so a second
    // delivery in one test gets a fresh receipt id.
    options.receiptIdFactory = [this] { return "R" + std::to_string(++nextId_); };
    DestinationRouter router(delivery_.artifactStore(platform::FileSystem::posix()),
                             delivery_.receiptStore(platform::FileSystem::posix()), {connector},
                             services(), std::move(options));
    const RouterResult result =
        offMain([&] { return router.deliver(recording(artifactId), profile(), {}); });
    // EXPECT rather than ASSERT, since a gtest ASSERT can't be used in a function that returns a
    // value. A failed delivery is recorded here and the caller gets an empty id.
    EXPECT_TRUE(result.ok) << (result.error ? result.error->message : "");
    return result.ok ? *result.receipt->externalRef->at("note_id").stringValue() : "";
  }
  // The link carries both the note's id and the UUID of the store it lives in; the opener needs
  // the second to tell whether the id belongs to this store.
  std::string link(const std::string& noteId) {
    return NoteOpener::appleNotesShowURL(noteId, user().storeUUID()).value_or("");
  }
  std::vector<Shown> shown() { return user().shown().value_or(std::vector<Shown>{}); }

  // Opens `url` through the application's model and waits for its answer.
  std::pair<NotesOpenOutcome, QString> openThroughTheApp(const std::string& url) {
    // A new model for each call, so nothing is carried over from an earlier open but what is on
    // disk: the receipts and the Notes store.
    AppleNotesNoteOpen opener(platform::FileSystem::posix(), delivery_.stateDir(), gate(),
                              automation_);
    // Stays empty until the signal arrives, which is what the wait below looks for.
    std::optional<std::pair<NotesOpenOutcome, QString>> answer;
    // Connected before open() is called, so the answer can't arrive unheard.
    QObject::connect(&opener, &AppleNotesNoteOpen::opened,
                     [&](const NotesOpenOutcome& outcome, const QString& message) {
                       answer.emplace(outcome, message);
                     });
    // True only means that the url was taken; what became of it arrives through the signal.
    EXPECT_TRUE(opener.open(url));
    EXPECT_TRUE(klovi::app::testing::runUntil([&] { return answer.has_value(); }));
    // If no answer came in time, the caller gets a failed outcome that none of the tests expects,
    // instead of reading an empty optional.
    return answer.value_or(std::pair{NotesOpenOutcome::failed("no answer"), QString()});
  }

  // The router writes receipts here, and the opener, the fold reader and the resummarizer read
  // them from here.
  DeliveryEnvironment delivery_{dir_ / "state"};
  platform::OfflineHttpClient http_;
  // Must stay above automation_: members are initialized in the order they are declared, and
  // automation_ is built from this one.
  std::shared_ptr<NotesHelperExecutor> executor_ = executor();
  std::shared_ptr<AppleEventsNotesAutomation> automation_ =
      std::make_shared<AppleEventsNotesAutomation>(executor_);
  int nextId_ = 0;
};

// Covers both ways to a note. The first open goes by the id in the link; the second has the same
// link, but its id is dead, so the note is looked up by the folder and title known from the
// delivery.
TEST_F(NotesOpenTest, ALinkOpensItsNoteAndANoteWhoseIdDiedIsFoundAgainByTitle) {
  const std::string id = deliver("A1");
  auto [outcome, message] = openThroughTheApp(link(id));
  EXPECT_EQ(outcome, NotesOpenOutcome::shown(id));
  EXPECT_TRUE(message.isEmpty());
  // The whole list is compared, so a second show of the same note would fail here.
  EXPECT_EQ(shown(), (std::vector<Shown>{{"note", id}}));

  // The user rebuilds the note: same folder and title, a new id.
  const std::string body = user().note(id)->body;
  // The body was read before this line because a deleted note can't be read any more. The new note
  // gets the same first line, and with it the same title.
  ASSERT_TRUE(user().deleteNote(id));
  auto again = user().createNote(notesFolder().id, body);
  ASSERT_TRUE(again);
  auto [refound, refoundMessage] = openThroughTheApp(link(id));
  // The outcome names the new note's id, not the one in the link.
  EXPECT_EQ(refound, NotesOpenOutcome::shown(again->id));
  EXPECT_TRUE(refoundMessage.isEmpty());
  // Only the last entry is compared, since the first open is still in the list.
  EXPECT_EQ(shown().back(), (Shown{"note", again->id}));
}

// Here the lookup by title fails as well, because no other note in the folder carries the title.
TEST_F(NotesOpenTest, ADeletedNoteIsToldAsNotFound) {
  const std::string id = deliver("A1");
  ASSERT_TRUE(user().deleteNote(id));
  auto [outcome, message] = openThroughTheApp(link(id));
  EXPECT_EQ(outcome, NotesOpenOutcome::notFound());
  EXPECT_EQ(message.toStdString(), "This note can't be found. It may have been deleted.");
  EXPECT_TRUE(shown().empty());

  // A well-formed link no receipt knows is not found either.
  auto [unknown, unknownMessage] = openThroughTheApp(link(id.substr(0, id.rfind('/')) + "/p999"));
  // The link keeps everything up to the last slash and swaps the rest for p999, so it names this
  // store but a note that was never delivered. With no receipt there is no title to fall back on.
  EXPECT_EQ(unknown, NotesOpenOutcome::notFound());
}

// The note is delivered while access is still granted and exists throughout, so the outcomes below
// come from the consent alone.
TEST_F(NotesOpenTest, WithoutAccessNothingReachesNotes) {
  const std::string id = deliver("A1");
  struct Case {
    Consent consent;
    NotesOpenOutcome outcome;
    std::string message;
  };
  // Each consent has its own outcome and its own sentence: one sends the user to Klovi's setup,
  // the other to a setting that is turned off.
  const std::vector<Case> cases = {
      {Consent::notYetRequested, NotesOpenOutcome::needsSetup(),
       "Klovi needs permission to control Apple Notes before it can open a note. Finish Apple "
       "Notes setup in Klovi."},
      {Consent::denied, NotesOpenOutcome::denied(),
       "Klovi is not allowed to control Apple Notes. Its access is turned off in the Notes store "
       "on this computer."},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(user().setConsent(c.consent));
    auto [outcome, message] = openThroughTheApp(link(id));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(message.toStdString(), c.message);
  }
  // Checked once after both cases; the list would still hold a show made in either of them.
  EXPECT_TRUE(shown().empty());
}

// Calls the handler directly instead of through the model, so the join read from the journal can
// be altered in memory to stand for histories that are awkward to produce by delivering.
TEST_F(NotesOpenTest, TheChainsCurrentNoteOrAnotherStoreDecideWhatIsShown) {
  const std::string id = deliver("A1");
  const NotesOpenHandler handler(
      gate(), automation_, [this](const std::string& note) { return automation_->showNote(note); });
  // Held by value: loadJoins() returns a temporary map, and a reference into it would dangle after
  // this statement.
  library::DeliveryJoin join =
      library::ReceiptsFoldReader(platform::FileSystem::posix(), delivery_.stateDir())
          .loadJoins()
          .at("A1");
  ASSERT_EQ(join.noteId, id);
  // Same store and same form as the real id, with p999 as its last part, so no note in the store
  // answers to it.
  const std::string formerId = id.substr(0, id.rfind('/')) + "/p999";
  const NoteOpener::AppleNotesTarget former{formerId, user().storeUUID()};

  // A link made before the chain's note got its current id.
  join.priorNoteIds = {formerId};
  const std::map<std::string, library::DeliveryJoin> joins = {{"A1", join}};
  // chain() finds the entry through priorNoteIds, as the link's id is not the join's noteId. It
  // returns a pointer into the map it was given, which is why addresses are compared.
  ASSERT_EQ(NotesOpenHandler::chain(former, joins), &joins.at("A1"));
  EXPECT_EQ(offMain([&] { return handler.open(former, join); }), NotesOpenOutcome::shown(id));

  // The chain records another store: the id is not trusted, the note is
  // found by its folder and title.
  const NoteOpener::AppleNotesTarget current{id, user().storeUUID()};
  library::DeliveryJoin moved = join;
  // The UUID in the link still matches the open store; only the one recorded in the chain differs.
  moved.storeUUID = "00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(offMain([&] { return handler.open(current, moved); }), NotesOpenOutcome::shown(id));
  // ... and without a title to look for it is not found.
  moved.noteTitle.reset();
  // The same call succeeded a moment ago with the title in place, so that success came from the
  // title and not from the id.
  EXPECT_EQ(offMain([&] { return handler.open(current, moved); }), NotesOpenOutcome::notFound());

  // An empty id is a dead one.
  EXPECT_EQ(offMain([&] { return automation_->showNote(""); }).error().errorClass,
            DeliveryErrorClass::notFound);
  EXPECT_EQ(offMain([&] { return automation_->showFolder(""); }).error().message,
            "no Apple Notes folder id to open");

  // A destination's folder opens only with access.
  const DestinationProfile notes = profile();
  const auto target = AppleNotesFolderOpener::target(&notes);
  ASSERT_TRUE(target);
  const auto showFolder = [this](const std::string& f) { return automation_->showFolder(f); };
  EXPECT_TRUE(offMain([&] { return AppleNotesFolderOpener::open(*target, gate(), showFolder); }));
  EXPECT_EQ(shown().back(), (Shown{"folder", notesFolder().id}));
  ASSERT_TRUE(user().setConsent(Consent::denied));
  // Same target and same callback as the successful open above; only the consent has changed, so
  // the gate is asked again at each open.
  EXPECT_FALSE(offMain([&] { return AppleNotesFolderOpener::open(*target, gate(), showFolder); }));
}

// Needs no store: target() reads nothing but the profile.
TEST(AppleNotesFolderOpenerTest, OnlyAnAppleNotesProfileWithAFolderIdHasAFolder) {
  // Without a folder value the key is left out altogether, which is a different case from a key
  // that holds an empty string.
  const auto make = [](ConnectorType connector, std::optional<JSONValue> folder) {
    DestinationProfile p = klovi::delivery::testing::makeProfile("P", connector);
    if (folder) p.config.emplace("folder_id", *folder);
    return p;
  };
  EXPECT_EQ(AppleNotesFolderOpener::target(nullptr), std::nullopt);
  const DestinationProfile good = make(ConnectorType::appleNotes, JSONValue::string("F1"));
  EXPECT_EQ(AppleNotesFolderOpener::target(&good), AppleNotesFolderOpener::Target{"F1"});
  // Refused in turn: another connector with a good id, an empty id, an id that is a number instead
  // of a string, and no id at all.
  for (const DestinationProfile& p : {make(ConnectorType::obsidian, JSONValue::string("F1")),
                                      make(ConnectorType::appleNotes, JSONValue::string("")),
                                      make(ConnectorType::appleNotes, JSONValue::number(3)),
                                      make(ConnectorType::appleNotes, std::nullopt)}) {
    EXPECT_EQ(AppleNotesFolderOpener::target(&p), std::nullopt);
  }
}

// The coordinator has one running and one waiting place. Request 1 runs and blocks, 2 waits, 3
// takes the place of 2, and 4 takes the place of 3. After the release only 4 is left to run, so
// both lists read 1, 4.
TEST(AppleNotesOpenCoordinatorTest, WhileOneRunsOnlyTheNewestWaitingRequestRunsAfterIt) {
  AppleNotesOpenCoordinator coordinator;
  // Two signals in opposite directions: started tells the test that request 1 is running, and
  // release lets that request finish.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  // Guards ran, which the work fills away from the test's thread. published needs no lock, because
  // publish runs on the main thread, as it checks itself.
  std::mutex lock;
  std::vector<int64_t> ran;
  std::vector<int64_t> published;
  const auto work = [&](int64_t generation) {
    // generation is copied because it is a parameter of the outer lambda and is gone by the time
    // the work runs. The rest are locals of the test and may be held by reference.
    return [&, generation](const NoteOpener::AppleNotesTarget&) {
      {
        // The inner block ends the lock before the wait below, so it isn't held while the work is
        // blocked.
        std::lock_guard held(lock);
        ran.push_back(generation);
      }
      if (generation == 1) {
        // Reached once only, since a promise throws when its value is set a second time.
        started.set_value();
        released.wait();
      }
      return NotesOpenOutcome::shown("n" + std::to_string(generation));
    };
  };
  const auto publish = [&](int64_t generation, const NotesOpenOutcome& outcome) {
    EXPECT_EQ(outcome, NotesOpenOutcome::shown("n" + std::to_string(generation)));
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    published.push_back(generation);
  };
  const NoteOpener::AppleNotesTarget target{"x", "y"};
  coordinator.submit(target, 1, work(1), publish);
  // Without this wait, request 1 might not have begun when the others arrive, and the test could
  // not say which of them were waiting.
  started.get_future().wait();
  for (int64_t g : {2, 3, 4}) coordinator.submit(target, g, work(g), publish);
  release.set_value();
  // Two answers for four requests: the ones that were replaced are never published, not even as
  // failures.
  ASSERT_TRUE(klovi::app::testing::runUntil([&] { return published.size() == 2; }));
  EXPECT_EQ(published, (std::vector<int64_t>{1, 4}));
  {
    std::lock_guard held(lock);
    EXPECT_EQ(ran, (std::vector<int64_t>{1, 4}));
  }
  // An idle lane starts again on the next request.
  coordinator.submit(target, 5, work(5), publish);
  ASSERT_TRUE(klovi::app::testing::runUntil([&] { return published.size() == 3; }));
  EXPECT_EQ(published.back(), 5);
}

// Adds a note that is already delivered and the destinations file that the updater looks its
// profile up in. Each test then changes that note in place.
class AppleNotesResummarizeTest : public NotesOpenTest {
 public:
  void SetUp() override {
    // Comes first because it grants the access that deliver() needs.
    NotesOpenTest::SetUp();
    noteId_ = deliver("A1");
    // deliver() is handed its profile directly, so this file is only for the updater. The stream
    // is a temporary that closes at the end of the statement, which leaves the file complete
    // before it is read.
    std::ofstream(dir_ / "destinations.json")
        << R"({"v":1,"profiles":[{"profile_id":"P1","connector":"apple_notes","config":{)"
        << R"("account_id":")" << account().id << R"(","folder_id":")" << notesFolder().id
        << R"("}}]})";
  }
  // sys_ lives in the fixture because the updater is handed *sys_ and is used after this function
  // has returned. A second call builds sys_ anew.
  AppleNotesResummarize updater() {
    sys_.emplace(services());
    return AppleNotesResummarize(
        AppEnvironment(dir_.path(), delivery_.stateDir(), dir_.path()),
        {{"HOME", dir_.path()}, {"KLOVI_DESTINATIONS_FILE", dir_ / "destinations.json"}}, *sys_,
        refusals_, gate(), executor_);
  }
  AppleNotesResummarizeTarget target() const { return {"A1", "P1", noteId_}; }
  // The raw text of the receipts journal, for checks on what a line says instead of on what the
  // fold makes of it.
  std::string journal() {
    std::ifstream in(delivery_.receiptsPath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string noteId_;
  std::optional<platform::Services> sys_;
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

// Checks the three places an update shows in: the note's body, the receipts journal, and the join
// folded from it.
TEST_F(AppleNotesResummarizeTest, ANewSummaryReplacesTheOldOneInTheSameNoteWithAReceipt) {
  const AppleNotesResummarize notes = updater();
  // No value means that nothing stands in the way; otherwise preflight() returns the reason as
  // text.
  EXPECT_EQ(offMain([&] { return notes.preflight(target(), std::nullopt); }), std::nullopt);
  const InPlaceResummarizeOutcome outcome =
      offMain([&] { return notes.update(target(), std::nullopt, "Written **again**."); });
  EXPECT_EQ(outcome, InPlaceResummarizeOutcome::patched()) << outcome.reason;
  const std::string body = user().note(noteId_)->body;
  // The expected text comes from the same renderer, so this checks that the new summary is in the
  // body without fixing the renderer's HTML here.
  EXPECT_THAT(body, HasSubstr(R::render("Written **again**."))) << body;
  EXPECT_THAT(body, ::testing::Not(HasSubstr("Decided")));
  // Still one note: the update went into the old one and made no second.
  EXPECT_EQ(user().noteCount(), 1);
  EXPECT_THAT(journal(), HasSubstr("\"targeted_update\""));
  const library::DeliveryJoin join =
      library::ReceiptsFoldReader(platform::FileSystem::posix(), delivery_.stateDir())
          .loadJoins()
          .at("A1");
  EXPECT_EQ(join.status, library::DeliveryJoinStatus::delivered);
  // The chain still names the same note, so links handed out before the update keep working.
  EXPECT_EQ(join.noteId, noteId_);
}

TEST_F(AppleNotesResummarizeTest, RefusalsComeBeforeAnythingIsWritten) {
  // One updater serves the whole loop although the consent changes in between, so access has to be
  // asked for at each call and not remembered.
  const AppleNotesResummarize notes = updater();
  const std::string before = user().note(noteId_)->body;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    AppleNotesResummarizeTarget target;
    std::string reason;
  };
  // The order matters: arrange() changes the store for good. The first two cases need the granted
  // access from SetUp(), and the last one leaves it denied for the checks after the loop.
  const std::vector<Case> cases = {
      {"another destination",
       [] {},
       {"A1", "gone", noteId_},
       "the Apple Notes destination this recording went to no longer exists"},
      {"no saved copy",
       [] {},
       {"A9", "P1", noteId_},
       "the saved copy of this recording couldn't be read"},
      {"access never asked", [this] { ASSERT_TRUE(user().setConsent(Consent::notYetRequested)); },
       target(), "Apple Notes access has not been granted yet; finish Apple Notes setup in Klovi"},
      {"access refused", [this] { ASSERT_TRUE(user().setConsent(Consent::denied)); }, target(),
       "Klovi is not allowed to control Apple Notes; its access is turned off in the Notes store "
       "on this computer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(offMain([&] { return notes.preflight(c.target, std::nullopt); }), c.reason);
    // update() gives the same reason as preflight(), so it makes those checks itself and doesn't
    // count on the caller having asked first.
    EXPECT_EQ(offMain([&] { return notes.update(c.target, std::nullopt, "New."); }),
              InPlaceResummarizeOutcome::failed(c.reason));
  }
  // Access is still denied from the last case, yet the reason is the summary: an empty text is
  // refused before access is looked at. Whitespace alone counts as empty.
  EXPECT_EQ(offMain([&] { return notes.update(target(), std::nullopt, " \n\t"); }),
            InPlaceResummarizeOutcome::failed("the new summary was empty"));
  // One comparison after all the refusals; a write by any of them would show here.
  EXPECT_EQ(user().note(noteId_)->body, before);

  // A Notes that cannot be asked is told with its code.
  AppleNotesResummarize unreachable = updater();
  // Replaces the gate on this updater only, so the consent in the store plays no part in the
  // answer.
  unreachable.gate = [] { return NotesAutomationPermission::unknown(-600); };
  EXPECT_EQ(unreachable.preflight(target(), std::nullopt),
            "Klovi couldn't reach Apple Notes to ask for access (error -600). Make sure Notes "
            "opens normally, then try again.");
}

}  // namespace
}  // namespace klovi::app
