// The note keys of re-summarize targets, the plain-text standard form of
// path keys, and the claims of the guard.
#include "klovi/app/history/resummarize_guard.h"

#include <gtest/gtest.h>

#include "klovi/app/history/resummarize_target.h"
#include "klovi/app/history/standardized_path.h"

namespace klovi::app {
namespace {

using File = ResummarizeTarget::File;
using Recording = ResummarizeTarget::Recording;
using ImportArtifact = ResummarizeTarget::ImportArtifact;

// Spellings are cleaned as text: empty and "." parts drop out, and ".." removes the part before
// it. So "//v///./sub/./../a.md//" loses "sub" and ends as "/v/a.md". A ".." at the root has
// nothing to remove and simply disappears.
TEST(StandardizedPathTest, SpellingsOfOnePathShareOneForm) {
  struct Case {
    std::string path;
    std::string standard;
  };
  const Case cases[] = {
      {"/v/a.md", "/v/a.md"},
      {"/v/./a.md", "/v/a.md"},
      {"/v//a.md", "/v/a.md"},
      {"/v/sub/../a.md", "/v/a.md"},
      {"/v/a.md/", "/v/a.md"},
      {"//v///./sub/./../a.md//", "/v/a.md"},
      {"/../../v/a.md", "/v/a.md"},
      {"/v/..", "/"},
      {"/", "/"},
      {"", ""},
      {"~", "/home/ann"},
      {"~/", "/home/ann"},
      {"~/Notes/../Vault/a.md", "/home/ann/Vault/a.md"},
      {"~bob/a.md", "~bob/a.md"},  // another user's home is not guessed
      {"v/../a.md", "v/../a.md"},  // nothing to resolve a relative ".." against
      {"./v//a.md/", "v/a.md"},
      {".", "."},
      {"/v/a b/..c/...", "/v/a b/..c/..."},  // only "." and ".." are special
  };
  for (const Case& c : cases)
    EXPECT_EQ(standardizedPath(c.path, "/home/ann"), c.standard) << c.path;
  // Without a home folder the tilde cannot be expanded and stays in the path as written.
  EXPECT_EQ(standardizedPath("~/a.md", ""), "~/a.md");
  // A home folder that ends in a slash must not leave a double slash in the joined path.
  EXPECT_EQ(standardizedPath("~/a.md", "/home/ann/"), "/home/ann/a.md");
}

// For a delivered note the key is built from a kind prefix, the second field and the artifact, as
// in "notion:team-wiki/art-2"; the page or note id is left out. A note that moved to another page
// therefore still meets the claim taken earlier.
TEST(ResummarizeTargetTest, LockKeysNameTheDeliveredArtifactNotItsNoteOrPage) {
  const ResummarizeTarget file{File{"/v/./Meetings/Weekly.md"}, Recording{"/a/x.m4a"}};
  // The target does not clean the path itself; the guard does that when it is given the key.
  EXPECT_EQ(file.lockKey(), "/v/./Meetings/Weekly.md");  // as stored

  const ResummarizeTarget notes{
      AppleNotesResummarizeTarget{"art-1", "notes",
                                  "x-coredata://8C1D2E3F-0000-4000-8000-000000000001/ICNote/p7"},
      ImportArtifact{"art-1"}};
  EXPECT_EQ(notes.lockKey(), "apple-notes:notes/art-1");

  const ResummarizeTarget page1{
      NotionResummarizeTarget{"art-2", "team-wiki", "0123abcd-0000-4000-8000-00000000000a"},
      Recording{"/a/y.m4a"}};
  const ResummarizeTarget page2{
      NotionResummarizeTarget{"art-2", "team-wiki", "ffffffff-0000-4000-8000-00000000000b"},
      ImportArtifact{"other"}};
  EXPECT_EQ(page1.lockKey(), "notion:team-wiki/art-2");
  EXPECT_EQ(page1.lockKey(), page2.lockKey());
  // Equality looks at more than the key, so two targets can share a lock and still differ.
  EXPECT_NE(page1, page2);

  ResummarizeGuard guard;
  EXPECT_TRUE(guard.begin("e1", page1.lockKey()));
  EXPECT_TRUE(guard.isBusy(page2.lockKey()));
  EXPECT_FALSE(guard.begin("e2", page2.lockKey()));  // the same page, moved
}

TEST(ResummarizeTargetTest, TargetsAreEqualOnlyWhenNoteAndSourceAre) {
  const ResummarizeTarget a{File{"/v/a.md"}, Recording{"/a/x.m4a"}};
  EXPECT_EQ(a, (ResummarizeTarget{File{"/v/a.md"}, Recording{"/a/x.m4a"}}));
  EXPECT_NE(a, (ResummarizeTarget{File{"/v/a.md"}, Recording{"/a/z.m4a"}}));
  // The text is the same, but a recording and an import artifact are different kinds of source.
  EXPECT_NE(a, (ResummarizeTarget{File{"/v/a.md"}, ImportArtifact{"/a/x.m4a"}}));
  // Equality compares the path as stored, although the guard treats both spellings as one note.
  EXPECT_NE(a, (ResummarizeTarget{File{"/v/./a.md"}, Recording{"/a/x.m4a"}}));
}

TEST(ResummarizeGuardTest, ARowAndANoteHoldOneClaimEach) {
  ResummarizeGuard guard;
  EXPECT_TRUE(guard.begin("e1", "/v/a.md"));
  EXPECT_FALSE(guard.begin("e2", "/v/./a.md"));  // the same note, written differently
  EXPECT_FALSE(guard.begin("e2", "/v//a.md"));
  // "/v/b.md" is free here. The refusal comes from the row, because a claim needs both the row and
  // the note to be free.
  EXPECT_FALSE(guard.begin("e1", "/v/b.md"));  // e1 already holds a claim
  EXPECT_TRUE(guard.isRunning("e1"));
  EXPECT_FALSE(guard.isRunning("e2"));
  EXPECT_FALSE(guard.isBusy("/v/b.md"));  // the refused claims took nothing
  EXPECT_TRUE(guard.isBusy("/v/sub/../a.md/"));

  guard.end("e2", "/v/a.md");  // e2 holds nothing: e1's claim stays
  EXPECT_TRUE(guard.isBusy("/v/a.md"));
  EXPECT_TRUE(guard.isRunning("e1"));

  guard.end("e1", "/v/./a.md");  // ended under the other spelling
  EXPECT_FALSE(guard.isBusy("/v/a.md"));
  EXPECT_FALSE(guard.isRunning("e1"));
  // e2 takes e1's old note and e1 takes another one, which shows that the end freed both the row
  // and the note.
  EXPECT_TRUE(guard.begin("e2", "/v/a.md"));
  EXPECT_TRUE(guard.begin("e1", "/v/b.md"));
}

TEST(ResummarizeGuardTest, DeliveredNoteKeysAreNeverTakenForPaths) {
  ResummarizeGuard guard;
  EXPECT_TRUE(guard.begin("e1", "notion:p/../art"));
  EXPECT_FALSE(guard.isBusy("notion:art"));
  EXPECT_TRUE(guard.begin("e2", "notion:art"));
  // The double slash is what path cleaning would shorten. Since the key is kept as it stands,
  // "apple-notes:p/a" remains a different note.
  EXPECT_TRUE(guard.begin("e3", "apple-notes:p//a"));
  EXPECT_FALSE(guard.isBusy("apple-notes:p/a"));
  // A prefix in another case is a (relative) path like any other.
  EXPECT_TRUE(guard.begin("e4", "Notion:p/./a"));
  EXPECT_TRUE(guard.isBusy("Notion:p/a"));
  EXPECT_EQ(ResummarizeInFlight::key("notion:p/../art", "/h"), "notion:p/../art");
  EXPECT_EQ(ResummarizeInFlight::key("apple-notes:p//a/", "/h"), "apple-notes:p//a/");
  EXPECT_EQ(ResummarizeInFlight::key("/v/./a.md", "/h"), "/v/a.md");
}

TEST(ResummarizeGuardTest, ATildeStandsForTheGuardsHomeFolder) {
  ResummarizeGuard guard("/home/ann");
  EXPECT_TRUE(guard.begin("e1", "~/Vault/a.md"));
  EXPECT_TRUE(guard.isBusy("/home/ann/Vault/./a.md"));
  EXPECT_FALSE(guard.begin("e2", "/home/ann/Vault/a.md"));

  // This guard holds the claim as "~/Vault/a.md", so the absolute spelling does not match it.
  ResummarizeGuard noHome;
  EXPECT_TRUE(noHome.begin("e1", "~/Vault/a.md"));
  EXPECT_FALSE(noHome.isBusy("/home/ann/Vault/a.md"));
}

TEST(ResummarizeGuardTest, AFreshGuardHoldsNothingAndGuardsAreIndependent) {
  ResummarizeGuard first;
  ResummarizeGuard second;
  for (const char* key : {"/v/a.md", "", "/", "notion:p/a", "apple-notes:p/a"})
    EXPECT_FALSE(first.isBusy(key)) << key;
  EXPECT_FALSE(first.isRunning("e1"));
  EXPECT_FALSE(first.isRunning(""));
  EXPECT_TRUE(first.begin("e1", "/v/a.md"));
  EXPECT_FALSE(second.isBusy("/v/a.md"));
  EXPECT_TRUE(second.begin("e1", "/v/a.md"));
}

TEST(ResummarizeInFlightTest, ValuesAreEqualByTheirClaimsAlone) {
  ResummarizeInFlight a("/home/ann");
  // This value has no home folder while the other has one, and they still compare equal, so the
  // folder plays no part in equality.
  ResummarizeInFlight b;
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.begin("e1", "/v/./a.md"));
  EXPECT_NE(a, b);
  EXPECT_TRUE(b.begin("e1", "/v/a.md"));
  EXPECT_EQ(a, b);
  // The set holds the standard form, not the spelling passed in, which is why the two claims above
  // match.
  EXPECT_EQ(a.targets, (std::unordered_set<std::string>{"/v/a.md"}));
  a.end("e1", "/v/a.md");
  EXPECT_TRUE(a.entries.empty());
  EXPECT_TRUE(a.targets.empty());
}

}  // namespace
}  // namespace klovi::app
