/*
 * Drives the file primitives behind the file connectors against real scratch folders, and swaps in
 * an in-memory or fault-injecting file system where a failure has to be forced. The first half
 * covers placing a new note: candidate names are tried in order, an existing file is left alone,
 * and a failed attempt leaves no temporary file. The rest covers sweeping up abandoned
 * temporaries, probing whether an earlier attempt landed, and the path, error and text helpers.
 * Most tests build their folder state first, call one primitive, then compare both the returned
 * value and what the folder holds.
 */
#include "files/file_placement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "klovi/delivery/core/note_file_naming.h"
#include "klovi/delivery/core/obsidian_naming.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/mem_file_system.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using Primitives = FileConnectorPrimitives;
using platform::FaultInjectingFileSystem;
using testing::ScratchFolder;

// The Markdown folder's naming: the planned name, then "<stem>-2.<ext>" to
// "<stem>-64.<ext>".
Primitives::CandidateName markdownNames(std::string stem, std::string extension) {
  // Captures by value, since the returned function outlives both parameters. Index 0 gives
  // "Note.md", index 1 "Note-2.md", index 63 "Note-64.md"; index 64 gives nullopt, which ends the
  // search after 64 names.
  return [stem, extension](size_t i) -> std::optional<std::string> {
    if (i == 0) return stem + extension;
    if (i >= 64) return std::nullopt;
    return stem + "-" + std::to_string(i + 1) + extension;
  };
}

// Matches on the fixed prefix of the template that place() passes, because the six characters
// after it differ from run to run.
bool hasTempName(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.starts_with(".klovi-note.")) return true;
  }
  return false;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own scratch folder
// and no names taken.
class FilePlacementTest : public ::testing::Test {
 protected:
  // Takes the file system as a parameter so that the same placement runs against the real one or
  // one with injected faults. Template, operation word and names stay fixed, so expected paths and
  // messages can be spelled out.
  [[nodiscard]] std::expected<std::string, DeliveryError> place(
      platform::FileSystem& fs, std::string_view bytes = "note body\n") {
    return Primitives::placeNewFile(fs, bytes, folder_.path(), ".klovi-note.XXXXXX", "create",
                                    markdownNames("Note", ".md"));
  }

  platform::FileSystem& posix_ = platform::FileSystem::posix();
  ScratchFolder folder_;
};

TEST_F(FilePlacementTest, PlacesNewNoteOwnerOnlyAndLeavesNoTemp) {
  auto placed = place(posix_);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(*placed, folder_ / "Note.md");
  EXPECT_EQ(folder_.read("Note.md"), "note body\n");
  struct stat info {};
  ASSERT_EQ(stat(placed->c_str(), &info), 0);
  // The mask drops the file type bits but keeps set-id and sticky bits, so an extra special bit
  // would fail the check too.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // A note linked into place from a named temporary would count 2 links until the temporary name
  // is removed; 1 shows that no second name is left.
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(folder_.names(), std::vector<std::string>{"Note.md"});
}

TEST_F(FilePlacementTest, TakenNamesAreSkippedAndNeverTouched) {
  folder_.write("Note.md", "mine");
  EXPECT_EQ(place(posix_), folder_ / "Note-2.md");
  // An unrelated name uses up no number. The next note becomes Note-3.md because Note.md and
  // Note-2.md both exist by then.
  folder_.write("Other.md", "x");
  EXPECT_EQ(place(posix_, "third"), folder_ / "Note-3.md");
  EXPECT_EQ(folder_.read("Note.md"), "mine");
  EXPECT_EQ(folder_.read("Note-2.md"), "note body\n");
  EXPECT_EQ(folder_.read("Note-3.md"), "third");
  EXPECT_FALSE(hasTempName(folder_.names()));
}

TEST_F(FilePlacementTest, NameTakenByAnotherWriterMeanwhileIsNotReplaced) {
  // The other program creates the planned name right after we chose it.
  auto racing = [&](size_t i) -> std::optional<std::string> {
    // Creating the file inside the naming callback puts it after the choice of name and before the
    // placement. Refusing a taken name therefore has to happen in the placing step itself; an
    // existence check made earlier would not notice this file.
    if (i == 0) folder_.write("Note.md", "theirs");
    return markdownNames("Note", ".md")(i);
  };
  auto placed = Primitives::placeNewFile(posix_, "ours", folder_.path(), ".klovi-note.XXXXXX",
                                         "create", racing);
  EXPECT_EQ(placed, folder_ / "Note-2.md");
  EXPECT_EQ(folder_.read("Note.md"), "theirs");
  EXPECT_EQ(folder_.read("Note-2.md"), "ours");
}

TEST_F(FilePlacementTest, AllCandidatesTakenFailsRetryably) {
  folder_.write("Note.md", "1");
  // Note.md plus numbers 2 to 64 makes 64 files, exactly the names markdownNames offers before it
  // returns nullopt.
  for (int n = 2; n <= 64; ++n) folder_.write("Note-" + std::to_string(n) + ".md", "n");
  auto placed = place(posix_);
  ASSERT_FALSE(placed);
  // Compares class, message and retry flag together. Running out of names is retryable, since
  // names may become free later.
  EXPECT_EQ(placed.error(),
            DeliveryError(DeliveryErrorClass::io,
                          "create: could not pick a free name in " + folder_.path(), true));
  EXPECT_EQ(folder_.names().size(), 64u);
  EXPECT_FALSE(hasTempName(folder_.names()));
}

TEST_F(FilePlacementTest, HostileTitlesLandAsOneFileInsideTheFolder) {
  // The last title is given its length of 10 (3 + 1 + 6) so that the embedded NUL and the text
  // after it stay in the string.
  const std::string titles[] = {
      "../../etc/passwd",
      "/",
      "..",
      ".",
      "a\x01b",
      "CON:\\x*?<>|\"",
      "line\nbreak\r\n\ttab",
      std::string(300, 'z'),
      "\u202Eevil\u200Bname",
      "~/notes",
      "\U0001F399\uFE0F \u65E5\u672C",
      std::string("nul\0inside", 10),
  };
  // A fixed instant keeps the generated names the same on every run.
  const auto now = platform::fromUnixSeconds(1772870700);
  for (const std::string& title : titles) {
    // A new folder for each title keeps the final count exact: two naming schemes, two files.
    ScratchFolder folder;
    for (const std::string& name :
         {MarkdownNaming::noteFileName("{title}", title, now, platform::TimeZone::utc()),
          ObsidianNaming::inboxNoteName(title, now, platform::TimeZone::utc())}) {
      // Offers a single candidate, so a clash fails instead of being numbered away. The two
      // schemes must therefore produce different names for the same title.
      auto placed = Primitives::placeNewFile(
          posix_, "x", folder.path(), ".klovi-note.XXXXXX", "create",
          [&](size_t i) { return i == 0 ? std::optional<std::string>(name) : std::nullopt; });
      ASSERT_TRUE(placed) << title << ": " << placed.error().message;
      // The parent equals the folder only if no separator survived in the name, so a title can
      // neither climb out nor create a sub-folder.
      EXPECT_EQ(platform::parentPath(*placed), folder.path()) << title;
      // A leading dot would hide the note and could make it look like one of the dot-prefixed
      // temporaries.
      EXPECT_FALSE(platform::baseName(*placed).starts_with(".")) << title;
    }
    EXPECT_EQ(folder.names().size(), 2u) << title;
  }
}

TEST_F(FilePlacementTest, UnwritableFolderIsAPermissionError) {
  // The in-memory file system honours folder permissions even for root.
  platform::MemFileSystem mem;
  // Mode 0500 lets the owner list and enter the folder but not create entries, so placement
  // already fails at the temporary file.
  ASSERT_TRUE(mem.createDirectory("/locked", 0500));
  auto placed = Primitives::placeNewFile(mem, "x", "/locked", ".klovi-note.XXXXXX", "create",
                                         markdownNames("Note", ".md"));
  ASSERT_FALSE(placed);
  EXPECT_EQ(
      placed.error(),
      DeliveryError(DeliveryErrorClass::permission,
                    "create: cannot create a temp note in /locked: permission denied (errno 13)",
                    false));
}

// Runs seven faults in two modes, 14 placements in all. Each hits a step after the temporary file
// exists, so cleanup is what is being tested.
TEST_F(FilePlacementTest, FailuresAfterTheTempFileLeaveTheFolderAsItWas) {
  struct Case {
    FaultInjectingFileSystem::Op op;
    int err;
    DeliveryErrorClass errorClass;
    bool retryable;
    // Only the start and end of the message are compared, which leaves room for text in between
    // that can vary, such as a temporary name.
    std::string messageEnd;
  };
  // The same errno can map differently by step: EPERM from sync stays a retryable io error, while
  // EPERM from link is a permission error that is not retried. An err of 0 on write stands for a
  // call that writes nothing, which must end in an error and not in an endless loop.
  const Case cases[] = {
      {FaultInjectingFileSystem::Op::write, ENOSPC, DeliveryErrorClass::io, true,
       ": write failed: no space left on device (errno 28)"},
      {FaultInjectingFileSystem::Op::write, EACCES, DeliveryErrorClass::permission, false,
       ": write failed: permission denied (errno 13)"},
      {FaultInjectingFileSystem::Op::write, 0, DeliveryErrorClass::io, true,
       ": write made no progress"},
      {FaultInjectingFileSystem::Op::sync, EIO, DeliveryErrorClass::io, true,
       ": input/output error (errno 5)"},
      {FaultInjectingFileSystem::Op::sync, EPERM, DeliveryErrorClass::io, true,
       ": operation not permitted (errno 1)"},
      {FaultInjectingFileSystem::Op::link, EPERM, DeliveryErrorClass::permission, false,
       "create: cannot place note in " + folder_.path() + ": operation not permitted (errno 1)"},
      {FaultInjectingFileSystem::Op::link, EIO, DeliveryErrorClass::io, true,
       "create: cannot place note in " + folder_.path() + ": input/output error (errno 5)"},
  };
  // A bystander file shows that cleanup removes the attempt's own file and nothing else.
  folder_.write("keep.md", "kept");
  // The note is written unnamed where the file system allows, else to a
  // named temporary file; neither way leaves anything.
  for (bool unnamedFiles : {true, false}) {
    for (const Case& c : cases) {
      // A new wrapper for each row keeps the faults of one row from leaking into the next.
      FaultInjectingFileSystem faulty(posix_);
      // EOPNOTSUPP reports that unnamed files are not available, which makes placement fall back
      // to the named temporary file.
      if (!unnamedFiles)
        faulty.failAlways(FaultInjectingFileSystem::Op::createUnnamedFile, EOPNOTSUPP);
      faulty.failAlways(c.op, c.err);
      auto placed = place(faulty);
      ASSERT_FALSE(placed) << c.messageEnd;
      EXPECT_EQ(placed.error().errorClass, c.errorClass) << c.messageEnd;
      EXPECT_EQ(placed.error().retryable, c.retryable) << c.messageEnd;
      EXPECT_TRUE(placed.error().message.starts_with("create: ")) << placed.error().message;
      EXPECT_TRUE(placed.error().message.ends_with(c.messageEnd)) << placed.error().message;
      EXPECT_EQ(folder_.names(), std::vector<std::string>{"keep.md"}) << c.messageEnd;
    }
  }
}

TEST_F(FilePlacementTest, RemoveAbandonedTempsTakesOnlyOurFilesWhoseWriterIsGone) {
  // The three shapes that get swept: two fixed prefixes with a six-character suffix, and the
  // temporary of a rewrite, which counts because Running.md is written beside it below.
  const std::vector<std::string> ours = {".klovi-note.AbC123", ".klovi-rescue.Zz9yX8",
                                         ".Running.md.tmp.q1W2e3"};
  // Near misses that must survive. AbC12 is one character short, and AbC12! has six characters but
  // one is not a letter or digit.
  const std::vector<std::string> kept = {
      "Running.md",          "notes.md",
      ".Gone.md.tmp.q1W2e3",  // no Gone.md beside it: not a rewrite of ours
      ".klovi-note.AbC12",   ".klovi-note.AbC12!",
      ".klovi-note.live00",  // its writer still holds it
  };
  for (const std::string& name : ours) folder_.write(name, "note body\n");
  for (const std::string& name : kept) folder_.write(name, "user's\n");
  // The link's name fits the pattern exactly, so it has to survive because it is a link and not a
  // regular file.
  ASSERT_EQ(::symlink((folder_ / "notes.md").c_str(), (folder_ / ".klovi-note.Link00").c_str()), 0);
  // The held lock is what marks a writer as alive. The handle must stay in scope until the sweep
  // has run, or the file would count as abandoned.
  auto live = posix_.open(folder_ / ".klovi-note.live00", {.read = true});
  ASSERT_TRUE(live && (*live)->tryLock());

  EXPECT_EQ(Primitives::removeAbandonedTemps(posix_, folder_.path()), ours.size());
  std::vector<std::string> expected = kept;
  expected.push_back(".klovi-note.Link00");
  // names() is compared in sorted order, so the link's name, added last, has to be sorted in.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_.names(), expected);
  // Sweeping the rewrite's temporary must not touch the note it was meant to replace.
  EXPECT_EQ(folder_.read("Running.md"), "user's\n");
  // A folder that does not exist counts as nothing to remove and is not an error.
  EXPECT_EQ(Primitives::removeAbandonedTemps(posix_, folder_ / "missing"), 0u);
}

TEST_F(FilePlacementTest, MessagesAreSanitizedToOneLine) {
  ScratchFolder parent;
  // Puts a line feed into a real folder name, so the path in the later error message contains one.
  const std::string odd = parent.write("line\nbreak/keep", "x");
  (void)odd;
  auto placed = Primitives::placeNewFile(posix_, "x", parent / "line\nbreak/missing", ".t.XXXXXX",
                                         "create", markdownNames("N", ".md"));
  ASSERT_FALSE(placed);
  // The line feed in the path comes out as one space, so the message stays on a single line in a
  // log.
  EXPECT_EQ(placed.error().message, "create: cannot create a temp note in " + parent.path() +
                                        "/line break/missing: no such file or directory (errno 2)");
}

// The requested name may be missing without ending the search. A.md is absent, yet A-2.md and
// A-3.md are found; the missing A-4.md then stops it before A-5.md.
TEST_F(FilePlacementTest, UniquePathFamilyStopsAtTheFirstGap) {
  folder_.write("A-2.md", "x");
  folder_.write("A-3.md", "x");
  folder_.write("A-5.md", "x");
  EXPECT_EQ(Primitives::uniquePathFamily(posix_, folder_ / "A.md", 64),
            (std::vector<std::string>{folder_ / "A-2.md", folder_ / "A-3.md"}));
  // The limit bounds the names tried, not the files found: with 2, the search looks at A.md and
  // A-2.md and stops before the existing A-3.md.
  EXPECT_EQ(Primitives::uniquePathFamily(posix_, folder_ / "A.md", 2),
            (std::vector<std::string>{folder_ / "A-2.md"}));
  // Without an extension the number goes at the very end of the name.
  folder_.write("R", "x");
  folder_.write("R-2", "x");
  EXPECT_EQ(Primitives::uniquePathFamily(posix_, folder_ / "R", 64),
            (std::vector<std::string>{folder_ / "R", folder_ / "R-2"}));
}

// Delivered needs exactly one file of the family to hold the body. An empty family means not
// delivered; no match or several matches leave the answer open.
TEST_F(FilePlacementTest, ProbeCreateFamilyTable) {
  const std::string body = "# Note\n\nbody\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    DeliveryProbe::Kind kind;
    std::string path;  // for delivered
  };
  // In the gap row, A-3.md holds the body but A-2.md is missing, so the family is empty. The
  // whole-text row shows that a file which merely begins with the body is no match.
  const Case cases[] = {
      {"nothing exists", {}, DeliveryProbe::Kind::notDelivered, ""},
      {"gap before the only sibling", {{"A-3.md", body}}, DeliveryProbe::Kind::notDelivered, ""},
      {"only the numbered sibling holds it",
       {{"A-2.md", body}},
       DeliveryProbe::Kind::delivered,
       "A-2.md"},
      {"requested name holds it",
       {{"A.md", body}, {"A-2.md", "other"}},
       DeliveryProbe::Kind::delivered,
       "A.md"},
      {"two hold it", {{"A.md", body}, {"A-2.md", body}}, DeliveryProbe::Kind::indeterminate, ""},
      {"none holds it", {{"A.md", "other"}}, DeliveryProbe::Kind::indeterminate, ""},
      {"whole text must match", {{"A.md", body + "more"}}, DeliveryProbe::Kind::indeterminate, ""},
      {"not UTF-8 is skipped",
       {{"A.md", "\xFF"}, {"A-2.md", body}},
       DeliveryProbe::Kind::delivered,
       "A-2.md"},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    for (const auto& [name, text] : c.files) dir.write(name, text);
    const DeliveryProbe probe = Primitives::probeCreateFamily(posix_, dir / "A.md", body);
    EXPECT_EQ(probe.kind(), c.kind) << c.name;
    if (c.kind == DeliveryProbe::Kind::delivered) {
      // Comparing the whole probe also checks that the placement carries nothing beyond the path.
      DeliveryPlacement expected;
      expected.externalRef.emplace("path", JSONValue::string(dir / c.path));
      EXPECT_EQ(probe, DeliveryProbe::delivered(expected)) << c.name;
    }
  }
  // An empty body could match nothing meaningful, so it gives no answer even though the family has
  // a file.
  folder_.write("A.md", body);
  EXPECT_EQ(Primitives::probeCreateFamily(posix_, folder_ / "A.md", "").kind(),
            DeliveryProbe::Kind::indeterminate);
}

TEST_F(FilePlacementTest, ProbeCreateFamilyComparesUnderCanonicalEquivalence) {
  // The file holds the composed letter (5 bytes in all), the body an e followed by a combining
  // accent (6 bytes). They must match as text although their bytes differ, since an editor or sync
  // tool may normalize a note.
  folder_.write("A.md", "Caf\u00E9");
  EXPECT_EQ(Primitives::probeCreateFamily(posix_, folder_ / "A.md", "Cafe\u0301").kind(),
            DeliveryProbe::Kind::delivered);
}

// Searches for the body inside one note. A miss is indeterminate and not "not delivered", because
// the user may have edited the note since.
TEST_F(FilePlacementTest, ProbeContainsTable) {
  const std::string note = folder_.write("n.md", "head\nCaf\u00E9 body\ntail");
  // The link leads to a note that does contain "head", so the row for it shows that links are
  // refused and not followed.
  ASSERT_EQ(symlink(note.c_str(), (folder_ / "link.md").c_str()), 0);
  struct Case {
    std::optional<std::string> target;
    std::string body;
    DeliveryProbe::Kind kind;
  };
  const Case cases[] = {
      {note, "Cafe\u0301 body", DeliveryProbe::Kind::delivered},
      {note, "caf\u00E9 body", DeliveryProbe::Kind::indeterminate},  // case-sensitive
      {note, "", DeliveryProbe::Kind::indeterminate},
      {std::nullopt, "head", DeliveryProbe::Kind::indeterminate},
      {std::string(), "head", DeliveryProbe::Kind::indeterminate},
      {folder_ / "missing.md", "head", DeliveryProbe::Kind::indeterminate},
      {folder_ / "link.md", "head", DeliveryProbe::Kind::indeterminate},
      {folder_.path(), "head", DeliveryProbe::Kind::indeterminate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Primitives::probeContains(posix_, c.target, c.body).kind(), c.kind)
        << c.target.value_or("<none>") << " / " << c.body;
  }
  const DeliveryProbe hit = Primitives::probeContains(posix_, note, "tail");
  // Stops the test before the pointer is dereferenced below.
  ASSERT_NE(hit.placement(), nullptr);
  EXPECT_EQ(hit.placement()->externalRef.at("path"), JSONValue::string(note));
  EXPECT_FALSE(hit.placement()->fallback);
}

TEST(FileConnectorPrimitivesTest, IsSafeRelativePathTable) {
  // Only a whole ".." component is refused, so "..b/c" and "a/.../b" pass. A backslash is an
  // ordinary character here, and "~" gets no special meaning.
  const std::pair<const char*, bool> cases[] = {
      {"", false},        {"/a", false},   {"a/../b", false},  {"..", false},     {"a/..", false},
      {"../a", false},    {"..b/c", true}, {"a//b", true},     {"./a", true},     {"~/a", true},
      {"a\\..\\b", true}, {"a/b..", true}, {"Meetings", true}, {"a/.../b", true},
  };
  for (const auto& [path, safe] : cases) {
    EXPECT_EQ(FileConnectorPrimitives::isSafeRelativePath(path), safe) << path;
  }
}

TEST(FileConnectorPrimitivesTest, MapFileErrorByMeaning) {
  using platform::Error;
  using platform::ErrorKind;
  struct Case {
    Error error;
    DeliveryError expected;
  };
  // Each message is the operation, the path and the meaning. A detail carried by the error wins
  // even when there is an errno, as in the EILSEQ row; EIO has no wording of its own and falls
  // back to kind and number, "io 5".
  const Case cases[] = {
      {Error::fromErrno(ENOENT, "/n/x.md"),
       DeliveryError(DeliveryErrorClass::notFound, "append /n/x.md: no such file", false)},
      {Error::fromErrno(EACCES, "/n/x.md"),
       DeliveryError(DeliveryErrorClass::permission, "append /n/x.md: permission denied", false)},
      {Error::fromErrno(ENOSPC, "/n/x.md"),
       DeliveryError(DeliveryErrorClass::io, "append /n/x.md: out of space", true)},
      {Error(ErrorKind::invalidArgument, EILSEQ, "/n/x.md", "not valid UTF-8"),
       DeliveryError(DeliveryErrorClass::io, "append /n/x.md: not valid UTF-8", true)},
      {Error::fromErrno(EIO, "/n/x.md"),
       DeliveryError(DeliveryErrorClass::io, "append /n/x.md: io 5", true)},
      // No errno: the failure's own words, never "notRegular 0".
      {Error::notRegular("/n/x.md"),
       DeliveryError(DeliveryErrorClass::io, "append /n/x.md: not a regular file", true)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileConnectorPrimitives::mapFileError(c.error, "/n/x.md", "append"), c.expected)
        << c.expected.message;
  }
}

TEST(FileConnectorPrimitivesTest, ReadTextRefusesInvalidUtf8WithItsOwnReason) {
  ScratchFolder folder;
  // 0xC3 opens a two-byte sequence, but "(" is not a continuation byte, so the text is broken
  // after a valid start.
  folder.write("bad.md", "ok\xC3(");
  auto text = FileConnectorPrimitives::readText(platform::FileSystem::posix(), folder / "bad.md");
  ASSERT_FALSE(text);
  // Passes the error from readText through mapFileError, so the specific reason has to survive
  // both steps.
  EXPECT_EQ(FileConnectorPrimitives::mapFileError(text.error(), folder / "bad.md", "read").message,
            "read " + folder.path() + "/bad.md: not valid UTF-8");
}

}  // namespace
}  // namespace klovi::delivery
