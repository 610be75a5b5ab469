// The strict readers of bridge replies, the stamp wire form, and the one
// table from faults to delivery errors.
#include "klovi/app/notes/notes_record_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "klovi/app/notes/apple_events_notes_automation.h"

namespace klovi::app {
namespace {

using D = AppleEventDescriptor;
using delivery::DeliveryErrorClass;

// One good note record in the order it crosses the bridge. Tests spoil single fields by index: 0
// is the note's id, 5 the creation stamp, 6 the modification stamp. A change of order here has to
// be followed there.
std::vector<std::string> noteFields() {
  return {"x-coredata://U-1/ICNote/p7",
          "Title",
          "f",
          "Notes",
          "a",
          "178585|9416",
          "178585|9417",
          "TRUE",
          "<div>b</div>"};
}

// A stamp is split at 10000: 1785859416 becomes 178585 and 9416, and 178585 * 10000 + 9416 gives
// it back. A time before zero is written as 0|0.
TEST(NotesRecordDecoderTest, StampsCrossInTwoSmallIntegers) {
  EXPECT_EQ(NotesRecordDecoder::epochWire(1'785'859'416), "178585|9416");
  EXPECT_EQ(NotesRecordDecoder::epochWire(-5), "0|0");
  EXPECT_EQ(NotesRecordDecoder::epoch("178585|9416"), 1'785'859'416);
  EXPECT_EQ(NotesRecordDecoder::epoch("0|0"), 0);
  // Both halves must be there and be plain digits, with the second below 10000. The last entry is
  // made of digits, but its first half times 10000 no longer fits in 64 bits, so it is refused
  // instead of wrapping round.
  for (std::string_view bad :
       {"", "1", "1|", "|1", "1|2|3", "-1|0", "1|10000", "1|-1", "a|1", "922337203685477581|0"}) {
    EXPECT_FALSE(NotesRecordDecoder::epoch(bad)) << bad;
  }
}

TEST(NotesRecordDecoderTest, TruthValuesAreReadStrictlyInAnyCase) {
  EXPECT_EQ(NotesRecordDecoder::strictBool("TRUE"), true);
  EXPECT_EQ(NotesRecordDecoder::strictBool("False"), false);
  // Nothing is trimmed or guessed: a trailing blank is enough for a refusal, and a refusal is no
  // value at all, not false.
  for (std::string_view bad : {"yes", "1", "", "true "}) {
    EXPECT_FALSE(NotesRecordDecoder::strictBool(bad)) << bad;
  }
}

// A record is taken whole or not at all, with one exception: a note without a creation stamp is
// still a note.
TEST(NotesRecordDecoderTest, ANoteRecordBecomesASnapshotOrNothing) {
  auto snapshot = NotesRecordDecoder::make(noteFields());
  ASSERT_TRUE(snapshot);
  // Not a field of its own; it is cut out of the note's id, between the scheme and the next slash.
  EXPECT_EQ(snapshot->ref.storeUUID, "U-1");
  EXPECT_EQ(snapshot->ref.createdAt, 1'785'859'416);
  EXPECT_EQ(snapshot->modifiedAt, 1'785'859'417);
  EXPECT_TRUE(snapshot->ref.shared);
  auto noCreation = noteFields();
  noCreation[5] = "";
  // An empty creation stamp reads as unknown, while an unreadable modification stamp, below,
  // refuses the record.
  EXPECT_EQ(NotesRecordDecoder::make(noCreation)->ref.createdAt, std::nullopt);
  auto badModified = noteFields();
  badModified[6] = "soon";
  EXPECT_FALSE(NotesRecordDecoder::make(badModified));
  auto noId = noteFields();
  noId[0] = "";
  EXPECT_FALSE(NotesRecordDecoder::make(noId));
  // With no slash after it, the UUID runs to the end of the id. An id without the scheme gives an
  // empty UUID.
  EXPECT_EQ(NotesRecordDecoder::storeUUID("x-coredata://ABC"), "ABC");
  EXPECT_EQ(NotesRecordDecoder::storeUUID("p7"), "");
}

// A list that silently dropped a bad record would look complete to its caller, so one bad record
// yields no list.
TEST(NotesRecordDecoderTest, OneUnreadableRecordRefusesTheWholeList) {
  // Nine good records come first, so the refusal after the push is down to the one that was added.
  std::vector<D> items(9, D::texts(noteFields()));
  EXPECT_EQ(NotesRecordDecoder::notesStrict(D::list(items))->size(), 9u);
  items.push_back(D::texts({"only", "two"}));
  EXPECT_FALSE(NotesRecordDecoder::notesStrict(D::list(items)));
  EXPECT_FALSE(NotesRecordDecoder::notesStrict(D::text("x")));
  // An empty list is a valid answer with no notes in it, unlike a reply that isn't a list.
  EXPECT_TRUE(NotesRecordDecoder::notesStrict(D::list({}))->empty());
  // The row has the two columns asked for, but its first one is empty, and that alone refuses it.
  EXPECT_FALSE(NotesRecordDecoder::rows(D::list({D::texts({"", "name"})}), 2));
  // Unlike notesStrict(), strings() doesn't take an empty list for an answer.
  EXPECT_FALSE(NotesRecordDecoder::strings(D::list({})));
  // The marker counts only when it is the sole item; with anything beside it the reply is not a
  // conflict.
  EXPECT_TRUE(NotesRecordDecoder::isConflictMarker(D::texts({"klovi-cas-conflict"})));
  EXPECT_FALSE(NotesRecordDecoder::isConflictMarker(D::texts({"klovi-cas-conflict", "x"})));
}

// The error depends on the code and, for some codes, on the action that was under way. The flag
// for trying again is part of the mapping, so it is checked with the class and the message.
TEST(NotesRecordDecoderTest, EveryFaultMapsToOneDeliveryError) {
  struct Case {
    int code;
    std::string_view action;
    DeliveryErrorClass errorClass;
    bool retryable;
    std::string message;
  };
  // The two -1700 rows show the action deciding: looking up a folder gives a config error that
  // isn't tried again, and reading a note gives one that is. The row for -42 has no rule of its
  // own, and it is the one whose message passes on the fault's text.
  const Case cases[] = {
      {-60472, "read the Apple Notes note", DeliveryErrorClass::other, true,
       "Klovi could not hand this request to the helper it uses to talk to Apple Notes, so "
       "nothing was sent; it will be tried again"},
      {-60469, "write the Apple Notes note", DeliveryErrorClass::timeout, true,
       "Apple Notes did not answer in time while trying to write the Apple Notes note; it may "
       "still be finishing, so Klovi will check before writing anything again"},
      {-1744, "x", DeliveryErrorClass::permission, true,
       "Apple Notes access has not been granted yet \u2014 finish Apple Notes setup in Klovi"},
      {-1743, "x", DeliveryErrorClass::permission, false,
       "Klovi is not allowed to control Apple Notes \u2014 its access is turned off in the Notes "
       "store on this computer"},
      {-1728, "x", DeliveryErrorClass::notFound, false, "that Apple Notes item no longer exists"},
      {-600, "create the Apple Notes note", DeliveryErrorClass::timeout, true,
       "Apple Notes did not respond while trying to create the Apple Notes note; it may have "
       "been starting up"},
      {-1700, "look up the Apple Notes folder", DeliveryErrorClass::config, false,
       "this Apple Notes account is no longer usable \u2014 re-run the destination picker"},
      {-1700, "read the Apple Notes note", DeliveryErrorClass::other, true,
       "Apple Notes could not interpret the request while trying to read the Apple Notes note "
       "(-1700)"},
      {-42, "create the Apple Notes note", DeliveryErrorClass::other, true,
       "Apple Notes reported an error while trying to create the Apple Notes note: boom (-42)"},
  };
  for (const Case& c : cases) {
    // Each case gets the same text, "boom", so a message without it shows that the table replaced
    // the fault's own words.
    const auto error = AppleEventsNotesAutomation::deliveryError({c.code, "boom"}, c.action);
    EXPECT_EQ(error.errorClass, c.errorClass) << c.code;
    EXPECT_EQ(error.retryable, c.retryable) << c.code;
    EXPECT_EQ(error.message, c.message) << c.code;
  }
}

}  // namespace
}  // namespace klovi::app
