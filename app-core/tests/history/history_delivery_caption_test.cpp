// The delivery line of a history row over real state: attempts journalled
// by delivery-core's receipt store and folded by the library's reader, the
// drain's cadence file as the drain writes it, the Notion flag in a real
// user-defaults document. The clock is the `now` each call is given.
#include "klovi/app/history/history_delivery_caption.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klovi/app/env/feature_flags.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace derived = HistoryDerived;
using delivery::ConnectorType;
using delivery::DeliveryErrorClass;
using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;
using klovi::testing::writeFile;
using library::DeliveryJoin;

// Tests give "now" as an offset from this time, so a row's place in its settle window can be read
// straight from the offset.
constexpr std::int64_t kAttempt = 1700000000;
// The captions are spelled out here instead of being taken from the code under test, so a change
// of wording fails these tests.
constexpr const char* kAwaitingAppleNotes = "finishing delivery to Apple Notes\u2026";
constexpr const char* kAwaitingNotion = "finishing delivery to Notion\u2026";
constexpr const char* kInterrupted =
    "delivery was interrupted; the transcript is saved and retry reconciles it";
constexpr const char* kUnknown =
    "delivery outcome unknown; check the note, then mark it delivered under Awaiting delivery on "
    "the Recordings tab";

// Builds the line for a failure that has an error class: "io" gives "delivery failed (io); ...". A
// failure without a class has no parentheses and is spelled out where it is tested.
std::string failedLine(const std::string& errorClass) {
  return "delivery failed (" + errorClass + "); the transcript is saved, not yet in the note";
}

// Returns a single object, which callers wrap in brackets because the file holds an array. Just
// the artifact, the attempt count and the setup flag vary; the tests use the last two to park an
// artifact.
std::string cadenceEntry(const std::string& artifact, int attempts, bool awaitingSetup) {
  return "{\"artifact_id\":\"" + artifact +
         "\",\"profile_id\":\"notes\",\"automatic_attempts\":" + std::to_string(attempts) +
         ",\"next_eligible_at\":0,\"awaiting_setup\":" + (awaitingSetup ? "true" : "false") +
         ",\"manual_retries\":0,\"consecutive_conflicts\":0,\"switched_to_create\":false}";
}

// The helpers keep nothing between calls: journal() and setNotion() write to disk, and joins() and
// drain() read the state folder afresh, so a test may change a file between two captions.
class HistoryDeliveryCaptionTest : public ::testing::Test {
 protected:
  // Creates the state folder along with its delivery subfolder, as the cadence file is written in
  // the first and the receipts in the second.
  HistoryDeliveryCaptionTest() { std::filesystem::create_directories(state("delivery")); }

  std::string state(const std::string& name) const { return dir_ / ("state/" + name); }

  // The defaults make an Apple Notes permission failure handed to the application, which awaits
  // the drain. A test names just the fields it changes; designated initializers must follow the
  // declaration order.
  struct Attempt {
    std::string artifact;
    ConnectorType connector = ConnectorType::appleNotes;
    // Failed with this class; none: the attempt's outcome never came.
    std::optional<DeliveryErrorClass> error = DeliveryErrorClass::permission;
    std::optional<std::string> fallback = "klovi_app";
    bool indeterminate = false;
    std::int64_t attemptedAt = kAttempt;
  };

  // Journals the attempt the way the router does: its intent, then its
  // failure (unless interrupted).
  void journal(const Attempt& attempt) {
    DeliveryReceipt receipt;
    receipt.receiptId = "r-" + attempt.artifact;
    receipt.artifactId = attempt.artifact;
    receipt.profileId = "notes";
    receipt.connector = attempt.connector;
    receipt.attemptedAt = attempt.attemptedAt;
    const delivery::ReceiptStore store(state("delivery/receipts.jsonl"), fs_);
    // The first line has the receipt's initial status and no error. The same object is then
    // changed and appended again, so both lines share one receipt id and the fold can see the
    // failure as the outcome of this intent.
    ASSERT_TRUE(store.append(receipt));
    // Leaving here keeps the intent without an outcome, which the reader folds to interrupted. The
    // fallback and indeterminate fields of the attempt are then not written.
    if (!attempt.error) return;
    receipt.status = DeliveryStatus::failed;
    receipt.fallback = attempt.fallback;
    receipt.error = delivery::DeliveryError(*attempt.error, "handed to the application");
    if (attempt.indeterminate) receipt.recovery = delivery::RecoveryResolution::indeterminate;
    ASSERT_TRUE(store.append(receipt));
  }

  DeliveryJoin join(const Attempt& attempt) {
    journal(attempt);
    // Folds the whole journal again and returns a copy, which tests may alter without touching the
    // file. A missing artifact makes at() throw, so a failed append cannot pass unnoticed.
    return joins().at(attempt.artifact);
  }

  library::ReceiptsFoldReader::Joins joins() {
    return library::ReceiptsFoldReader(fs_, dir_ / "state").loadJoins();
  }

  // Without a cadence file the drain still counts as readable: the first test writes none and its
  // hand-over awaits the drain all the same.
  NotesDrainOwnership drain() { return NotesDrainOwnership::read(fs_, dir_ / "state"); }

  // Passing nullopt removes the key, a state the tests keep apart from a stored false.
  void setNotion(std::optional<bool> on) {
    if (on) {
      ASSERT_TRUE(defaults_.set(FeatureFlags::kNotionDestinationOverrideKey,
                                json::JSONValue::boolean(*on)));
    } else {
      ASSERT_TRUE(defaults_.remove(FeatureFlags::kNotionDestinationOverrideKey));
    }
  }

  std::optional<HistoryDeliveryCaption> caption(const DeliveryJoin* j, double now) {
    return derived::deliveryCaption(j, drain(), now, defaults_);
  }
  // Adds to the caption whether retry is offered, so one comparison covers the text, the awaiting
  // flag and the retry.
  HistoryDeliveryPresentation presentation(const DeliveryJoin* j, double now) {
    return derived::deliveryPresentation(j, drain(), now, defaults_);
  }

  // Members are initialized in this order, and defaults_ uses both dir_ and fs_, so it has to stay
  // last.
  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  UserDefaults defaults_{fs_, UserDefaults::defaultPath(dir_ / "home")};
};

TEST_F(HistoryDeliveryCaptionTest, AHandedOverAttemptAwaitsTheDrainForThirtySecondsEitherWay) {
  const DeliveryJoin handed = join({.artifact = "MEETING_1"});
  struct Case {
    double now;
    bool awaiting;
  };
  // The window is measured in both directions and includes its ends: 30 seconds after or before
  // the attempt still awaits, while 30.5 after and 31 before do not. The earlier times cover a
  // clock that runs behind the journalled one.
  const std::vector<Case> cases = {
      {kAttempt + 10, true}, {kAttempt + 30, true},    {kAttempt + 30.5, false},
      {kAttempt - 20, true}, {kAttempt - 30, true},    {kAttempt - 31, false},
      {kAttempt, true},      {kAttempt + 3600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.now - kAttempt));
    const HistoryDeliveryPresentation shown = presentation(&handed, c.now);
    if (c.awaiting) {
      EXPECT_EQ(shown, HistoryDeliveryPresentation(
                           HistoryDeliveryCaption(kAwaitingAppleNotes, true), false));
    } else {
      EXPECT_EQ(shown, HistoryDeliveryPresentation(
                           HistoryDeliveryCaption(failedLine("permission"), false), true));
    }
    // Retry is offered exactly when the row no longer awaits, so the user does not start a
    // delivery the drain may still finish.
    EXPECT_EQ(derived::deliveryRetryAvailable(&handed, drain(), c.now, defaults_), !c.awaiting);
  }
  // The expiry is the attempt's time plus 30, whatever the present offset. A second past that no
  // window is open, so there is nothing left to wait for.
  EXPECT_EQ(derived::nextSettleExpiry(joins(), drain(), kAttempt + 10, defaults_), kAttempt + 30.0);
  EXPECT_EQ(derived::nextSettleExpiry(joins(), drain(), kAttempt + 31, defaults_), std::nullopt);
}

TEST_F(HistoryDeliveryCaptionTest, AParkedArtifactOrAnUnreadableDrainFileFallsBackToTheFailure) {
  const DeliveryJoin handed = join({.artifact = "MEETING_1"});
  const HistoryDeliveryPresentation failure(HistoryDeliveryCaption(failedLine("permission"), false),
                                            true);
  // Eight automatic attempts park the artifact even though it is only 10 seconds into its window.
  // The second entry has no attempts and is parked by awaiting_setup alone.
  writeFile(state("notes-drain-cadence.json"), "[" + cadenceEntry("MEETING_1", 8, false) + "]");
  EXPECT_EQ(presentation(&handed, kAttempt + 10), failure);
  writeFile(state("notes-drain-cadence.json"), "[" + cadenceEntry("MEETING_1", 0, true) + "]");
  EXPECT_EQ(presentation(&handed, kAttempt + 10), failure);
  // A present but unparsable file is not treated like an absent one: the drain cannot be relied
  // on, so the failure and its retry show at once and no expiry is reported.
  writeFile(state("notes-drain-cadence.json"), "not json");
  ASSERT_FALSE(drain().readable);
  EXPECT_EQ(presentation(&handed, kAttempt + 10), failure);
  EXPECT_EQ(derived::nextSettleExpiry(joins(), drain(), kAttempt + 10, defaults_), std::nullopt);
  // Another artifact parked leaves this one with the drain.
  writeFile(state("notes-drain-cadence.json"), "[" + cadenceEntry("OTHER", 8, false) + "]");
  EXPECT_EQ(caption(&handed, kAttempt + 10), HistoryDeliveryCaption(kAwaitingAppleNotes, true));
}

TEST_F(HistoryDeliveryCaptionTest, OnlyAPermissionHandOverToTheApplicationAwaitsTheDrain) {
  struct Case {
    const char* name;
    Attempt attempt;
    std::string text;
  };
  // Each case departs from the awaiting default in one field: the class, the fallback's presence,
  // its value or the connector. All are asked 5 seconds in, so the window cannot be the reason for
  // the failure line.
  const std::vector<Case> cases = {
      {"another class", {.artifact = "A", .error = DeliveryErrorClass::io}, failedLine("io")},
      {"no hand-over", {.artifact = "B", .fallback = std::nullopt}, failedLine("permission")},
      {"handed to another destination",
       {.artifact = "C", .fallback = "vault"},
       failedLine("permission")},
      {"a file destination",
       {.artifact = "D", .connector = ConnectorType::obsidian},
       failedLine("permission")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeliveryJoin j = join(c.attempt);
    EXPECT_EQ(presentation(&j, kAttempt + 5),
              HistoryDeliveryPresentation(HistoryDeliveryCaption(c.text, false), true));
  }
  DeliveryJoin classless = join({.artifact = "E"});
  // Cleared on the folded copy, because journal() records a class with each failure it writes.
  classless.errorClass = std::nullopt;
  EXPECT_EQ(caption(&classless, kAttempt + 5),
            HistoryDeliveryCaption("delivery failed; the transcript is saved, not yet in the note",
                                   false));
  // An attempt without a time never awaits the drain.
  DeliveryJoin timeless = join({.artifact = "F"});
  // Also cleared by hand, as an Attempt has a time in any case. Without one there is no window to
  // measure, even when "now" is the moment of the attempt.
  timeless.attemptedAt = std::nullopt;
  EXPECT_EQ(
      presentation(&timeless, kAttempt),
      HistoryDeliveryPresentation(HistoryDeliveryCaption(failedLine("permission"), false), true));
}

TEST_F(HistoryDeliveryCaptionTest, AnInterruptedAttemptAwaitsTheDrainOnlyWhileTheDrainClaimsIt) {
  const DeliveryJoin interrupted = join({.artifact = "MEETING_2", .error = std::nullopt});
  ASSERT_EQ(interrupted.status, library::DeliveryJoinStatus::interrupted);
  // No cadence file exists yet, and that is not enough here: unlike a handed-over failure, an
  // interrupted attempt needs an entry of its own before it awaits the drain.
  EXPECT_EQ(presentation(&interrupted, kAttempt + 5),
            HistoryDeliveryPresentation(HistoryDeliveryCaption(kInterrupted, false), true));
  // One attempt and no setup pending makes an entry that is claimed but not parked, so the same
  // join now awaits.
  writeFile(state("notes-drain-cadence.json"), "[" + cadenceEntry("MEETING_2", 1, false) + "]");
  EXPECT_EQ(presentation(&interrupted, kAttempt + 5),
            HistoryDeliveryPresentation(HistoryDeliveryCaption(kAwaitingAppleNotes, true), false));
  // The claim does not lift the time limit: at 31 seconds the entry is still there, but the row
  // returns to the interrupted line with a retry.
  EXPECT_EQ(presentation(&interrupted, kAttempt + 31),
            HistoryDeliveryPresentation(HistoryDeliveryCaption(kInterrupted, false), true));
}

TEST_F(HistoryDeliveryCaptionTest, NotionAwaitsTheDrainOnlyWithItsFlagSetToTrue) {
  const DeliveryJoin notion = join({.artifact = "N", .connector = ConnectorType::notion});
  const HistoryDeliveryPresentation failure(HistoryDeliveryCaption(failedLine("permission"), false),
                                            true);
  // The attempt is a permission hand-over inside its window, so the flag alone keeps it from
  // awaiting. An absent key must act like false.
  EXPECT_EQ(presentation(&notion, kAttempt + 5), failure);  // the key absent
  setNotion(false);
  EXPECT_EQ(presentation(&notion, kAttempt + 5), failure);
  setNotion(true);
  EXPECT_EQ(presentation(&notion, kAttempt + 5),
            HistoryDeliveryPresentation(HistoryDeliveryCaption(kAwaitingNotion, true), false));
  // The flag is read at every call.
  setNotion(std::nullopt);
  EXPECT_EQ(presentation(&notion, kAttempt + 5), failure);
}

TEST_F(HistoryDeliveryCaptionTest, AnUnknownOutcomeOffersNoRetryButAnUnknownInterruptionDoes) {
  // The error has to be given as well, since journal() writes the indeterminate recovery only with
  // a failure.
  const DeliveryJoin unknown =
      join({.artifact = "U", .error = DeliveryErrorClass::timeout, .indeterminate = true});
  ASSERT_TRUE(unknown.indeterminate);
  // Retry is withheld although nothing awaits the drain: the note may already be there, and
  // another delivery could create it twice.
  EXPECT_EQ(presentation(&unknown, kAttempt + 5),
            HistoryDeliveryPresentation(HistoryDeliveryCaption(kUnknown, false), false));
  EXPECT_TRUE(derived::runFailureIsUnknownOutcome(&unknown));
  // Indeterminate stops even a permission hand-over from awaiting the drain.
  const DeliveryJoin handedUnknown = join({.artifact = "V", .indeterminate = true});
  EXPECT_EQ(presentation(&handedUnknown, kAttempt + 5),
            HistoryDeliveryPresentation(HistoryDeliveryCaption(kUnknown, false), false));

  DeliveryJoin interrupted = join({.artifact = "W", .error = std::nullopt});
  // Set on the copy because journal() returns before the recovery for an interrupted attempt. The
  // interrupted status has to win over the flag and keep its retry.
  interrupted.indeterminate = true;
  EXPECT_EQ(presentation(&interrupted, kAttempt + 5),
            HistoryDeliveryPresentation(HistoryDeliveryCaption(kInterrupted, false), true));
  // The flag by itself is not enough; the status must be a failure too. A row without a join is
  // passed as null and gives false.
  EXPECT_FALSE(derived::runFailureIsUnknownOutcome(&interrupted));
  EXPECT_FALSE(derived::runFailureIsUnknownOutcome(nullptr));
}

TEST_F(HistoryDeliveryCaptionTest, ADeliveredRowOrNoJoinHasNoLineAndNoRetry) {
  const HistoryDeliveryPresentation nothing(std::nullopt, false);
  EXPECT_EQ(presentation(nullptr, kAttempt), nothing);
  DeliveryJoin delivered = join({.artifact = "D"});
  // Only the status changes, so the permission class and fallback of the failure are still in the
  // join. They must not bring back a line or a retry once the row is delivered.
  delivered.status = library::DeliveryJoinStatus::delivered;
  EXPECT_EQ(presentation(&delivered, kAttempt), nothing);
  EXPECT_EQ(derived::nextSettleExpiry({}, drain(), kAttempt, defaults_), std::nullopt);
}

TEST_F(HistoryDeliveryCaptionTest, TheNextSettleExpiryIsTheEarliestWindowEnd) {
  // With 30 seconds added, "late" ends at +50 and "early" at +20. "other" would end at +5, the
  // earliest, but its io failure does not await the drain, and "expired" ended at -10.
  journal({.artifact = "late", .attemptedAt = kAttempt + 20});
  journal({.artifact = "early", .attemptedAt = kAttempt - 10});
  journal({.artifact = "other", .error = DeliveryErrorClass::io, .attemptedAt = kAttempt - 25});
  journal({.artifact = "expired", .attemptedAt = kAttempt - 40});
  // "early" wins though it was journalled second, so the result depends on the times and not on
  // the order of the journal.
  EXPECT_EQ(derived::nextSettleExpiry(joins(), drain(), kAttempt, defaults_), kAttempt + 20.0);
  // At +21 the window of "early" is over by a second, which leaves "late" with its end at +50.
  EXPECT_EQ(derived::nextSettleExpiry(joins(), drain(), kAttempt + 21, defaults_), kAttempt + 50.0);
}

}  // namespace
}  // namespace klovi::app
