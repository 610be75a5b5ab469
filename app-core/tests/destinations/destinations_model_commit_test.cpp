// The destinations model's save over real destinations and settings files:
// a draft committed through a fresh destination step and published, a
// second save refused while the first runs, a refused draft publishing
// nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/destinations/destinations_model.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "script_root.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using Model = DestinationsModel;
using Draft = DestinationDraft;
using Mode = DestinationStep::FolderMode;

class DestinationsModelCommitTest : public ::testing::Test {
 protected:
  // The notes folder is created before its path is resolved, because fs::canonical fails on a path
  // that does not exist. The resolved form is what the published path is compared with, should the
  // temporary folder be reached through a link.
  DestinationsModelCommitTest() : env_(root_.root(), root_.state(), root_.home()) {
    fs::create_directories(root_.path("notes"));
    fs::create_directories(root_.home() + "/.config/klovi");
    folder_ = fs::canonical(root_.path("notes")).string();
  }
  std::unique_ptr<Model> model() {
    // No profile can be pruned here, so the outbox is never asked.
    return std::make_unique<Model>(
        env_, std::map<std::string, std::string>{},
        Model::Seams{fs_, system_, clock_, platform::TimeZone::utc(), refusals_},
        Model::OutboxReader{}, &defaults_);
  }
  std::string store() const { return root_.home() + "/.config/klovi/destinations.json"; }
  // Turns the callback of commit into a return value by running the event loop until the answer
  // arrives. If it does not, the expectation fails and a default result is returned, so an empty
  // optional is not dereferenced.
  Model::CommitResult save(Model& m, const Draft& draft) {
    std::optional<Model::CommitResult> answer;
    m.commit(draft, sys_, nullptr, [&](Model::CommitResult got) { answer = std::move(got); });
    EXPECT_TRUE(testing::runUntil([&] { return answer.has_value(); }));
    return answer.value_or(Model::CommitResult{});
  }

  // The later members are built from root_, and sys_ refers to the file system, environment,
  // clock, network and random source above it. They are initialised in this order, so it has to
  // stay.
  testing::ScriptRoot root_;
  AppEnvironment env_;
  std::string folder_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment system_{{{"PATH", "/usr/bin:/bin"}, {"HOME", root_.home()}},
                                     root_.home()};
  platform::ManualClock clock_;
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{5};
  platform::Services sys_{fs_, system_, clock_, http_, random_};
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
  UserDefaults defaults_{fs_, root_.path("defaults.json")};
};

TEST_F(DestinationsModelCommitTest, ASavedDraftIsWrittenAndPublished) {
  auto m = model();
  // The first reload comes before the waiter is attached, so its signal is not counted as one from
  // the save.
  m->reload();
  testing::SignalWaiter published(m.get(), &Model::profilesChanged);
  const auto result = save(
      *m,
      Draft(Draft::MarkdownFolder{folder_, Mode::create, "{title}", "Meetings.md"}, root_.home()));
  ASSERT_TRUE(result);
  EXPECT_GE(published.count(), 1);
  ASSERT_TRUE(m->currentSummary());
  EXPECT_EQ(m->currentSummary()->connectorId, "markdown_folder");
  // The summary is read straight after the save with no reload by the test, so the save itself
  // must have refreshed what the model publishes.
  EXPECT_EQ(m->currentSummary()->path, folder_);
  for (const auto& route : m->routes()) EXPECT_EQ(route.profileId, m->currentSummary()->profileId);
  // A save writes the settings file as well as the destinations. The whole content is compared, so
  // a stray extra line would fail.
  EXPECT_EQ(readFile(env_.configEnvPath), "export KLOVI_NOTES_DIR=\"" + folder_ + "\"\n");
  // The guard is released: the next save may start.
  EXPECT_TRUE(m->beginCommit());
}

TEST_F(DestinationsModelCommitTest, ASecondSaveWhileTheFirstRunsIsRefused) {
  auto m = model();
  const Draft draft(Draft::MarkdownFolder{folder_, Mode::create, "{title}", "Meetings.md"},
                    root_.home());
  std::optional<Model::CommitResult> first, second;
  // The first commit is started but the event loop does not run before the second call, so the
  // first save is still open when the second asks.
  m->commit(draft, sys_, nullptr, [&](Model::CommitResult got) { first = std::move(got); });
  m->commit(draft, sys_, nullptr, [&](Model::CommitResult got) { second = std::move(got); });
  ASSERT_TRUE(second);  // answered at once
  // Two layers are checked: the outer optional says that an answer came, the inner result says
  // that it is an error.
  ASSERT_FALSE(*second);
  EXPECT_EQ(std::get<Model::Refusal>(second->error()), Model::Refusal::commitInFlight);
  // The first save must be seen through before the test ends, because its callback writes to a
  // local variable of this test.
  EXPECT_TRUE(testing::runUntil([&] { return first.has_value(); }));
  EXPECT_TRUE(*first);
}

TEST_F(DestinationsModelCommitTest, ARefusedDraftPublishesNothingAndWritesNothing) {
  // An unrelated setting is put in the file beforehand. If it is still there byte for byte at the
  // end, the refused save did not touch the file.
  writeFile(env_.configEnvPath, "export OTHER=\"1\"\n");
  auto m = model();
  m->reload();
  const auto before = m->profiles().size();
  // The folder "gone" is not created anywhere, which is the reason for the refusal.
  const auto result =
      save(*m, Draft(Draft::MarkdownFolder{root_.path("gone"), Mode::create, "{title}", "M.md"},
                     root_.home()));
  ASSERT_FALSE(result);
  // The error is nested: a failed save holds either a refusal by the model or a commit error from
  // the step, and the latter holds the destination error. std::get throws if another alternative
  // is present.
  const auto& error = std::get<DestinationStep::CommitError>(result.error());
  EXPECT_EQ(std::get<DestinationError>(error).kind(), DestinationError::Kind::missingFolder);
  EXPECT_EQ(m->profiles().size(), before);
  EXPECT_EQ(readFile(env_.configEnvPath), "export OTHER=\"1\"\n");
  EXPECT_FALSE(fs::exists(store()));
  // A failed save must give the guard back too, or no later save could start.
  EXPECT_TRUE(m->beginCommit());
}

}  // namespace
}  // namespace klovi::app
