// The Notes automation records, the hand-off automation and the scripted
// Notes store that the connector's tests run on.
#include "klovi/delivery/notes/notes_automation.h"

#include <gtest/gtest.h>

#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/delivery/notes/scripted_notes_automation.h"
#include "klovi/json/writer.h"

namespace klovi::delivery {
namespace {

using Step = ScriptedNotesAutomation::Step;

// Account and folder ids tie these together: kFolder belongs to acc1, the account kWork names,
// while kOther belongs to acc2. Tests that cross accounts rely on that difference.
const NotesAccountRef kWork{"acc1", "Work"};
const NotesFolderRef kFolder{"f1", "Meetings", "acc1", false};
const NotesFolderRef kOther{"f2", "Elsewhere", "acc2", false};

// Two of the three accounts are both named "Home", so a lookup by that name alone cannot be
// settled. With no script given, creates and body writes go through.
ScriptedNotesAutomation store(std::vector<Step> script = {}) {
  return ScriptedNotesAutomation(std::move(script), {kWork, {"acc2", "Home"}, {"acc3", "Home"}},
                                 {kFolder, kOther});
}

// The hand-off object touches no store: lookups, reads and writes alike come back with one
// permission error, so a caller can handle the refusal in one place whichever call it made first.
TEST(NotesAutomationTest, HandoffRefusesEveryCallWithTheSameError) {
  HandoffNotesAutomation handoff;
  EXPECT_FALSE(handoff.isAuthoritative());
  const DeliveryError expected(DeliveryErrorClass::permission,
                               "Apple Notes delivery runs inside the Klovi app \u2014 open Klovi "
                               "to finish it",
                               true);
  EXPECT_EQ(handoff.resolveAccount("a", std::nullopt).error(), expected);
  EXPECT_EQ(handoff.resolveFolder(kWork, "f", std::nullopt).error(), expected);
  EXPECT_EQ(handoff.createNote(kFolder, "t", "b").error(), expected);
  EXPECT_EQ(handoff.note(std::string("x")).error(), expected);
  EXPECT_EQ(handoff.setNoteBody("x", {}, "b").error(), expected);
  EXPECT_EQ(handoff.notes(kFolder, "x").error(), expected);
  EXPECT_EQ(handoff.note(kFolder, std::string("t")).error(), expected);
}

TEST(NotesAutomationTest, NoteRefJsonLeavesOutAnUnknownCreationTime) {
  NotesNoteRef ref{"n1", "S", "T", "f1", "F", "acc1", std::nullopt, false};
  ObjectWriter writer;
  ref.encode(writer);
  // The ref has eight fields, and with no creation time only seven are written: the key is left
  // out rather than written as null.
  EXPECT_EQ(writer.members().size(), 7u);
  // The expected text has its keys in alphabetical order, although the ref above is initialised
  // with its id first.
  EXPECT_EQ(
      json::write(JSONValue::object(writer.members()), json::WritePolicy::canonical()).value(),
      R"({"accountId":"acc1","folderId":"f1","folderName":"F","id":"n1","shared":false,)"
      R"("storeUUID":"S","title":"T"})");
  // Reading accepts what writing leaves out: a record with no creation time decodes to an empty
  // createdAt.
  json::Parser parser;
  auto decoded = parser.visit(
      R"({"accountId":"a","folderId":"f","folderName":"F","id":"n","shared":true,"storeUUID":"S","title":"T"})",
      [](const ValueReader& v) { return v.readRecord<NotesNoteRef>(); });
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->createdAt, std::nullopt);
  // storeUUID is absent here and the whole record is refused, so a missing key is forgiven for
  // createdAt but not for this field.
  EXPECT_FALSE(parser.visit(
      R"({"accountId":"a","folderId":"f","folderName":"F","id":"n","shared":true,"title":"T"})",
      [](const ValueReader& v) { return v.readRecord<NotesNoteRef>(); }));
}

// The two bodies differ in tag case, a style attribute, a closing line break and a trailing
// newline, and still give equal tokens. The modification time is part of the token as well, so
// moving it from 5 to 6 changes the token with the body untouched.
TEST(NotesAutomationTest, CasTokensIgnoreWhatSettlingErases) {
  NotesNoteSnapshot a{{}, "<div>Hi<br></div>", 5};
  NotesNoteSnapshot b{{}, "<DIV style=\"x\">Hi</DIV>\n", 5};
  EXPECT_EQ(a.casToken(), b.casToken());
  b.modifiedAt = 6;
  EXPECT_NE(a.casToken(), b.casToken());
}

// This step models a write that lands while its answer is lost. The caller sees a retryable
// timeout, the same class a plain timeout gives, so only a look at the store tells whether the
// note exists.
TEST(ScriptedNotesStoreTest, TimeoutAppliedStoresTheNoteAndStillReportsATimeout) {
  auto notes = store({Step::timeoutApplied, Step::ok});
  auto first = notes.createNote(kFolder, "T", "<div>b</div>");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().errorClass, DeliveryErrorClass::timeout);
  EXPECT_TRUE(first.error().retryable);
  // Looking the note up by folder and title finds it, although the create that made it returned an
  // error.
  EXPECT_TRUE(notes.note(kFolder, std::string("T")));
  EXPECT_TRUE(notes.createNote(kFolder, "U", "<div>c</div>"));
  // The mutation log holds the timed-out create too, as "create", folder id and title, because it
  // did change the store.
  EXPECT_EQ(notes.mutations(), (std::vector<std::string>{"create:f1:T", "create:f1:U"}));
}

TEST(ScriptedNotesStoreTest, TimeoutStoresNothingButAdvancesTheClock) {
  auto notes = store({Step::timeout});
  // The script holds a single step but two calls are made, and both time out: the last step stays
  // in force once the script is used up. Each attempt moves the clock by one, hence the 2 below.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(notes.createNote(kFolder, "T", "b").error().errorClass, DeliveryErrorClass::timeout);
  }
  EXPECT_EQ(notes.noteCount(), 0u);
  EXPECT_EQ(notes.clock(), 2);
}

// The number at the end of an id is the count of stored notes plus one, not a counter that only
// grows. After p1 is removed one note is left, so the next id is p2 again; a test that removes
// notes has to allow for an id coming up twice.
TEST(ScriptedNotesStoreTest, IdsCountTheStoredNotes) {
  auto notes = store();
  const std::string prefix = "x-coredata://11111111-2222-3333-4444-555555555555/ICNote/p";
  EXPECT_EQ(notes.createNote(kFolder, "a", "").value().id, prefix + "1");
  EXPECT_EQ(notes.createNote(kFolder, "b", "").value().id, prefix + "2");
  notes.remove(prefix + "1");
  EXPECT_EQ(notes.createNote(kFolder, "c", "").value().id, prefix + "2");
}

TEST(ScriptedNotesStoreTest, CompareAndSetRefusesAStaleToken) {
  auto notes = store();
  const std::string id = notes.createNote(kFolder, "a", "<div>one</div>").value().id;
  // The token is taken before the first write, so that write matches it and the second, made with
  // the same token, does not.
  const NotesCASToken stale = notes.note(id).value().casToken();
  ASSERT_TRUE(notes.setNoteBody(id, stale, "<div>two</div>"));
  auto refused = notes.setNoteBody(id, stale, "<div>three</div>");
  ASSERT_FALSE(refused);
  // The conflict is retryable because a fresh read gives a new token to write with.
  EXPECT_EQ(refused.error(), DeliveryError(DeliveryErrorClass::conflict,
                                           "the note changed since it was read", true));
  // The refused write left no trace: the body is still that of the first write.
  EXPECT_EQ(notes.body(id), "<div>two</div>");
  // An unknown id is reported as a missing note, not as a conflict, even though the token passed
  // with it is out of date as well.
  auto missing = notes.setNoteBody("nope", stale, "x");
  EXPECT_EQ(missing.error().message, "no Apple Notes note nope");
}

// Unlike the timeouts above, a denial is not retryable, and the note count shows that nothing was
// stored on the way to the error.
TEST(ScriptedNotesStoreTest, DeniedWriteIsAPermissionErrorThatStoresNothing) {
  auto notes = store({Step::denied});
  auto denied = notes.createNote(kFolder, "a", "b");
  EXPECT_EQ(denied.error().errorClass, DeliveryErrorClass::permission);
  EXPECT_FALSE(denied.error().retryable);
  EXPECT_EQ(notes.noteCount(), 0u);
}

TEST(ScriptedNotesStoreTest, ResolvingKeepsToOneAccountAndNamesAmbiguity) {
  auto notes = store();
  // The name matches acc2 and acc3, and with no id to choose between them the call fails and gives
  // the count instead of taking the first match.
  EXPECT_EQ(notes.resolveAccount(std::nullopt, "Home").error().message,
            "2 Apple Notes accounts are named \"Home\" \u2014 re-run the Apple Notes destination "
            "picker");
  // An id decides over a name: acc1 is returned although it is called "Work" and the name asked
  // for is "Home".
  EXPECT_EQ(notes.resolveAccount("acc1", "Home").value(), kWork);
  // Folder f2 does exist, but in acc2. Asking for it through kWork is a config error, so a folder
  // id cannot lead out of the chosen account.
  EXPECT_EQ(notes.resolveFolder(kWork, "f2", std::nullopt).error().errorClass,
            DeliveryErrorClass::config);
  EXPECT_EQ(notes.resolveFolder(kWork, std::nullopt, "Meetings").value(), kFolder);
}

TEST(ScriptedNotesStoreTest, SearchIsCaseSensitiveAndFollowsMoves) {
  auto notes = store();
  // The arguments after the body are the folder and the account the note starts in.
  notes.seed("n1", "T", "<div>ABC</div>", "f1", "acc1");
  EXPECT_TRUE(notes.notes(kFolder, "abc").value().empty());
  EXPECT_EQ(notes.notes(kFolder, "ABC").value().size(), 1u);
  // Only the folder id is given, yet the note is then found through kOther, whose account is a
  // different one.
  notes.move("n1", "f2");
  EXPECT_TRUE(notes.notes(kFolder, "ABC").value().empty());
  EXPECT_EQ(notes.notes(kOther, "ABC").value().size(), 1u);
}

// Spaces and tabs around a step name are trimmed. What is left must match exactly, so a capital
// letter or an underscore in place of the hyphen gives no step at all.
TEST(ScriptedNotesStoreTest, StepsParseOnlyTheirExactNames) {
  EXPECT_EQ(ScriptedNotesAutomation::parseStep(" conflict\t"), Step::conflict);
  EXPECT_EQ(ScriptedNotesAutomation::parseStep("timeout-applied"), Step::timeoutApplied);
  EXPECT_EQ(ScriptedNotesAutomation::parseStep("Conflict"), std::nullopt);
  EXPECT_EQ(ScriptedNotesAutomation::parseStep("timeout_applied"), std::nullopt);
}

}  // namespace
}  // namespace klovi::delivery
