// RouterFixture: a router over an in-memory state folder "/state" with a
// hand-moved clock, receipt ids "R1", "R2", ... and a ProbeConnector, plus the
// verbs the router, retry and recovery tests share. RouterFixtureFor takes
// another connector type for tests that script theirs differently.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "delivery_values.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "probe_connector.h"

namespace klovi::delivery::testing {

// The router works through `fs_`, which can inject faults, while the ledger and lock helpers go to
// `mem_` beneath it, so a fault scripted for the router does not hit a test's own setup and
// checks. `Connector` must be default-constructible and derive from DestinationConnector.
template <typename Connector>
class RouterFixtureFor : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1'700'000'000;

  DestinationRouter makeRouter(std::vector<std::shared_ptr<DestinationConnector>> connectors) {
    RouterOptions options;
    // The counter belongs to the fixture, so a second router in one test goes on from the first:
    // after "R1" and "R2" it hands out "R3". The captured `this` means no router may outlive the
    // fixture.
    options.receiptIdFactory = [this] { return "R" + std::to_string(++nextId_); };
    options.tokenFactory = [] { return std::string("tok123"); };
    return DestinationRouter(env_.artifactStore(fs_), env_.receiptStore(fs_), std::move(connectors),
                             services(), std::move(options));
  }
  DestinationRouter makeRouter() { return makeRouter({connector_}); }

  // The ledger's raw lines, without line feeds.
  std::vector<std::string> ledgerLines() {
    auto bytes = platform::readFile(mem_, env_.receiptsPath());
    if (!bytes) return {};
    EXPECT_TRUE(bytes->empty() || bytes->back() == '\n') << "ledger ends inside a line";
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes->size()) {
      const std::size_t end = bytes->find('\n', start);
      lines.push_back(bytes->substr(start, end - start));
      // Steps past the line feed: for "a\nb\n" `start` goes 0, 2, 4 and stops at the size, so no
      // empty last line is added.
      start = end + 1;
    }
    return lines;
  }
  std::vector<DeliveryReceipt> journal() { return env_.receiptStore(mem_).load(); }
  void journalLine(const DeliveryReceipt& receipt) {
    // A failed ASSERT leaves only this helper; the calling test runs on unless it checks for a
    // fatal failure.
    ASSERT_TRUE(env_.receiptStore(mem_).append(receipt));
  }
  void store(const NoteArtifact& artifact) { ASSERT_TRUE(env_.artifactStore(mem_).save(artifact)); }
  // Whether another holder could take the delivery lock right now.
  bool lockIsFree() {
    auto other = mem_.open(env_.lockPath(), {.read = true, .noFollow = true});
    EXPECT_TRUE(other);
    if (!other) return false;
    auto taken = (*other)->tryLock();
    if (!taken) {
      // Only a would-block error means the lock is held; any other error also answers false but
      // fails the test.
      EXPECT_TRUE(taken.error().isWouldBlock());
    }
    return taken.has_value();
  }
  platform::Services services() { return {fs_, system_, clock_, http_, random_}; }
  // Moves the clock the router and `mem_` share: after advance(60) from the start, now() is
  // 1'700'000'060.
  void advance(int64_t seconds) { clock_.advance(std::chrono::seconds(seconds)); }
  int64_t now() { return platform::unixSeconds(clock_.now()); }

  // Declaration order matters here: `mem_` is built from `clock_` and `fs_` from `mem_`.
  platform::ManualClock clock_{platform::fromUnixSeconds(kStart)};
  platform::MemFileSystem mem_{clock_};
  platform::FaultInjectingFileSystem fs_{mem_};
  platform::FixedEnvironment system_;
  platform::SeededRandom random_{1};
  platform::OfflineHttpClient http_;
  DeliveryEnvironment env_{"/state"};
  // Shared with the router, so a test can script it and read its records after makeRouter().
  std::shared_ptr<Connector> connector_ = std::make_shared<Connector>();
  NoteArtifact artifact_ = makeArtifact("A1");
  DestinationProfile profile_ = makeProfile("P1");
  int nextId_ = 0;
};

using RouterFixture = RouterFixtureFor<ProbeConnector>;

}  // namespace klovi::delivery::testing
