// Several real processes deliver into one state folder at once; the delivery
// lock must keep the journal whole and every decision consistent.
//
// The test binary starts copies of itself as the other processes, in the
// child roles below, which run the child's part and exit before any test
// starts.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/pipe.h"
#include "support/delivery_values.h"
#include "support/router_printers.h"
#include "support/scratch_folder.h"
#include "support/test_connector.h"

namespace klovi::delivery {
namespace {

// The descriptors the children of these tests signal on.
constexpr int kReadyFd = 3;
constexpr int kGoFd = 4;
constexpr int kInsideFd = 3;
constexpr int kArtifacts = 4;
constexpr int kProfiles = 2;

// The real disk, clock and random source: the processes meet on one state
// folder on disk, take the real lock and draw receipt ids that must not
// collide between them. The environment is an empty one: nothing here may
// depend on the test runner's.
platform::Services& realServices() {
  static platform::OfflineHttpClient http;
  static platform::FixedEnvironment env;
  static platform::Services services{platform::FileSystem::posix(), env, platform::Clock::real(),
                                     http, platform::Random::secure()};
  return services;
}
platform::FileSystem& disk() { return platform::FileSystem::posix(); }

std::string artifactId(int i) { return "A" + std::to_string(i); }
std::string profileId(int i) { return "P" + std::to_string(i); }

// Child: signals readiness on `readyFd`, waits for EOF on `goFd`, then
// delivers every artifact to every profile twice. Its connector fails its
// first delivery, so chains see failed attempts from several processes.
// Exit status 0 when every result is consistent with its exit code.
int deliverMany(const std::string& stateDir, int readyFd, int goFd) {
  const DeliveryEnvironment env(stateDir);
  auto connector = std::make_shared<FakeConnector>(std::vector<FakeConnector::Step>{
      FakeConnector::Step::failure(DeliveryErrorClass::network, "flaky"),
      FakeConnector::Step::delivered()});
  const DestinationRouter router(env.artifactStore(disk()), env.receiptStore(disk()), {connector},
                                 realServices());

  if (write(readyFd, "r", 1) != 1) return 10;
  char byte;
  while (read(goFd, &byte, 1) > 0) {
  }

  int bad = 0;
  for (int round = 0; round < 2; ++round) {
    for (int a = 0; a < kArtifacts; ++a) {
      for (int p = 0; p < kProfiles; ++p) {
        const RouterResult r =
            router.deliver(testing::makeArtifact(artifactId(a)), testing::makeProfile(profileId(p)),
                           DeliveryRequest{});
        const bool consistent = r.receiptPersisted &&
                                (r.ok ? r.exitCode == DeliveryExitCode::ok && !r.error
                                      : r.exitCode != DeliveryExitCode::ok && r.error.has_value());
        if (!consistent) {
          std::ostringstream os;
          PrintTo(r, &os);
          std::fprintf(stderr, "inconsistent result: %s\n", os.str().c_str());
          ++bad;
        }
      }
    }
  }
  return bad == 0 ? 0 : 1;
}

// Child: starts one delivery whose connector reports on `insideFd` and then
// blocks forever inside the lock, until the parent kills it.
int hangInsideDelivery(const std::string& stateDir, int insideFd) {
  const DeliveryEnvironment env(stateDir);
  auto connector = std::make_shared<testing::TestConnector>();
  connector->onDeliver = [insideFd] {
    if (write(insideFd, "i", 1) != 1) std::_Exit(11);
    pause();  // SIGKILL ends it.
  };
  const DestinationRouter router(env.artifactStore(disk()), env.receiptStore(disk()), {connector},
                                 realServices());
  (void)router.deliver(testing::makeArtifact("HUNG"), testing::makeProfile("P0"),
                       DeliveryRequest{});
  return 12;
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"router-deliver-many",
     [](const std::vector<std::string>& args) {
       return args.size() == 1 ? deliverMany(args[0], kReadyFd, kGoFd) : 20;
     }},
    {"router-hang",
     [](const std::vector<std::string>& args) {
       return args.size() == 1 ? hangInsideDelivery(args[0], kInsideFd) : 20;
     }},
});

// Starts the test binary in the child `role` on `stateDir`, handing it `fds`
// ({descriptor here, number in the child}).
klovi::testing::ChildProcess startChild(const std::string& role, const std::string& stateDir,
                                        std::vector<std::pair<int, int>> fds) {
  using klovi::testing::Stdio;
  return klovi::testing::ChildProcess::inRole(
      role, {stateDir}, {.in = Stdio::discard(), .out = Stdio::inherit(), .fds = std::move(fds)});
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The journal holds only whole, readable lines; every attempt is closed; no
// receipt id appears twice with one status; within each chain the attempts
// run 1, 2, 3... each linked to the line before it; each chain landed once.
void expectWholeConsistentJournal(const DeliveryEnvironment& env) {
  auto journal = env.receiptStore(disk()).loadForMutation();
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->size(), env.receiptStore(disk()).loadLines().size())
      << "a line does not decode";
  EXPECT_THAT(OutboxFold::openIntents(*journal), ::testing::IsEmpty());
  EXPECT_THAT(OutboxFold::outbox(*journal, {}), ::testing::IsEmpty());

  std::set<std::pair<std::string, DeliveryStatus>> seen;
  for (const auto& r : *journal) {
    EXPECT_TRUE(seen.emplace(r.receiptId, r.status).second)
        << r.receiptId << " appears twice as " << rawValue(r.status);
  }

  for (int a = 0; a < kArtifacts; ++a) {
    for (int p = 0; p < kProfiles; ++p) {
      const auto chain = OutboxFold::attempts(artifactId(a), profileId(p), *journal);
      int landings = 0;
      int64_t expectedAttempt = 1;
      std::optional<std::string> previous;
      for (const auto& r : chain) {
        if (r.status == DeliveryStatus::delivered) ++landings;
        if (r.status == DeliveryStatus::intent) {
          // Attempts were numbered under the lock: 1, 2, 3... each linked to
          // the line before it.
          EXPECT_EQ(r.attempt, expectedAttempt++) << artifactId(a) << "/" << profileId(p);
          EXPECT_EQ(r.priorReceiptId, previous) << artifactId(a) << "/" << profileId(p);
        }
        previous = r.receiptId;
      }
      EXPECT_EQ(landings, 1) << artifactId(a) << "/" << profileId(p)
                             << " must land exactly once across all processes";
    }
  }
}

class RouterProcessTest : public ::testing::Test {
 protected:
  // The scratch folder only tries to remove itself; here a failure counts.
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(stateDir_, error);
    EXPECT_FALSE(error) << "removing " << stateDir_ << ": " << error.message();
  }

  testing::ScratchFolder scratch_;
  const std::string stateDir_ = scratch_.path();
};

TEST_F(RouterProcessTest, ConcurrentProcessesKeepTheJournalWholeAndConsistent) {
  const DeliveryEnvironment env(stateDir_);
  // What is on disk before the children start must survive unchanged.
  DeliveryReceipt earlier;
  earlier.receiptId = "EARLIER";
  earlier.artifactId = "OLD";
  earlier.profileId = "P0";
  earlier.connector = ConnectorType::fake;
  earlier.status = DeliveryStatus::delivered;
  earlier.attemptedAt = earlier.completedAt = 1'600'000'000;
  ASSERT_TRUE(env.receiptStore(disk()).append(earlier));
  ASSERT_TRUE(env.artifactStore(disk()).save(testing::makeArtifact(artifactId(0))));
  const std::string ledgerBefore = readWhole(env.receiptsPath());
  const std::string artifactBefore = readWhole(*env.artifactStore(disk()).path(artifactId(0)));

  constexpr int kChildren = 6;
  klovi::testing::Pipe ready;
  klovi::testing::Pipe go;
  std::vector<klovi::testing::ChildProcess> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(startChild("router-deliver-many", stateDir_,
                                  {{ready.writeFd(), kReadyFd}, {go.readFd(), kGoFd}}));
  }
  ready.closeWrite();
  go.closeRead();
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(ready.readByte(), 'r') << "child " << i << " never became ready";
  }
  go.closeWrite();  // every child starts now
  for (auto& child : children) EXPECT_EQ(child.wait(), 0);

  const std::string ledger = readWhole(env.receiptsPath());
  ASSERT_FALSE(ledger.empty());
  EXPECT_EQ(ledger.back(), '\n') << "the ledger ends inside a line";
  EXPECT_EQ(ledger.substr(0, ledgerBefore.size()), ledgerBefore);
  EXPECT_EQ(readWhole(*env.artifactStore(disk()).path(artifactId(0))), artifactBefore);

  expectWholeConsistentJournal(env);
}

TEST_F(RouterProcessTest, ThreadsSharingOneRouterAreSerialisedToo) {
  const DeliveryEnvironment env(stateDir_);
  auto connector = std::make_shared<FakeConnector>(std::vector<FakeConnector::Step>{
      FakeConnector::Step::failure(DeliveryErrorClass::network, "flaky"),
      FakeConnector::Step::failure(DeliveryErrorClass::timeout, "slow"),
      FakeConnector::Step::delivered()});
  const DestinationRouter router(env.artifactStore(disk()), env.receiptStore(disk()), {connector},
                                 realServices());

  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> inconsistent = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int a = 0; a < kArtifacts; ++a) {
        for (int p = 0; p < kProfiles; ++p) {
          const RouterResult r =
              router.deliver(testing::makeArtifact(artifactId(a)),
                             testing::makeProfile(profileId(p)), DeliveryRequest{});
          if (r.ok != (r.exitCode == DeliveryExitCode::ok)) ++inconsistent;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(inconsistent.load(), 0);
  expectWholeConsistentJournal(env);
}

TEST_F(RouterProcessTest, KilledDeliveryReleasesTheLockAndLeavesItsAttemptOpen) {
  const DeliveryEnvironment env(stateDir_);
  klovi::testing::Pipe inside;
  auto child = startChild("router-hang", stateDir_, {{inside.writeFd(), kInsideFd}});
  inside.closeWrite();
  ASSERT_EQ(inside.readByte(), 'i') << "the child never reached its connector";
  child.kill(SIGKILL);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);

  auto connector = std::make_shared<FakeConnector>();
  const DestinationRouter router(env.artifactStore(disk()), env.receiptStore(disk()), {connector},
                                 realServices());
  // Would block forever if the dead child still held the lock.
  const RouterResult blocked =
      router.deliver(testing::makeArtifact("HUNG"), testing::makeProfile("P0"), DeliveryRequest{});
  ASSERT_TRUE(blocked.error);
  EXPECT_EQ(blocked.error->errorClass, DeliveryErrorClass::conflict);
  EXPECT_EQ(blocked.exitCode, DeliveryExitCode::invalidProfile);

  const RouterResult other =
      router.deliver(testing::makeArtifact("HUNG"), testing::makeProfile("P1"), DeliveryRequest{});
  EXPECT_TRUE(other.ok);

  const auto journal = env.receiptStore(disk()).load();
  const auto open = OutboxFold::openIntents(journal);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].artifactId, "HUNG");
  EXPECT_EQ(open[0].profileId, "P0");
  EXPECT_TRUE(connector->receivedRequests().size() == 1);
}

}  // namespace
}  // namespace klovi::delivery
