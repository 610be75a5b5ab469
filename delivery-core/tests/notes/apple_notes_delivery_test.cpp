// Apple Notes create and append through the real router, journal, lock and
// fence file, over the scripted Notes store: one note per delivery, never
// two, whatever the Apple Events answer or fail to answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "klovi/testing/child_role.h"
#include "support/forwarding_notes.h"
#include "support/kill_at_report.h"
#include "support/notes_router_fixture.h"
#include "support/said_words.h"

namespace klovi::delivery {
namespace {

using R = NotesHTMLRenderer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Step = ScriptedNotesAutomation::Step;

// The tests compare this text whole, together with the timeout class and the retryable flag, so
// any change to the connector's wording must be made here too.
const std::string kUnsettled =
    "an earlier Apple Event for this delivery has not settled; looking again before writing, so "
    "the note cannot be written twice";

// The receipt must have an externalRef. A value that is not a string reads as "", which then fails
// the comparison in the calling test.
std::string refString(const DeliveryReceipt& receipt, std::string_view key) {
  const JSONValue& value = receipt.externalRef->at(std::string(key));
  return value.stringValue() != nullptr ? *value.stringValue() : "";
}

// An automation whose createNote stops the process once called: the fence
// record is open and the event "sent".
class StopOnCreate final : public testing::ForwardingNotes {
 public:
  using ForwardingNotes::ForwardingNotes;
  [[nodiscard]] std::expected<NotesNoteRef, DeliveryError> createNote(const NotesFolderRef&,
                                                                      const std::string&,
                                                                      const std::string&) override {
    // Control must not come back from here, since no result follows. The parent kills the process
    // while it waits, which leaves the fence record as it was when the event went out.
    testing::reportAndWait();
  }
};

// Notes rewriting the earlier content of a note as it stores a new body.
class ReformattingNotes final : public testing::ForwardingNotes {
 public:
  using ForwardingNotes::ForwardingNotes;
  // The extra div goes in front of the body while id and token pass through unchanged. The write
  // succeeds and the appended block is intact, but the earlier part of the note is no longer what
  // the connector sent.
  [[nodiscard]] std::expected<NotesNoteRef, DeliveryError> setNoteBody(
      const std::string& id, const NotesCASToken& expecting, const std::string& body) override {
    return store_->setNoteBody(id, expecting, "<div>Pinned</div>" + body);
  }
};

class AppleNotesDeliveryTest : public testing::NotesRouterFixture {};

// Initialising this constant registers the role before main runs, so the test program can be
// started again as the child. Nothing reads the value, hence maybe_unused.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"notes-create-then-stop",
     [](const std::vector<std::string>& args) {
       // The child has a store of its own, with the account and folder it needs to get as far as
       // createNote. Nothing it does reaches the parent's store_; the two processes share the
       // fence file alone.
       auto store = std::make_shared<ScriptedNotesAutomation>(
           std::vector<Step>{}, std::vector<NotesAccountRef>{{"acc1", "Work"}},
           std::vector<NotesFolderRef>{testing::NotesRouterFixture::kMeetings});
       // The fence is on the real file system because its record has to outlive the killed
       // process. The path comes from the parent as the first argument.
       AppleNotesConnector connector(std::make_shared<StopOnCreate>(store),
                                     NotesMutationFence(platform::FileSystem::posix(), args.at(0)));
       DeliveryContext context{platform::fromUnixSeconds(testing::NotesRouterFixture::kStart),
                               platform::TimeZone::utc(), [] { return ""; }};
       (void)connector.deliver({}, testing::NotesRouterFixture::recording("A1"),
                               testing::NotesRouterFixture::notesProfile(), context);
       // Reached only if deliver returns, that is, if the process was not stopped inside
       // createNote.
       return 5;
     }},
});

TEST_F(AppleNotesDeliveryTest, CreateLandsOneNoteWhoseBodyIsTheCreateBody) {
  const NoteArtifact artifact = recording("A1");
  const RouterResult result = deliver(artifact, notesProfile());
  ASSERT_TRUE(result.ok) << (result.error ? result.error->message : "");
  ASSERT_EQ(store_->noteCount(), 1u);
  const DeliveryReceipt& receipt = *result.receipt;
  const std::string id = refString(receipt, "note_id");
  // The generated title goes into the body as well as into the receipt's note_title, so both
  // checks depend on the same date and time prefix.
  EXPECT_EQ(store_->body(id), R::createBody(artifact, std::string("2026-03-07 08-05 Weekly sync")));
  EXPECT_EQ(refString(receipt, "store_uuid"), ScriptedNotesAutomation::storeUUID);
  EXPECT_EQ(refString(receipt, "folder_name"), "Meetings");
  EXPECT_EQ(refString(receipt, "note_title"), "2026-03-07 08-05 Weekly sync");
  EXPECT_FALSE(receipt.externalRef->contains("shared"));
  // A settled delivery must close its fence record. One left open would keep other creates out of
  // this folder, as a later test shows.
  EXPECT_TRUE(fence().load().value().empty());
  // Delivered once: the journal answers a second delivery.
  EXPECT_TRUE(deliver(artifact, notesProfile()).deduped);
  EXPECT_EQ(store_->noteCount(), 1u);
}

// A transcript whose words look like markup lands in Notes as the words:
// each turn's words in a div of their own, no backslash anywhere.
TEST_F(AppleNotesDeliveryTest, TranscriptWordsLandAsSaid) {
  const RouterResult result =
      deliver(recording("A1", "## Summary\nS", testing::saidTranscript()), notesProfile());
  ASSERT_TRUE(result.ok) << (result.error ? result.error->message : "");
  // A note without a body turns into "" here. That would pass the backslash check, but the loop
  // below then fails on every phrase.
  const std::string body = store_->body(refString(*result.receipt, "note_id")).value_or("");
  EXPECT_EQ(body.find('\\'), std::string::npos) << body;
  // These are the phrases as they must appear in HTML: angle brackets are escaped, while Markdown
  // signs such as #, --- and [[ ]] stay as plain characters.
  for (const std::string words :
       {"# Not a heading, said aloud", "1. not a list item", "- dash then words", "&gt; quoted?",
        "---", "&lt;script&gt;alert(1)&lt;/script&gt; and &lt;b&gt;bold&lt;/b&gt;",
        "![[embed.png]]", "[[wikilink]]", "%% comment %%"}) {
    // Matching from the end of the preceding italic line to the closing tag pins the whole content
    // of the div. A prefix, a list tag or extra markup around the words would break the match.
    EXPECT_THAT(body, HasSubstr("</i></div><div>" + words + "</div>"));
  }
}

TEST_F(AppleNotesDeliveryTest, AppliedTimeoutIsReportedAsLandedOnTheRetry) {
  // The first step stores the note and still answers with a timeout, so the connector cannot tell
  // from the answer whether anything was written.
  script({Step::timeoutApplied, Step::ok});
  const NoteArtifact artifact = recording("A1");
  const RouterResult first = deliver(artifact, notesProfile());
  ASSERT_FALSE(first.ok);
  EXPECT_EQ(first.error->errorClass, DeliveryErrorClass::timeout);
  // The outcome is unknown, so the record stays open. It makes the retry look for the note before
  // it writes.
  EXPECT_EQ(fence().load().value().size(), 1u);
  const RouterResult second = deliver(artifact, notesProfile());
  ASSERT_TRUE(second.ok) << second.error->message;
  EXPECT_EQ(store_->noteCount(), 1u);
  // One mutation after two attempts: the retry found the note by its marker, reported it as
  // delivered and closed the record without sending a second create.
  EXPECT_EQ(store_->mutations().size(), 1u);
  EXPECT_TRUE(fence().load().value().empty());
}

TEST_F(AppleNotesDeliveryTest, LostTimeoutWritesNothingUntilTheHorizonThenHandsOver) {
  // Unlike timeoutApplied, this step loses the event: the caller sees the same timeout, but no
  // note is stored.
  script({Step::timeout, Step::ok});
  const NoteArtifact artifact = recording("A1");
  ASSERT_EQ(deliver(artifact, notesProfile()).error->errorClass, DeliveryErrorClass::timeout);
  // This stops one short of the horizon of 900, so the retry may still only look. The later
  // advance by 1 reaches it exactly.
  advance(899);
  const RouterResult looking = deliver(artifact, notesProfile());
  EXPECT_EQ(*looking.error, DeliveryError(DeliveryErrorClass::timeout, kUnsettled, true));
  // A look that finds nothing is counted in the record, which itself stays open.
  EXPECT_EQ(fence().load().value().at(0).observations, 1);
  advance(1);
  const RouterResult expired = deliver(artifact, notesProfile());
  EXPECT_EQ(expired.error->errorClass, DeliveryErrorClass::conflict);
  // Once the horizon is reached the error stops being retryable: looking again would not settle
  // it, and writing again could make a second note.
  EXPECT_FALSE(expired.error->retryable);
  EXPECT_THAT(expired.error->message, HasSubstr("never reported back"));
  // The one mutation is the first, lost attempt, as the store logs a call even when nothing comes
  // of it. Neither retry sent anything, so there is still no note.
  EXPECT_EQ(store_->mutations().size(), 1u);
  EXPECT_EQ(store_->noteCount(), 0u);
  EXPECT_TRUE(fence().load().value().empty());
}

TEST_F(AppleNotesDeliveryTest, AnotherChainsOpenRecordKeepsCreatesOffThatFolderOnly) {
  // The record's target is the folder, while its artifact B1 and profile P2 belong to a different
  // delivery. A create of A1 in f1 meets it through the shared target alone.
  ASSERT_TRUE(
      fence().open({"folder:f1", "B1", "P2", "klovi-artifact:B1", "0000000000000000", kStart, 0}));
  const RouterResult blocked = deliver(recording("A1"), notesProfile());
  EXPECT_EQ(blocked.error->errorClass, DeliveryErrorClass::conflict);
  // This conflict can be retried, since the other delivery may settle and free the folder. The
  // conflict at the horizon cannot.
  EXPECT_TRUE(blocked.error->retryable);
  EXPECT_THAT(blocked.error->message, HasSubstr("another delivery"));
  EXPECT_TRUE(store_->mutations().empty());
  // The same artifact goes through at once to folder f2 while B1's record is still open, so the
  // block is per folder and not for Notes as a whole.
  EXPECT_TRUE(deliver(recording("A1"), notesProfile("P3", "f2")).ok);
}

TEST_F(AppleNotesDeliveryTest, GarbageFenceRefusesEveryWriteNamingTheFile) {
  // An unreadable fence file must not be taken for an empty one: open records may have been in it,
  // and writing without them could put a note in twice.
  dir_.write("state/delivery/notes-pending-mutations.json", "not json");
  // This gives the append a note it could write to, so its refusal comes from the fence and not
  // from a missing target.
  store_->seed("n1", "Log", R::createBody(recording("Z9")), "f1", "acc1");
  for (DeliveryOperation op : {DeliveryOperation::create, DeliveryOperation::append}) {
    DestinationProfile profile = notesProfile();
    profile.config.emplace("append_note_title", JSONValue::string("Log"));
    const RouterResult refused = deliver(recording("A1"), profile, operation(op));
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error->errorClass, DeliveryErrorClass::io);
    EXPECT_THAT(refused.error->message, HasSubstr(env_.notesPendingMutationsPath()));
  }
  EXPECT_TRUE(store_->mutations().empty());
}

TEST_F(AppleNotesDeliveryTest, KilledAfterOpeningItsRecordTheNextAttemptLooksFirst) {
  // The child writes its record to the very path that fence() reads here, and is killed as soon as
  // it reports from createNote.
  testing::killAtReport("notes-create-then-stop", {env_.notesPendingMutationsPath()});

  const auto records = fence().load();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].target, "folder:f1");
  // Artifact and profile are the same as in the child, so the record counts as this delivery's own
  // earlier event. The note is not in store_, so the attempt ends in the retryable timeout and
  // writes nothing.
  const RouterResult next = deliver(recording("A1"), notesProfile());
  EXPECT_EQ(*next.error, DeliveryError(DeliveryErrorClass::timeout, kUnsettled, true));
  EXPECT_TRUE(store_->mutations().empty());
}

TEST_F(AppleNotesDeliveryTest, CreateFindsTheLandedNoteOrRefusesToGuess) {
  const NoteArtifact artifact = recording("A1");
  // The journal knows nothing of this note and its title does not match. The marker in its body is
  // enough for the create to adopt it as its own result.
  store_->seed("n1", "old", R::createBody(artifact), "f1", "acc1");
  const RouterResult found = deliver(artifact, notesProfile());
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(refString(*found.receipt, "note_id"), "n1");
  EXPECT_TRUE(store_->mutations().empty());

  // This body carries A2's marker twice, once from the create and once from the append block. It
  // still counts as one note: with n3 the message says 2, not 3.
  store_->seed("n2", "copy", R::createBody(recording("A2")) + R::appendBlock(recording("A2")), "f1",
               "acc1");
  store_->seed("n3", "copy", R::createBody(recording("A2")), "f1", "acc1");
  const RouterResult twice = deliver(recording("A2"), notesProfile());
  EXPECT_EQ(twice.error->errorClass, DeliveryErrorClass::conflict);
  EXPECT_THAT(twice.error->message, ::testing::StartsWith("2 Apple Notes notes carry"));
}

TEST_F(AppleNotesDeliveryTest, AnotherIdStartingWithThisOneIsNotThisDelivery) {
  // A re-summary's id begins with its origin's id.
  store_->seed("n1", "old", R::createBody(recording("A1-summary-0123456789abcdef")), "f1", "acc1");
  ASSERT_TRUE(deliver(recording("A1"), notesProfile()).ok);
  // The marker of A1 is a prefix of the one in n1. A plain substring search would have adopted n1
  // and left the count at 1.
  EXPECT_EQ(store_->noteCount(), 2u);
}

class AppleNotesAppendTest : public AppleNotesDeliveryTest {
 protected:
  // Both the id and the title are set: the id is tried first, and the title is what remains to
  // search by once that note is gone.
  DestinationProfile appendProfile() {
    DestinationProfile p = notesProfile();
    p.config.emplace("append_note_id", JSONValue::string("n1"));
    p.config.emplace("append_note_title", JSONValue::string("Daily Log"));
    return p;
  }
  void SetUp() override {
    AppleNotesDeliveryTest::SetUp();
    // A0's marker makes this a note that Klovi created, yet not one that already holds the A1 or
    // A2 that the tests append.
    store_->seed("n1", "Daily Log", R::createBody(recording("A0")), "f1", "acc1");
  }
  RouterResult append(const NoteArtifact& a, DestinationProfile p) {
    return deliver(a, p, operation(DeliveryOperation::append));
  }
};

TEST_F(AppleNotesAppendTest, AppendGoesIntoTheNamedNote) {
  const NoteArtifact artifact = recording("A1");
  const RouterResult result = append(artifact, appendProfile());
  ASSERT_TRUE(result.ok) << result.error->message;
  // The earlier content must survive exactly as it was, with the new block joined on at the end.
  EXPECT_EQ(store_->body("n1"), R::createBody(recording("A0")) + R::appendBlock(artifact));
  // Finding the note by its id leaves reidentified unset. It is not set to false.
  EXPECT_EQ(result.receipt->reidentified, std::nullopt);
  EXPECT_EQ(result.receipt->degraded, std::nullopt);
}

TEST_F(AppleNotesAppendTest, DeletedNoteIsReFoundByTitleButNeverAUsersOwnNote) {
  store_->remove("n1");
  // The title fits, but the body has no Klovi marker, so the search passes over this note and the
  // append fails with notFound.
  store_->seed("mine", "Daily Log", "<div>my own notes</div>", "f1", "acc1");
  const RouterResult refused = append(recording("A1"), appendProfile());
  EXPECT_EQ(refused.error->errorClass, DeliveryErrorClass::notFound);
  EXPECT_THAT(refused.error->message, ::testing::StartsWith("no note Klovi created"));
  EXPECT_EQ(store_->body("mine"), "<div>my own notes</div>");

  // The title search ignores case, so "DAILY LOG" matches "Daily Log". The user's note with the
  // same title does not make the result ambiguous, as it was never a candidate.
  store_->seed("n2", "DAILY LOG", R::createBody(recording("A0")), "f1", "acc1");
  const RouterResult refound = append(recording("A2"), appendProfile());
  ASSERT_TRUE(refound.ok) << refound.error->message;
  EXPECT_EQ(refound.receipt->reidentified, true);
  EXPECT_EQ(refString(*refound.receipt, "note_id"), "n2");
  EXPECT_EQ(store_->body("mine"), "<div>my own notes</div>");
}

TEST_F(AppleNotesAppendTest, NotesRewritingEarlierContentIsDeliveredDegraded) {
  // The fixture's router talks to the plain store, so this test needs its own connector with the
  // rewriting automation in front of the same store_ and fence file.
  auto connector =
      std::make_shared<AppleNotesConnector>(std::make_shared<ReformattingNotes>(store_), fence());
  DestinationRouter reformatting(
      env_.artifactStore(platform::FileSystem::posix()),
      env_.receiptStore(platform::FileSystem::posix()), {connector},
      {platform::FileSystem::posix(), system_, clock_, http_, platform::Random::secure()});
  const RouterResult result =
      reformatting.deliver(recording("A1"), appendProfile(), operation(DeliveryOperation::append));
  ASSERT_TRUE(result.ok) << result.error->message;
  // The appended block did land, so the delivery is a success. The changed earlier content is
  // reported through degraded and not as an error.
  EXPECT_EQ(result.receipt->degraded, "reformatted");
}

TEST_F(AppleNotesAppendTest, EditedNoteIsAConflictAndNothingIsWritten) {
  script({Step::conflict});
  // Calling script starts the store afresh, so the note from SetUp has to be seeded again before
  // the append.
  store_->seed("n1", "Daily Log", R::createBody(recording("A0")), "f1", "acc1");
  const RouterResult result = append(recording("A1"), appendProfile());
  EXPECT_EQ(result.error->errorClass, DeliveryErrorClass::conflict);
  EXPECT_EQ(store_->body("n1"), R::createBody(recording("A0")));
  // A conflict is a definite answer that nothing was written, so the record can be closed at once.
  // After a timeout it has to stay open.
  EXPECT_TRUE(fence().load().value().empty());
}

TEST_F(AppleNotesAppendTest, AnchoredReplaceIsRefusedBeforeAnyCall) {
  // The profile names a note that exists, so the refusal rests on the missing capability alone.
  // The message uses the configuration names apple_notes and anchored_replace.
  const RouterResult result =
      deliver(recording("A1"), appendProfile(), operation(DeliveryOperation::anchoredReplace));
  EXPECT_EQ(*result.error, DeliveryError(DeliveryErrorClass::unsupportedOperation,
                                         "apple_notes does not support anchored_replace", false));
  EXPECT_TRUE(store_->mutations().empty());
}

}  // namespace
}  // namespace klovi::delivery
