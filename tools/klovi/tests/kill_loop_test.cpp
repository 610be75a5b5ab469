// Fifty `klovi deliver` runs killed with SIGKILL at random steps (creates,
// appends, summary replacements), each followed by `klovi delivery recover`
// and the delivery once more: the folder ends up with one note per created
// artifact, each appended entry once in the running note, the last summary
// in place, the user's files as they were, and nothing else.
//
// The steps are the program's system calls that change files (traced_run.h),
// chosen from a fixed seed printed with the test, so a failure replays.
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/obsidian_summary_block.h"
#include "support/cli_fixture.h"

namespace klovi::cli::testing {
namespace {

constexpr std::uint64_t kSeed = 20260607;
constexpr int kKills = 50;
const std::string kAudio = "/rec/call.m4a";

enum class Op { create, append, replace };

// A folder of notes with the user's own files in it, a Markdown folder
// profile over it, and the artifacts the runs deliver.
class Scene {
 public:
  explicit Scene(const Sandbox& sandbox) : sandbox_(sandbox) {
    sandbox_.makeDirectory("notes");
    sandbox_.write("destinations.json",
                   R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
                   R"("config":{"folder_path":")" +
                       sandbox_.path("notes") +
                       R"(","filename_pattern":"{title}"}}],"defaults":{"meeting":"notes"}})");
    userFiles_ = {
        {"mine.md", "my own words\n"},
        {"Running.md", "# Running\n"},
        {"Call.md", "# Call\n\n## \U0001F399\uFE0F Transcript\n_Audio: [[" + kAudio +
                        "]]_\n\nhello there\n\n## Later\nmine too\n"},
    };
    for (const auto& [name, text] : userFiles_) sandbox_.write("notes/" + name, text);
  }

  std::string note(const std::string& name) const { return sandbox_.path("notes/" + name); }

  // Whether the folder shows the delivery of `id` by `op`, as a user
  // checking the note would see it.
  bool holds(const std::string& id, Op op) const {
    switch (op) {
      case Op::create:
        return Sandbox::exists(note("Note " + id + ".md"));
      case Op::append:
        return Sandbox::read(note("Running.md")).find("body of " + id + "\n") != std::string::npos;
      case Op::replace:
        return Sandbox::read(note("Call.md")).find("summary of " + id + "\n") != std::string::npos;
    }
    return false;
  }
  const std::map<std::string, std::string>& userFiles() const { return userFiles_; }

  // Stores artifact `id` and returns the command line that delivers it by
  // `op`.
  std::vector<std::string> prepare(const std::string& id, Op op) const {
    delivery::NoteArtifact artifact;
    artifact.artifactId = id;
    artifact.kind = delivery::ArtifactKind::meeting;
    artifact.createdAt = 1766000000;
    artifact.title = "Note " + id;
    artifact.source.audioPath = kAudio;
    artifact.content.markdown = "# Note " + id + "\n\nbody of " + id + "\n";
    artifact.content.sections.transcriptMarkdown = "hello there";
    auto saved = delivery::ArtifactStore(sandbox_.path("state/delivery/artifacts"),
                                         platform::FileSystem::posix())
                     .save(artifact);
    if (!saved) ADD_FAILURE() << delivery::describe(saved.error());
    switch (op) {
      case Op::create:
        return {"deliver", id, "--operation=create", "--porcelain"};
      case Op::append:
        return {"deliver", id, "--operation=append", "--target-note=" + note("Running.md"),
                "--porcelain"};
      case Op::replace:
        sandbox_.write("payload-" + id, "## Summary\n\nsummary of " + id + "\n");
        return {"deliver",
                id,
                "--operation=targeted_update",
                "--target-note=" + note("Call.md"),
                "--payload=" + sandbox_.path("payload-" + id),
                "--porcelain"};
    }
    return {};
  }

 private:
  const Sandbox& sandbox_;
  std::map<std::string, std::string> userFiles_;
};

bool changesFiles(const Syscall& call) { return call.changesFiles(); }

// The TAB-separated fields of a one-line answer, without its line feed.
std::vector<std::string> tabFields(std::string line) {
  if (line.ends_with('\n')) line.pop_back();
  std::vector<std::string> fields;
  if (line.empty()) return fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Every name below `folder`, relative to it, hidden ones included.
std::set<std::string> tree(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.insert(std::filesystem::relative(entry.path(), folder).string());
  }
  return names;
}

size_t occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

class KillLoopTest : public KloviTest {};

TEST_F(KillLoopTest, KilledDeliveriesAndRecoveryLeaveOneNoteEachAndNothingElse) {
  std::cout << "kill loop seed " << kSeed << "\n";
  RecordProperty("seed", std::to_string(kSeed));
  std::mt19937_64 random(kSeed);

  Scene scene(sandbox_);
  std::vector<std::string> created;
  std::vector<std::string> appended;
  std::string lastSummary;
  auto delivered = [&](const std::string& id, Op op) {
    switch (op) {
      case Op::create:
        created.push_back(id);
        break;
      case Op::append:
        appended.push_back(id);
        break;
      case Op::replace:
        lastSummary = "summary of " + id;
        break;
    }
  };

  // How many file-changing calls a whole delivery of each kind makes, so the
  // kills fall anywhere in it.
  std::map<Op, std::uint64_t> calls;
  for (Op op : {Op::create, Op::append, Op::replace}) {
    const std::string id = "r-" + std::to_string(static_cast<int>(op));
    TracedRun whole = sandbox_.kloviKilledAt(scene.prepare(id, op), {.counts = changesFiles});
    ASSERT_EQ(whole.status, 0) << id;
    ASSERT_GT(whole.counted, 0u) << id;
    calls[op] = whole.counted;
    delivered(id, op);
  }

  // A run that ends before its kill point (a later run may make fewer calls
  // than the rehearsal) is not counted as a kill.
  int killed = 0;
  for (int i = 0; killed < kKills && i < 2 * kKills; ++i) {
    const Op op = static_cast<Op>(random() % 3);
    const std::string id = "k-" + std::to_string(i);
    const std::vector<std::string> args = scene.prepare(id, op);
    const KillPoint kill{
        .counts = changesFiles, .nth = 1 + random() % calls[op], .afterCall = random() % 2 == 1};
    SCOPED_TRACE(id + " killed at file call " + std::to_string(kill.nth) +
                 (kill.afterCall ? " (after it)" : " (before it)"));
    TracedRun run = sandbox_.kloviKilledAt(args, kill);
    killed += run.killed ? 1 : 0;

    Answer recovered = sandbox_.klovi({"delivery", "recover", "--porcelain"});
    ASSERT_EQ(recovered.status, 0) << recovered.err;
    // An outcome recovery cannot tell is the user's to settle: the note
    // holds the body (ack the attempt) or it does not (deliver again).
    const std::vector<std::string> fields = tabFields(recovered.out);
    if (fields.size() == 5 && fields[3] == "indeterminate" && scene.holds(id, op)) {
      ASSERT_EQ(sandbox_.klovi({"delivery", "ack", fields[0]}).status, 0);
    }
    Answer finished = sandbox_.klovi(args);
    ASSERT_EQ(finished.status, 0) << finished.out << finished.err;
    ASSERT_EQ(DeliveryPorcelain::parse(finished.out).status, "delivered");
    delivered(id, op);
  }
  EXPECT_EQ(killed, kKills);

  std::set<std::string> expected;
  for (const auto& [name, text] : scene.userFiles()) expected.insert(name);
  for (const std::string& id : created) {
    expected.insert("Note " + id + ".md");
    EXPECT_EQ(Sandbox::read(scene.note("Note " + id + ".md")),
              "# Note " + id + "\n\nbody of " + id + "\n");
  }
  EXPECT_EQ(tree(sandbox_.path("notes")), expected);

  EXPECT_EQ(Sandbox::read(scene.note("mine.md")), "my own words\n");
  const std::string running = Sandbox::read(scene.note("Running.md"));
  EXPECT_TRUE(running.starts_with("# Running\n")) << running;
  for (const std::string& id : appended) {
    EXPECT_EQ(occurrences(running, "body of " + id + "\n"), 1u) << id << " in\n" << running;
  }
  const std::string call = Sandbox::read(scene.note("Call.md"));
  EXPECT_EQ(occurrences(call, "## Summary"), 1u) << call;
  EXPECT_EQ(occurrences(call, lastSummary), 1u) << call;
  EXPECT_EQ(occurrences(call, "hello there"), 1u) << call;
  EXPECT_TRUE(call.ends_with("</details>\n\n## Later\nmine too\n")) << call;
}

}  // namespace
}  // namespace klovi::cli::testing
