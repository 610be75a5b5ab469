// A delivering process killed with SIGKILL at each stage of an attempt leaves
// state that recovery settles: the note is found and its attempt closed as
// delivered, or the attempt is closed as failed and the retry delivers it.
// Never two copies of one note, never a lost note.
//
// The test binary starts itself again as the delivering process, in one of
// the child roles below, which runs the child's part and exits before any
// test starts. The child reports on a pipe when it reaches the chosen stage
// and then waits to be killed; the parent kills it only after reading that
// report, so nothing depends on timing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/clock_wrapper.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/pipe.h"
#include "support/delivery_values.h"
#include "support/file_note_connector.h"
#include "support/kill_at_report.h"
#include "support/router_printers.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Stage = testing::FileNoteConnector::Stage;

constexpr const char* kArtifactId = "A1";

// Where a delivering child is stopped.
enum class KillPoint {
  afterIntent,           // the intent is journalled; the connector wrote nothing
  beforeLink,            // inside the connector: a temporary file, no note
  afterPlace,            // inside the connector: the note is in place
  beforeClosingReceipt,  // the connector returned; the closing line is not written
};

const char* name(KillPoint point) {
  switch (point) {
    case KillPoint::afterIntent:
      return "afterIntent";
    case KillPoint::beforeLink:
      return "beforeLink";
    case KillPoint::afterPlace:
      return "afterPlace";
    case KillPoint::beforeClosingReceipt:
      return "beforeClosingReceipt";
  }
  return "?";
}

void PrintTo(KillPoint point, std::ostream* os) { *os << name(point); }

[[noreturn]] void reportAndWait(int fd) {
  if (write(fd, "s", 1) != 1) std::_Exit(11);
  for (;;) pause();  // SIGKILL ends it
}

DestinationProfile profile() { return testing::makeProfile("P1"); }

// The real disk, clock and random source: the child's work must survive its
// death on disk, where the parent finds it. The environment is an empty one:
// nothing here may depend on the test runner's.
platform::Services realServices(platform::Clock& clock = platform::Clock::real()) {
  static platform::OfflineHttpClient http;
  static platform::FixedEnvironment env;
  return {platform::FileSystem::posix(), env, clock, http, platform::Random::secure()};
}
platform::FileSystem& disk() { return platform::FileSystem::posix(); }

// The real clock, except that a reading once `armed` stops the process.
class ArmedClock final : public platform::ClockWrapper {
 public:
  ArmedClock(const std::atomic<bool>& armed, int fd)
      : ClockWrapper(platform::Clock::real()), armed_(armed), fd_(fd) {}
  std::chrono::system_clock::time_point now() override {
    if (armed_) reportAndWait(fd_);
    return ClockWrapper::now();
  }

 private:
  const std::atomic<bool>& armed_;
  int fd_;
};

// Child: delivers the artifact and stops at `point`.
int deliverUntil(const std::string& point, const std::string& stateDir, const std::string& notes,
                 int fd) {
  const DeliveryEnvironment env(stateDir);
  auto connector = std::make_shared<testing::FileNoteConnector>(notes);
  std::atomic<bool> armed = false;
  connector->at = [&](Stage stage) {
    if ((point == "afterIntent" && stage == Stage::beforeWrite) ||
        (point == "beforeLink" && stage == Stage::beforeLink) ||
        (point == "afterPlace" && stage == Stage::afterPlace)) {
      reportAndWait(fd);
    }
    if (point == "beforeClosingReceipt" && stage == Stage::afterPlace) armed = true;
  };
  // The first clock reading after the connector returns is the completion
  // time of the closing line, read just before that line is appended.
  ArmedClock clock(armed, fd);
  const DestinationRouter router(env.artifactStore(disk()), env.receiptStore(disk()), {connector},
                                 realServices(clock));
  (void)router.deliver(testing::makeArtifact(kArtifactId), profile(), DeliveryRequest{});
  return 12;  // the stop was never reached
}

// Child: recovers, and stops inside the connector's probe.
int recoverUntilProbe(const std::string& stateDir, const std::string& notes, int fd) {
  const DeliveryEnvironment env(stateDir);
  auto connector = std::make_shared<testing::FileNoteConnector>(notes);
  connector->at = [fd](Stage stage) {
    if (stage == Stage::insideProbe) reportAndWait(fd);
  };
  const DestinationRouter router(env.artifactStore(disk()), env.receiptStore(disk()), {connector},
                                 realServices());
  (void)router.recoverInterrupted(
      [](std::string_view) -> std::optional<DestinationProfile> { return profile(); });
  return 13;
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"router-crash-deliver",
     [](const std::vector<std::string>& args) {
       return args.size() == 3 ? deliverUntil(args[0], args[1], args[2], testing::kReachedFd) : 20;
     }},
    {"router-crash-recover",
     [](const std::vector<std::string>& args) {
       return args.size() == 2 ? recoverUntilProbe(args[0], args[1], testing::kReachedFd) : 20;
     }},
});

class CrashTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(notes_);
    connector_ = std::make_shared<testing::FileNoteConnector>(notes_);
  }

  // Runs the child role "router-crash-<what>" with `args`, waits for its
  // report, kills it.
  void runAndKill(const std::string& what, const std::vector<std::string>& args) {
    testing::killAtReport("router-crash-" + what, args);
  }

  DestinationRouter router() const {
    return DestinationRouter(env_.artifactStore(disk()), env_.receiptStore(disk()), {connector_},
                             realServices());
  }
  std::vector<DestinationRouter::RecoveryReport> recover() const {
    auto reports = router().recoverInterrupted(
        [](std::string_view) -> std::optional<DestinationProfile> { return profile(); });
    EXPECT_TRUE(reports) << reports.error().message;
    return reports ? *reports : std::vector<DestinationRouter::RecoveryReport>{};
  }

  // The visible files of the notes folder (temporary files start with ".").
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    for (const std::string& n : scratch_.names("notes")) {
      if (!n.starts_with(".")) out.push_back(n);
    }
    return out;
  }

  // The end state every crash must come to: one note with the artifact's
  // bytes, one landing in the journal naming it, nothing open or owed, and
  // a further delivery answered from the journal.
  void expectSettled() {
    EXPECT_THAT(notes(), ElementsAre("A1.md"));
    EXPECT_EQ(scratch_.read("notes/A1.md"), testing::makeArtifact(kArtifactId).content.markdown);
    const auto journal = env_.receiptStore(disk()).load();
    EXPECT_THAT(OutboxFold::openIntents(journal), IsEmpty());
    int landings = 0;
    for (const auto& r : journal) {
      if (r.status != DeliveryStatus::delivered) continue;
      ++landings;
      EXPECT_EQ(r.externalPath(), notes_ + "/A1.md");
    }
    EXPECT_EQ(landings, 1);
    auto owed = router().outbox();
    ASSERT_TRUE(owed);
    EXPECT_THAT(*owed, IsEmpty());
    EXPECT_TRUE(
        router().deliver(testing::makeArtifact(kArtifactId), profile(), DeliveryRequest{}).deduped);
    EXPECT_THAT(notes(), ElementsAre("A1.md"));
  }

  testing::ScratchFolder scratch_;
  const std::string notes_ = scratch_ / "notes";
  const DeliveryEnvironment env_{scratch_ / "state"};
  std::shared_ptr<testing::FileNoteConnector> connector_;
};

TEST_P(CrashTest, RecoverySettlesTheKilledAttempt) {
  const KillPoint point = GetParam();
  runAndKill("deliver", {name(point), env_.stateDir(), notes_});

  // The dead process left its attempt open, and its chain refuses unforced
  // deliveries until recovery settles it.
  const auto open = OutboxFold::openIntents(env_.receiptStore(disk()).load());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].chosenPath, notes_ + "/A1.md");
  EXPECT_EQ(router()
                .deliver(testing::makeArtifact(kArtifactId), profile(), DeliveryRequest{})
                .error->errorClass,
            DeliveryErrorClass::conflict);

  const auto reports = recover();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].receipt) << reports[0].error->message;
  EXPECT_EQ(reports[0].receipt->receiptId, open[0].receiptId);

  const bool noteWasPlaced =
      point == KillPoint::afterPlace || point == KillPoint::beforeClosingReceipt;
  if (noteWasPlaced) {
    EXPECT_EQ(reports[0].resolution, RecoveryResolution::probedDelivered);
    EXPECT_EQ(reports[0].receipt->status, DeliveryStatus::delivered);
  } else {
    EXPECT_EQ(reports[0].resolution, RecoveryResolution::probedNotDelivered);
    EXPECT_THAT(notes(), IsEmpty());
    const RouterResult retried = router().retry(open[0].receiptId, profile(), false);
    ASSERT_TRUE(retried.ok) << ::testing::PrintToString(retried);
    EXPECT_EQ(retried.receipt->priorReceiptId, open[0].receiptId);
    EXPECT_EQ(retried.receipt->attempt, 2);
  }
  expectSettled();
}

INSTANTIATE_TEST_SUITE_P(EachStage, CrashTest,
                         ::testing::Values(KillPoint::afterIntent, KillPoint::beforeLink,
                                           KillPoint::afterPlace, KillPoint::beforeClosingReceipt),
                         [](const auto& info) { return std::string(name(info.param)); });

using RecoveryCrashTest = CrashTest;

TEST_F(RecoveryCrashTest, ClosingLineTornByTheCrashIsCutAndTheAttemptStillSettles) {
  runAndKill("deliver", {name(KillPoint::beforeClosingReceipt), env_.stateDir(), notes_});
  // What a crash in the middle of the closing line's write leaves behind.
  const std::string torn = R"({"artifact_id":"A1","attempt":1,"completed_at":17)";
  {
    std::ofstream ledger(env_.receiptsPath(), std::ios::binary | std::ios::app);
    ledger << torn;
  }

  const auto reports = recover();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].resolution, RecoveryResolution::probedDelivered);
  const auto lines = env_.receiptStore(disk()).loadLines();
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(torn)))
      << "the fragment is cut off before the next line is written";
  expectSettled();
}

TEST_F(RecoveryCrashTest, RecoveryKilledWhileProbingIsFinishedByTheNextOne) {
  runAndKill("deliver", {name(KillPoint::afterPlace), env_.stateDir(), notes_});
  const auto before = env_.receiptStore(disk()).loadLines();
  runAndKill("recover", {env_.stateDir(), notes_});
  EXPECT_EQ(env_.receiptStore(disk()).loadLines(), before) << "a killed probe wrote nothing";

  const auto reports = recover();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].resolution, RecoveryResolution::probedDelivered);
  expectSettled();
}

}  // namespace
}  // namespace klovi::delivery
