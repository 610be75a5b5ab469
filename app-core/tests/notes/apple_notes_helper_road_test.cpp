// The Apple Notes road end to end: the real router, journal, lock and fence
// file, the Apple Notes connector over the automation that asks the real
// klovi-notes-helper, which writes the Notes store in a temporary file;
// the test plays the user in Notes on that file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/random.h"
#include "notes_fixture.h"
#include "support/delivery_values.h"

namespace klovi::app {
namespace {

using namespace klovi::delivery;
using ::testing::HasSubstr;
using R = NotesHTMLRenderer;
using Step = platform::NotesStore::WriteStep;
using testing::offMain;

// Every Notes call goes to the real helper; around the writes the test,
// playing Notes, gets a say: just before a write is sent and just after one
// landed (with the id of the note it wrote).
class NotesWithAHandOnTheWrites final : public NotesAutomation {
 public:
  using Hook = std::function<void(const std::string& noteId)>;
  NotesWithAHandOnTheWrites(std::shared_ptr<NotesAutomation> inner, Hook beforeWrite,
                            Hook afterWrite)
      : inner_(std::move(inner)),
        beforeWrite_(std::move(beforeWrite)),
        afterWrite_(std::move(afterWrite)) {}

  bool isAuthoritative() const override { return inner_->isAuthoritative(); }
  [[nodiscard]] std::expected<NotesAccountRef, DeliveryError> resolveAccount(
      const std::optional<std::string>& id, const std::optional<std::string>& name) override {
    return inner_->resolveAccount(id, name);
  }
  [[nodiscard]] std::expected<NotesFolderRef, DeliveryError> resolveFolder(
      const NotesAccountRef& account, const std::optional<std::string>& id,
      const std::optional<std::string>& name) override {
    return inner_->resolveFolder(account, id, name);
  }
  [[nodiscard]] std::expected<NotesNoteRef, DeliveryError> createNote(
      const NotesFolderRef& folder, const std::string& title,
      const std::string& bodyHTML) override {
    auto made = inner_->createNote(folder, title, bodyHTML);
    if (made) afterWrite_(made->id);
    return made;
  }
  [[nodiscard]] std::expected<NotesNoteSnapshot, DeliveryError> note(
      const std::string& id) override {
    return inner_->note(id);
  }
  [[nodiscard]] std::expected<NotesNoteRef, DeliveryError> setNoteBody(
      const std::string& id, const NotesCASToken& expecting, const std::string& bodyHTML) override {
    beforeWrite_(id);
    auto written = inner_->setNoteBody(id, expecting, bodyHTML);
    if (written) afterWrite_(written->id);
    return written;
  }
  [[nodiscard]] std::expected<std::vector<NotesNoteSnapshot>, DeliveryError> notes(
      const NotesFolderRef& folder, const std::string& text) override {
    return inner_->notes(folder, text);
  }
  [[nodiscard]] std::expected<NotesNoteSnapshot, DeliveryError> note(
      const NotesFolderRef& folder, const std::string& title) override {
    return inner_->note(folder, title);
  }

 private:
  std::shared_ptr<NotesAutomation> inner_;
  Hook beforeWrite_;
  Hook afterWrite_;
};

// Other markup for the same content, as Notes writes it back: the
// differences the system tolerates (quote entities, attributes, attribute
// quoting, tag case, split bold runs, emoji moved out of bold into a font
// wrapper, inserted line breaks, line feeds between lines). The ownership
// link and the blank line before a later recording's block keep their
// form: the block is found by the one and cut at the other.
std::string asNotesStoresIt(std::string body) {
  static const std::vector<std::pair<std::regex, std::string>> kRewrites = {
      {std::regex("'(?=[^<>]*<)"), "&apos;"},  // in text only
      {std::regex("\U0001F680</b>"),
       "</b><span style=\"font-family: '.AppleColorEmojiUI'\">\U0001F680</span>"},
      {std::regex("<b>(\\w)(\\w+)</b>"), "<b>$1</b><b>$2</b>"},
      {std::regex("<span style=\"font-size: (\\d+)px\">"), "<SPAN STYLE='font-size:$1px'>"},
      {std::regex("</span>"), "</SPAN>"},
      {std::regex("<b>"), "<B>"},
      {std::regex("</b>"), "</B>"},
      {std::regex("<div>(?!<a href=\"klovi-artifact:|<br></div>)"), "<div dir=\"auto\">"},
      {std::regex("([^ >])</div>"), "$1<br></div>"},
      {std::regex("</div><"), "</div>\n<"},
  };
  for (const auto& [pattern, with] : kRewrites) body = std::regex_replace(body, pattern, with);
  return body;
}

// Another serialisation of a body Notes already keeps: the one it writes
// when it saves the note again untouched.
std::string asNotesSavesItAgain(std::string body) {
  static const std::vector<std::pair<std::regex, std::string>> kRewrites = {
      {std::regex("\n"), "\n  "},
      {std::regex("&apos;"), "&apos"},
      {std::regex(" dir=\"auto\""), " dir=\"ltr\" class=\"line\""},
  };
  for (const auto& [pattern, with] : kRewrites) body = std::regex_replace(body, pattern, with);
  return body;
}

class AppleNotesHelperRoadTest : public testing::NotesFixture {
 public:
  void SetUp() override { grantAccess(); }
  DestinationRouter router() {
    auto connector = std::make_shared<AppleNotesConnector>(
        notes_,
        NotesMutationFence(platform::FileSystem::posix(), delivery_.notesPendingMutationsPath()));
    RouterOptions options;
    options.receiptIdFactory = [this] { return "R" + std::to_string(++nextId_); };
    return DestinationRouter(delivery_.artifactStore(platform::FileSystem::posix()),
                             delivery_.receiptStore(platform::FileSystem::posix()), {connector},
                             {platform::FileSystem::posix(), env_, platform::Clock::real(), http_,
                              platform::Random::secure()},
                             std::move(options));
  }
  RouterResult deliver(const NoteArtifact& artifact, const DestinationProfile& profile,
                       DeliveryRequest request = {}) {
    return offMain([&] { return router().deliver(artifact, profile, request); });
  }
  DestinationProfile profile() {
    DestinationProfile p = klovi::delivery::testing::makeProfile("P1", ConnectorType::appleNotes);
    p.config = {{"account_id", JSONValue::string(account().id)},
                {"folder_id", JSONValue::string(notesFolder().id)}};
    return p;
  }
  static NoteArtifact recording(std::string id, std::string summary = "Decided **one** thing.") {
    NoteArtifact a = klovi::delivery::testing::makeArtifact(std::move(id));
    a.title = "Weekly sync";
    a.capturedAt = 1'772'870'700;
    a.content.sections.summaryMarkdown = std::move(summary);
    a.content.sections.transcriptMarkdown = "## Transcript\nMe: hello\nThem: hi";
    return a;
  }
  static std::string noteId(const RouterResult& result) {
    return *result.receipt->externalRef->at("note_id").stringValue();
  }
  std::vector<platform::NotesStore::Note> notesCarrying(std::string_view artifactId) {
    std::vector<platform::NotesStore::Note> out;
    (void)user().forEachNote(notesFolder().id, [&](platform::NotesStore::Note&& note) {
      if (R::carriesMarker(note.body, R::markerHref(artifactId))) out.push_back(std::move(note));
      return true;
    });
    return out;
  }

  DeliveryEnvironment delivery_{dir_ / "state"};
  platform::OfflineHttpClient http_;
  std::shared_ptr<NotesHelperExecutor> executor_ = executor();
  std::shared_ptr<AppleEventsNotesAutomation> automation_ =
      std::make_shared<AppleEventsNotesAutomation>(executor_);
  // What the connector talks to.
  std::shared_ptr<NotesAutomation> notes_ = automation_;
  int nextId_ = 0;
};

TEST_F(AppleNotesHelperRoadTest, CreateAppendAndTargetedUpdateLandAndARepeatDedupes) {
  const NoteArtifact a1 = recording("A1");
  const RouterResult created = deliver(a1, profile());
  ASSERT_TRUE(created.ok) << created.error->message;
  const std::string id = noteId(created);
  const std::string title = *created.receipt->externalRef->at("note_title").stringValue();
  EXPECT_THAT(title, HasSubstr("Weekly sync"));
  EXPECT_EQ(user().note(id)->title, title);
  EXPECT_EQ(user().note(id)->body, R::createBody(a1, title));

  const RouterResult again = deliver(a1, profile());
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(again.deduped);
  EXPECT_EQ(user().noteCount(), 1);

  DestinationProfile appendTo = profile();
  appendTo.config.emplace("append_note_id", JSONValue::string(id));
  DeliveryRequest append;
  append.operation = DeliveryOperation::append;
  const NoteArtifact a2 = recording("A2", "Theirs.");
  const RouterResult appended = deliver(a2, appendTo, append);
  ASSERT_TRUE(appended.ok) << appended.error->message;
  EXPECT_EQ(noteId(appended), id);
  EXPECT_TRUE(R::carriesMarker(user().note(id)->body, R::markerHref("A2")));

  DeliveryRequest update;
  update.operation = DeliveryOperation::targetedUpdate;
  update.targetHint.notePath = id;
  update.payloadMarkdown = "New **summary**.";
  update.force = true;
  const RouterResult updated = deliver(a1, profile(), update);
  ASSERT_TRUE(updated.ok) << updated.error->message;
  const std::string body = user().note(id)->body;
  EXPECT_THAT(body, HasSubstr(R::render("New **summary**."))) << body;
  EXPECT_TRUE(R::carriesMarker(body, R::markerHref("A2")));
  EXPECT_EQ(user().noteCount(), 1);
}

TEST_F(AppleNotesHelperRoadTest, AHelperKilledAfterTheCreateCommittedIsFoundByItsMarkerNext) {
  // Notes applies the create and never answers: the executor's deadline
  // kills the helper.
  ASSERT_TRUE(user().scriptWrites({Step::timeoutApplied}));
  const NoteArtifact a1 = recording("A1");
  const RouterResult lost = deliver(a1, profile());
  ASSERT_FALSE(lost.ok);
  EXPECT_EQ(lost.error->errorClass, DeliveryErrorClass::timeout);
  EXPECT_EQ(notesCarrying("A1").size(), 1u);
  EXPECT_FALSE(executor_->helperPid());

  const RouterResult found = deliver(a1, profile());
  ASSERT_TRUE(found.ok) << found.error->message;
  ASSERT_EQ(notesCarrying("A1").size(), 1u);
  EXPECT_EQ(noteId(found), notesCarrying("A1").front().id);
  EXPECT_EQ(user().noteCount(), 1);
}

TEST_F(AppleNotesHelperRoadTest, AnEditBetweenReadAndWriteIsAConflictAndNothingIsWritten) {
  auto made = user().createNote(notesFolder().id, "<div>Mine</div>");
  ASSERT_TRUE(made);
  auto read = offMain([&] { return automation_->note(made->id); });
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(user().editNote(made->id, "<div>Mine, edited</div>"));
  auto write = offMain(
      [&] { return automation_->setNoteBody(made->id, read->casToken(), "<div>Klovi</div>"); });
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().errorClass, DeliveryErrorClass::conflict);
  EXPECT_TRUE(write.error().retryable);
  EXPECT_EQ(user().note(made->id)->body, "<div>Mine, edited</div>");
}

TEST_F(AppleNotesHelperRoadTest, ABodyNotesReserializedStillVerifiesAndTakesTheUpdateInPlace) {
  // Notes keeps every write in its own markup, and saves the note once more
  // between the connector's read and its write; the stamp never moves.
  notes_ = std::make_shared<NotesWithAHandOnTheWrites>(
      automation_,
      [this](const std::string& id) {
        notesReserializes(id, asNotesSavesItAgain(user().note(id)->body));
      },
      [this](const std::string& id) {
        notesReserializes(id, asNotesStoresIt(user().note(id)->body));
      });
  NoteArtifact a1 = recording("A1");
  a1.content.sections.transcriptMarkdown =
      "## Transcript\nMe: let's **ship it \U0001F680**\nThem: agreed";

  // The create's read-back meets Notes' markup and still verifies.
  const RouterResult created = deliver(a1, profile());
  ASSERT_TRUE(created.ok) << created.error->message;
  const std::string id = noteId(created);
  const std::string title = *created.receipt->externalRef->at("note_title").stringValue();
  ASSERT_NE(user().note(id)->body, R::createBody(a1, title)) << "Notes kept the body as written";
  EXPECT_EQ(R::normalizeSettled(user().note(id)->body),
            R::normalizeSettled(R::createBody(a1, title)));

  DestinationProfile appendTo = profile();
  appendTo.config.emplace("append_note_id", JSONValue::string(id));
  DeliveryRequest append;
  append.operation = DeliveryOperation::append;
  const NoteArtifact a2 = recording("A2", "Theirs.");
  const RouterResult appended = deliver(a2, appendTo, append);
  ASSERT_TRUE(appended.ok) << appended.error->message;
  EXPECT_EQ(noteId(appended), id);

  // The summary of the first block, now followed by another recording's.
  DeliveryRequest update;
  update.operation = DeliveryOperation::targetedUpdate;
  update.targetHint.notePath = id;
  update.payloadMarkdown = "New **summary**.";
  update.force = true;
  const RouterResult updated = deliver(a1, profile(), update);
  ASSERT_TRUE(updated.ok) << updated.error->message;
  EXPECT_EQ(noteId(updated), id);
  EXPECT_FALSE(updated.receipt->degraded);
  EXPECT_EQ(user().noteCount(), 1);
  NoteArtifact resummarized = a1;
  resummarized.content.sections.summaryMarkdown = "New **summary**.";
  const auto stored = user().note(id);
  EXPECT_EQ(R::normalizeSettled(stored->body),
            R::normalizeSettled(R::createBody(resummarized, title) + R::appendBlock(a2)))
      << stored->body;

  // Asked again, the note already shows that summary: nothing is written.
  const RouterResult again = deliver(a1, profile(), update);
  ASSERT_TRUE(again.ok) << again.error->message;
  EXPECT_EQ(user().note(id)->modifiedAt, stored->modifiedAt);
  EXPECT_EQ(user().note(id)->body, stored->body);
}

TEST_F(AppleNotesHelperRoadTest, AnEightMegabyteBodyRoundTripsExactly) {
  std::string body = "<div>Large</div>";
  std::string pattern;
  for (int c = 1; c < 128; ++c) pattern += static_cast<char>(c);
  pattern += "\u00e9\u2028\U0001F600/\\\"";
  while (body.size() < 8 * 1024 * 1024) body += pattern;
  auto made = offMain([&] {
    return automation_->createNote({notesFolder().id, "Notes", account().id, false}, "", body);
  });
  ASSERT_TRUE(made) << made.error().message;
  auto read = offMain([&] { return automation_->note(made->id); });
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->bodyHTML == body);
  EXPECT_TRUE(user().note(made->id)->body == body);
}

TEST_F(AppleNotesHelperRoadTest, DeletedMovedAndRefusedNotesAreToldApart) {
  auto other = user().addFolder(account().id, account().id, "Other");
  ASSERT_TRUE(other);
  const RouterResult created = deliver(recording("A1"), profile());
  ASSERT_TRUE(created.ok) << created.error->message;
  const std::string id = noteId(created);
  ASSERT_TRUE(user().moveNote(id, other->id));
  DeliveryRequest update;
  update.operation = DeliveryOperation::targetedUpdate;
  update.targetHint.notePath = id;
  update.payloadMarkdown = "New.";
  update.force = true;
  const RouterResult moved = deliver(recording("A1"), profile(), update);
  ASSERT_FALSE(moved.ok);
  EXPECT_EQ(moved.error->errorClass, DeliveryErrorClass::notFound);

  ASSERT_TRUE(user().deleteNote(id));
  auto gone = offMain([&] { return automation_->note(id); });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().errorClass, DeliveryErrorClass::notFound);

  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::denied));
  const RouterResult denied = deliver(recording("A2"), profile());
  ASSERT_FALSE(denied.ok);
  EXPECT_EQ(denied.error->errorClass, DeliveryErrorClass::permission);
}

}  // namespace
}  // namespace klovi::app
