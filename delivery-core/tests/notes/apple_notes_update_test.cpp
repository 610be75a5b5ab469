// Apple Notes targeted update through the real router and fence file, and
// the probe that recovery asks after an interrupted attempt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "klovi/platform/clock.h"
#include "support/forwarding_notes.h"
#include "support/notes_router_fixture.h"

namespace klovi::delivery {
namespace {

using R = NotesHTMLRenderer;
using ::testing::HasSubstr;
using Step = ScriptedNotesAutomation::Step;

// Notes that cannot be asked for a folder now.
class BusyFolders final : public testing::ForwardingNotes {
 public:
  using ForwardingNotes::ForwardingNotes;
  [[nodiscard]] std::expected<NotesFolderRef, DeliveryError> resolveFolder(
      const NotesAccountRef&, const std::optional<std::string>&,
      const std::optional<std::string>&) override {
    // The error is retryable, which is what separates a folder that cannot be asked about now from
    // one that does not exist. Other calls still go to the store.
    return std::unexpected(DeliveryError(DeliveryErrorClass::timeout, "busy", true));
  }
};

class AppleNotesUpdateTest : public testing::NotesRouterFixture {
 protected:
  // For Notes, note_path carries the note's id. The default summary equals the one in
  // resummarized, so a test that names neither compares like with like.
  static DeliveryRequest update(std::string notePath, std::string summary = "New **summary**.") {
    DeliveryRequest request = operation(DeliveryOperation::targetedUpdate);
    request.targetHint.notePath = std::move(notePath);
    request.payloadMarkdown = std::move(summary);
    return request;
  }
  // The artifact is taken by value, so the fixture's constant a1_ keeps its old summary and still
  // serves as the state before the update.
  static NoteArtifact resummarized(NoteArtifact a, std::string summary = "New **summary**.") {
    a.content.sections.summaryMarkdown = std::move(summary);
    return a;
  }
  DeliveryContext context() {
    return {clock_.now(), platform::TimeZone::utc(), [] { return std::string(); }};
  }
  // Asks the connector directly, without the router or journal, and always about A1. The survival
  // argument says whether a missing marker may be taken as proof that the note is missing.
  DeliveryProbe probe(DeliveryOperation op,
                      NotesSentinelSurvival survival = NotesSentinelSurvival::proven) {
    AppleNotesConnector connector(store_, fence(), survival);
    return connector.probe(operation(op), recording("A1"), notesProfile(), context());
  }

  const NoteArtifact a1_ = recording("A1");
  const NoteArtifact a2_ = recording("A2", "Theirs.");
  // One note holding A1's content and then a block from A2, which an update of A1 must leave
  // alone. Members are initialised in declaration order, so this has to stay below a1_ and a2_.
  const std::string body_ = R::createBody(a1_) + R::appendBlock(a2_);
};

TEST_F(AppleNotesUpdateTest, UpdateReplacesOnlyTheSummary) {
  store_->seed("n1", "Weekly", body_, "f1", "acc1");
  const RouterResult result = deliver(a1_, notesProfile(), update("n1"));
  ASSERT_TRUE(result.ok) << result.error->message;
  // The expected body is a fresh create body with the new summary, followed by A2's block
  // unchanged. Comparing it whole catches a change anywhere outside the summary.
  EXPECT_EQ(store_->body("n1"), R::createBody(resummarized(a1_)) + R::appendBlock(a2_));
  EXPECT_EQ(result.receipt->degraded, std::nullopt);
  EXPECT_TRUE(fence().load().value().empty());
}

TEST_F(AppleNotesUpdateTest, SummaryAlreadyShownIsDeliveredWithoutAWrite) {
  // The note is seeded with the requested summary already in place, so there is nothing to change
  // and the update counts as delivered.
  store_->seed("n1", "Weekly", R::createBody(resummarized(a1_)), "f1", "acc1");
  ASSERT_TRUE(deliver(a1_, notesProfile(), update("n1")).ok);
  EXPECT_TRUE(store_->mutations().empty());
}

TEST_F(AppleNotesUpdateTest, DeletedNoteIsReFoundByItsMarkerMovedOneIsLeftAlone) {
  store_->seed("n2", "Weekly", body_, "f1", "acc1");
  // No note has the id "gone", so the search turns to A1's marker within the destination folder
  // and finds n2.
  const RouterResult refound = deliver(a1_, notesProfile(), update("gone"));
  ASSERT_TRUE(refound.ok) << refound.error->message;
  EXPECT_EQ(refound.receipt->reidentified, true);

  // The first half of the test wrote to n2. Starting the store afresh makes the empty mutation
  // list below speak for the second half alone.
  script({});
  // This note does exist under the hinted id, but in f2, while the profile points to f1. It is
  // refused where it lies, since a user may have moved it on purpose.
  store_->seed("n3", "Weekly", body_, "f2", "acc1");
  const RouterResult moved = deliver(recording("A1"), notesProfile("P9"), update("n3"));
  EXPECT_EQ(moved.error->errorClass, DeliveryErrorClass::notFound);
  EXPECT_THAT(moved.error->message, HasSubstr("moved out of its destination folder"));
  EXPECT_TRUE(store_->mutations().empty());
}

TEST_F(AppleNotesUpdateTest, RefusedRequestsWriteNothing) {
  store_->seed("n1", "Weekly", body_, "f1", "acc1");
  // A path of blanks counts as no path, and a lone divider counts as no summary. The last two
  // would put text in the note that later searches could mistake for its marker or for the start
  // of its transcript.
  const std::vector<std::pair<DeliveryRequest, std::string>> cases = {
      {update(" \n\t"), "targeted_update requires target_hint.note_path"},
      {update("n1", "---"), "targeted_update has no summary to write"},
      {update("n1", "[x](klovi-artifact:A1)"), "contains Klovi's own note-marker text"},
      {update("n1", "x\n\n## Transcript\nMe: hello"), "repeats the start of the transcript"},
  };
  for (const auto& [request, message] : cases) {
    const RouterResult result = deliver(a1_, notesProfile(), request);
    EXPECT_EQ(result.error->errorClass, DeliveryErrorClass::config) << message;
    EXPECT_THAT(result.error->message, HasSubstr(message));
  }
  // This note was created with an empty summary, so it has no summary section to replace. The
  // request itself is valid, hence anchorUnresolved and not config.
  store_->seed("n4", "Weekly", R::createBody(recording("A1", "")), "f1", "acc1");
  const RouterResult unsplicable = deliver(a1_, notesProfile(), update("n4"));
  EXPECT_EQ(unsplicable.error->errorClass, DeliveryErrorClass::anchorUnresolved);
  EXPECT_TRUE(store_->mutations().empty());
}

TEST_F(AppleNotesUpdateTest, AppliedTimeoutIsTakenAsLandedOnlyWithItsOwnDigest) {
  // The first update reaches the note but reports a timeout, so its record stays open with the
  // digest of "New **summary**.".
  script({Step::timeoutApplied, Step::ok});
  store_->seed("n1", "Weekly", body_, "f1", "acc1");
  EXPECT_EQ(deliver(a1_, notesProfile(), update("n1")).error->errorClass,
            DeliveryErrorClass::timeout);
  // Another summary than the one in flight: the note shows the earlier one.
  const RouterResult other = deliver(a1_, notesProfile(), update("n1", "Third."));
  // The note shows a changed summary, but not the one asked for now. The open record also forbids
  // a write, so the answer is another timeout.
  EXPECT_EQ(other.error->errorClass, DeliveryErrorClass::timeout);
  // Now the request matches the digest in flight and the note shows that summary, so the earlier
  // event is taken as landed. The mutation count stays at 1.
  const RouterResult same = deliver(a1_, notesProfile(), update("n1"));
  ASSERT_TRUE(same.ok) << same.error->message;
  EXPECT_EQ(store_->mutations().size(), 1u);
  EXPECT_TRUE(fence().load().value().empty());
}

TEST_F(AppleNotesUpdateTest, ProbeOfACreate) {
  EXPECT_EQ(probe(DeliveryOperation::create).kind(), DeliveryProbe::Kind::notDelivered);
  // The same empty folder gives a weaker answer here: if Notes might drop the marker, not finding
  // it proves nothing.
  EXPECT_EQ(probe(DeliveryOperation::create, NotesSentinelSurvival::unproven).kind(),
            DeliveryProbe::Kind::indeterminate);
  // An open record for A1 means an event may still land, so the missing marker no longer proves
  // that the create failed.
  ASSERT_TRUE(fence().open({"folder:f1", "A1", "P1", R::markerHref("A1"), "0", 0, 0}));
  EXPECT_EQ(probe(DeliveryOperation::create).kind(), DeliveryProbe::Kind::indeterminate);
  // A note that carries the marker settles the question, even though the record is still open.
  store_->seed("n1", "Weekly", R::createBody(a1_), "f1", "acc1");
  const DeliveryProbe landed = probe(DeliveryOperation::create);
  ASSERT_EQ(landed.kind(), DeliveryProbe::Kind::delivered);
  EXPECT_EQ(landed.placement()->externalRef.at("note_id"), JSONValue::string("n1"));
  // The same note does not settle an update: its marker shows that A1 was created, not which
  // summary has been written since.
  EXPECT_EQ(probe(DeliveryOperation::targetedUpdate).kind(), DeliveryProbe::Kind::indeterminate);
}

TEST_F(AppleNotesUpdateTest, ProbeOfAnUnreachableFolderOrAnAppend) {
  AppleNotesConnector connector(store_, fence());
  AppleNotesConnector busy(std::make_shared<BusyFolders>(store_), fence());
  // The lookup failed for now, so the probe can be asked again later. It passes on the
  // automation's own error as the cause.
  const DeliveryProbe later =
      busy.probe(operation(DeliveryOperation::create), a1_, notesProfile(), context());
  EXPECT_EQ(later.kind(), DeliveryProbe::Kind::unavailable);
  EXPECT_EQ(later.error()->message, "busy");
  // No folder has the id "nope". The probe could not look where the note should be, so it claims
  // neither delivered nor not delivered.
  DestinationProfile gone = notesProfile("P1", "nope");
  EXPECT_EQ(connector.probe(operation(DeliveryOperation::create), a1_, gone, context()).kind(),
            DeliveryProbe::Kind::indeterminate);
  // An append is judged by the note it names. That note exists and carries A0's marker but not
  // A1's, so the block has not landed.
  DestinationProfile log = notesProfile();
  log.config.emplace("append_note_id", JSONValue::string("n1"));
  store_->seed("n1", "Log", R::createBody(recording("A0")), "f1", "acc1");
  EXPECT_EQ(connector.probe(operation(DeliveryOperation::append), a1_, log, context()).kind(),
            DeliveryProbe::Kind::notDelivered);
}

}  // namespace
}  // namespace klovi::delivery
