// `klovi deliver` killed (SIGKILL) at the step that gives a note its name,
// then `klovi delivery recover` or the next delivery: the folder ends up
// holding the user's files and whole notes, never a temporary file of ours.
// The kill lands on a chosen system call of the real program (traced_run.h).
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "klovi/platform/file_system.h"
#include "support/cli_fixture.h"

namespace klovi::cli::testing {
namespace {

class KilledDeliveryTest : public KloviTest {
 protected:
  void SetUp() override {
    useNotesFolder();
    sandbox_.write("notes/mine.md", "my own words\n");
    sandbox_.write("notes/Running.md", "# Running\n");
    // Lookalikes of our temporary names that are the user's own.
    sandbox_.write("notes/.klovi-note.mine", "a user's dot file\n");
    sandbox_.write("notes/.Gone.md.tmp.AbC123", "no Gone.md beside it\n");
    userFiles_ = names();
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.path("notes"))) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

  // What is in the folder besides the user's files.
  std::set<std::string> added() const {
    std::set<std::string> out;
    for (const std::string& name : names()) {
      if (!userFiles_.contains(name)) out.insert(name);
    }
    return out;
  }

  // Kills at the first link or rename whose new name lies in the notes
  // folder: the step that names a note there.
  KillPoint atNaming(bool rename) const {
    const std::string folder = sandbox_.path("notes/");
    return KillPoint{.counts =
                         [folder, rename](const Syscall& call) {
                           std::string to;
                           const bool hit = rename ? call.isRename(&to) : call.isLink(&to);
                           return hit && to.starts_with(folder);
                         },
                     .nth = 1};
  }

  std::set<std::string> userFiles_;
};

TEST_F(KilledDeliveryTest, ACreateKilledAsItNamesTheNoteLeavesNothingBehind) {
  createArtifact("m-1", "# Standup\n\nShip it.\n");
  TracedRun run = sandbox_.kloviKilledAt({"deliver", "m-1", "--operation=create", "--porcelain"},
                                         atNaming(false));
  ASSERT_TRUE(run.killed) << "no link into the folder was made";
  // Where the file system makes unnamed files nothing named holds the note
  // before it has its own name; elsewhere its temporary file is left to
  // recovery.
  const bool unnamedFiles =
      platform::FileSystem::posix().createUnnamedFile(sandbox_.path("notes")).has_value();
  const std::set<std::string> left = added();
  if (unnamedFiles) {
    EXPECT_EQ(left, std::set<std::string>{});
  } else {
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.begin()->starts_with(".klovi-note.")) << *left.begin();
  }

  Answer recovered = sandbox_.klovi({"delivery", "recover", "--porcelain"});
  ASSERT_EQ(recovered.status, 0) << recovered.err;
  EXPECT_NE(recovered.out.find("\tprobed_not_delivered\tfailed\n"), std::string::npos)
      << recovered.out;
  EXPECT_EQ(added(), std::set<std::string>{});

  Answer delivered = deliver("m-1", "create");
  ASSERT_EQ(delivered.status, 0) << delivered.err;
  const std::string landed = DeliveryPorcelain::parse(delivered.out).path;
  EXPECT_EQ(added(), std::set<std::string>{std::filesystem::path(landed).filename().string()});
  EXPECT_EQ(Sandbox::read(landed), "# Standup\n\nShip it.\n");
}

TEST_F(KilledDeliveryTest, AnAppendKilledBeforeItsSwapIsClearedByRecoveryAndByTheNextDelivery) {
  createArtifact("m-1", "first entry");
  createArtifact("m-2", "# Other\n");
  const std::vector<std::string> append{"deliver", "m-1", "--operation=append",
                                        "--target-note=" + sandbox_.path("notes/Running.md"),
                                        "--porcelain"};

  TracedRun run = sandbox_.kloviKilledAt(append, atNaming(true));
  ASSERT_TRUE(run.killed) << "no rename into the folder was made";
  EXPECT_EQ(Sandbox::read(sandbox_.path("notes/Running.md")), "# Running\n");
  Answer recovered = sandbox_.klovi({"delivery", "recover", "--porcelain"});
  ASSERT_EQ(recovered.status, 0) << recovered.err;
  // The rewrite never took its place, so the note cannot show the entry.
  EXPECT_NE(recovered.out.find("\tindeterminate\tfailed\n"), std::string::npos) << recovered.out;
  EXPECT_EQ(added(), std::set<std::string>{});

  // Killed the same way again; this time another delivery into the folder
  // comes first.
  run = sandbox_.kloviKilledAt(append, atNaming(true));
  ASSERT_TRUE(run.killed);
  Answer other = deliver("m-2", "create");
  ASSERT_EQ(other.status, 0) << other.err;
  const std::string otherNote =
      std::filesystem::path(DeliveryPorcelain::parse(other.out).path).filename();
  EXPECT_EQ(added(), std::set<std::string>{otherNote});

  ASSERT_EQ(sandbox_.klovi({"delivery", "recover"}).status, 0);
  Answer appended = sandbox_.klovi(append);
  ASSERT_EQ(appended.status, 0) << appended.err;
  EXPECT_EQ(Sandbox::read(sandbox_.path("notes/Running.md")), "# Running\n\nfirst entry\n");
  EXPECT_EQ(added(), std::set<std::string>{otherNote});
  EXPECT_EQ(Sandbox::read(sandbox_.path("notes/.klovi-note.mine")), "a user's dot file\n");
  EXPECT_EQ(Sandbox::read(sandbox_.path("notes/.Gone.md.tmp.AbC123")), "no Gone.md beside it\n");
}

}  // namespace
}  // namespace klovi::cli::testing
