// `klovi artifact create`, run as a child process.
#include <string>
#include <vector>

#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/schema_codec.h"
#include "support/cli_fixture.h"
#include "usage.h"

namespace klovi::cli::testing {
namespace {

using delivery::NoteArtifact;
using delivery::SchemaCodec;

class ArtifactCreateTest : public KloviTest {};

TEST_F(ArtifactCreateTest, StoresTheMarkdownFromStandardInput) {
  // The command line names no source, yet the stored record must have one. It is checked below as
  // quickNote, alongside the quick-note kind.
  Answer run = sandbox_.klovi({"artifact", "create", "--id=qn-1", "--kind=quick-note", "--markdown",
                               "-", "--title=Idea", "--id-only", "--captured-at=1766000000"},
                              "- 09:15 call the printer people\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "qn-1\n");
  EXPECT_EQ(run.err, "");

  // Reads the file back through the codec, so the test covers what reached the disk and not just
  // the printed id.
  auto stored = SchemaCodec::decode<NoteArtifact>(Sandbox::read(sandbox_.artifactPath("qn-1")));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->artifactId, "qn-1");
  EXPECT_EQ(stored->kind, delivery::ArtifactKind::quickNote);
  EXPECT_EQ(stored->title, "Idea");
  EXPECT_EQ(stored->capturedAt, 1766000000);
  EXPECT_EQ(stored->source.type, delivery::ArtifactSourceType::quickNote);
  EXPECT_EQ(stored->content.markdown, "- 09:15 call the printer people\n");
}

TEST_F(ArtifactCreateTest, RepeatingTheSameCreateSucceedsButDifferentContentIsRefused) {
  createArtifact("m-1", "# Notes\n");
  // Taken before the repeated create, so the comparison at the end shows that neither the repeat
  // nor the refused change altered a byte.
  std::string before = Sandbox::read(sandbox_.artifactPath("m-1"));
  createArtifact("m-1", "# Notes\n");

  Answer changed = sandbox_.klovi({"artifact", "create", "--id=m-1", "--kind=meeting", "--markdown",
                                   "-", "--title=Standup", "--id-only"},
                                  "# Other notes\n");
  // The command line itself is well formed, so the clash ends with 1, while the usage errors in
  // the next test end with 2.
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.out, "");
  EXPECT_EQ(changed.firstErrLine(), "klovi: artifact m-1 already exists with different content");
  EXPECT_EQ(changed.errLineCount(), 1);
  EXPECT_EQ(Sandbox::read(sandbox_.artifactPath("m-1")), before);
}

TEST_F(ArtifactCreateTest, BadInputIsAUsageErrorAndStoresNothing) {
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    std::string message;
  };
  // Has no --id on purpose: each case adds its own, and with({}) is itself the missing --id case.
  const std::vector<std::string> good = {"--kind=meeting", "--markdown", "-", "--title=T"};
  // Appends the extra flags to the good ones. A second --kind would be refused as a repeat before
  // its value matters, which is why the unknown kind case spells out its flags in full instead of
  // using this helper.
  auto with = [&](std::vector<std::string> extra, bool dropKind = false) {
    std::vector<std::string> flags;
    for (const std::string& flag : good) {
      if (dropKind && flag == "--kind=meeting") continue;
      flags.push_back(flag);
    }
    flags.insert(flags.end(), extra.begin(), extra.end());
    return flags;
  };
  // In the last case C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue
  // it, so the input is invalid.
  const Case cases[] = {
      {with({}), "x", "klovi: missing --id"},
      {with({"--id=a"}, true), "x", "klovi: missing --kind"},
      {with({"--id=../etc"}), "x",
       "klovi: invalid artifact id '../etc': contains characters outside [A-Za-z0-9._-]"},
      {with({"--id=a", "--kind=memo"}), "x", "klovi: flag --kind given more than once"},
      {{"--id=a", "--kind=memo", "--markdown", "-", "--title=T"},
       "x",
       "klovi: unknown kind 'memo'"},
      {{"--id=a", "--kind=meeting", "--markdown", "notes.md", "--title=T"},
       "x",
       "klovi: the Markdown is read from standard input only (--markdown -)"},
      {with({"--id=a", "--captured-at=yesterday"}), "x",
       "klovi: --captured-at must be whole seconds, not 'yesterday'"},
      {with({"--id=a", "--colour=red"}), "x", "klovi: unknown flag --colour"},
      {with({"--id=a"}), std::string("bad \xC3\x28 bytes"),
       "klovi: the Markdown on standard input is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"artifact", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Answer run = sandbox_.klovi(args, c.input);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_EQ(run.firstErrLine(), c.message);
    // The usage line must follow the message on standard error, complete up to its line end.
    EXPECT_NE(run.err.find(std::string(kArtifactCreateUsage) + "\n"), std::string::npos);
  }
  // One check after the loop covers every case: the folder must not even have been created.
  EXPECT_FALSE(Sandbox::exists(sandbox_.path("state/delivery/artifacts")));
}

}  // namespace
}  // namespace klovi::cli::testing
