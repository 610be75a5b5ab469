// The disconnect on its real parts: the token store over the secret store
// in a temporary folder (its item functions failing on command), the
// refresh coordinator, a loopback relay that records what it was asked to
// revoke, and the state folder's real delivery lock held by another
// thread as a delivery holds it.
#include "klovi/app/notion/notion_disconnect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_lock.h"
#include "klovi/json/parser.h"
#include "notion_credentials_fixture.h"

namespace klovi::app {
namespace {

using testing::connection;
using testing::kOtherWorkspace;
using testing::kWorkspace;
using Kind = NotionHelperClient::RevokeOutcome::Kind;
using Result = NotionDisconnect::Result;

// Shares the base fixture's token store items, write lock and coordinator, and adds the revoke
// relay and a second store whose deletes can fail. The relay is declared last, so it is destroyed
// first, while the mutex and the two collections its handler uses still exist.
class DisconnectTest : public testing::NotionCredentialsTest {
 protected:
  DisconnectTest() {
    // The handler runs off the test's thread, so it holds the mutex for the whole answer. The
    // lists it touches are read and reset by the tests under the same mutex.
    revokeRelay_.server().Post(
        "/notion/revoke", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(revokeMutex_);
          auto body = json::parseValue(req.body);
          const json::JSONValue::Object* object = body ? body->objectValue() : nullptr;
          std::string refresh;
          // A body that does not parse, or that carries no refresh token, is still recorded as an
          // empty string, so an unwanted revoke cannot go unseen.
          if (object != nullptr && object->contains("refresh_token")) {
            refresh = *object->at("refresh_token").stringValue();
          }
          revoked_.push_back(refresh);
          // Failure is chosen by token, not by call, so one pair's revoke can answer 502 while the
          // other's answers 200 within the same disconnect.
          const bool fails = failRevokeOf_.contains(refresh);
          res.status = fails ? 502 : 200;
          res.set_content(fails ? R"({"error":"upstream"})" : R"({"ok":true})", "application/json");
        });
    revokeRelay_.start();
  }

  // A real client over the live transport, aimed at the loopback relay, so revokes travel as true
  // HTTP requests. The optional matches what run takes, where nullopt means there is no relay to
  // ask.
  std::optional<NotionHelperClient> revoker() {
    auto transport = NotionHelperClient::Transport::live(
        [] { return true; }, NotionHelperClient::maxAnswerBytes,
        [] { return platform::makeHttpClient(platform::Clock::real()); });
    return NotionHelperClient(revokeRelay_.url(), "test", std::move(transport));
  }

  // The base table with only its delete replaced. The flag is read at each delete, so a test can
  // turn failures on and off after the store has been built.
  platform::SecItemAPI deletingTable() {
    platform::SecItemAPI api = table();
    api.del = [this](const platform::SecItemQuery& query) {
      return failDeletes_ ? platform::kSecIO : live_.del(query);
    };
    return api;
  }

  // Runs the disconnect with a wait that only counts its calls. Tests about the lock itself call
  // run directly with a real wait.
  std::optional<Result> disconnect(bool withHelper = true) {
    return NotionDisconnect::run(kWorkspace, disconnectStore_,
                                 withHelper ? revoker() : std::nullopt, coordinator_,
                                 [this] { ++waits_; });
  }

  // Plants an unsaved pair straight into the coordinator's state without running a refresh. It
  // goes through serialized, so the write happens in the workspace's own turn.
  void leaveUnsaved(const NotionStoredConnection& pair) {
    coordinator_.serialized(kWorkspace, [&](NotionRefreshCoordinator::State& state) {
      state.unsaved = NotionRefreshCoordinator::State::Unsaved{pair, connection()};
    });
  }

  // Returns a copy made under the mutex, so a test can compare it while the relay is still
  // running.
  std::vector<std::string> revoked() {
    std::lock_guard lock(revokeMutex_);
    return revoked_;
  }

  // The full success: revoked, item deleted, tokens readable.
  static Result revokedResult() {
    NotionHelperClient::RevokeOutcome revoked;
    revoked.kind = Kind::revoked;
    return Result{revoked, true, false};
  }

  std::atomic<bool> failDeletes_ = false;
  int waits_ = 0;
  // A second store over the same items as the base fixture's, so stored() sees what a disconnect
  // deleted. Only its delete differs.
  KeychainNotionTokenStore disconnectStore_{
      deletingTable(), std::string(KeychainNotionTokenStore::service), writeLock_};
  std::mutex revokeMutex_;
  std::vector<std::string> revoked_;    // guarded: the refresh token of each revoke
  std::set<std::string> failRevokeOf_;  // guarded
  klovi::testing::LoopbackServer revokeRelay_;
};

TEST_F(DisconnectTest, AStoredConnectionIsRevokedAndDeleted) {
  putStored(connection("ntn_access_1", "ntn_refresh_1"));

  EXPECT_EQ(disconnect(), revokedResult());

  EXPECT_EQ(revoked(), (std::vector<std::string>{"ntn_refresh_1"}));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(waits_, 1);
  // Success leaves no residue: the state equals a fresh one and the disconnecting mark is lifted,
  // so a later sign-in starts clean.
  EXPECT_EQ(coordinator_.state(kWorkspace), NotionRefreshCoordinator::State{});
  EXPECT_FALSE(coordinator_.isDisconnecting(kWorkspace));
}

// Pins the order and independence of the steps. The unsaved pair is revoked before the stored one,
// equal pairs are revoked once, a failed revoke does not stop the other, and the item is deleted
// in each case, even when it could not be read.
TEST_F(DisconnectTest, EachPartialOutcomeIsReported) {
  struct Case {
    const char* name;
    std::optional<NotionStoredConnection> stored;
    std::optional<NotionStoredConnection> unsaved;
    bool failReads = false;
    bool withHelper = true;
    std::set<std::string> failRevokeOf;
    std::vector<std::string> revoked;  // refresh tokens, in order
    // Empty means no revoke was tried: nothing was stored, the store could not be read, or there
    // was no client. With two revokes, one failure makes the whole outcome failed.
    std::optional<Kind> revoke;
    bool tokensUnreadable = false;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, false, true, {}, {}, std::nullopt},
      {"the store cannot be read",
       connection(),
       std::nullopt,
       true,
       true,
       {},
       {},
       std::nullopt,
       true},
      {"no relay client",
       connection(),
       connection("ntn_access_2", "ntn_refresh_2"),
       false,
       false,
       {},
       {},
       std::nullopt},
      {"an unsaved pair that is the stored one",
       connection(),
       connection(),
       false,
       true,
       {},
       {"ntn_refresh_1"},
       Kind::revoked},
      {"an unsaved pair and the stored one",
       connection(),
       connection("ntn_access_2", "ntn_refresh_2"),
       false,
       true,
       {},
       {"ntn_refresh_2", "ntn_refresh_1"},
       Kind::revoked},
      {"the unsaved pair's revoke fails",
       connection(),
       connection("ntn_access_2", "ntn_refresh_2"),
       false,
       true,
       {"ntn_refresh_2"},
       {"ntn_refresh_2", "ntn_refresh_1"},
       Kind::failed},
      {"the stored pair's revoke fails",
       connection(),
       connection("ntn_access_2", "ntn_refresh_2"),
       false,
       true,
       {"ntn_refresh_1"},
       {"ntn_refresh_2", "ntn_refresh_1"},
       Kind::failed},
      {"only an unsaved pair",
       std::nullopt,
       connection("ntn_access_2", "ntn_refresh_2"),
       false,
       true,
       {},
       {"ntn_refresh_2"},
       Kind::revoked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the coordinator is reset here. The store needs no reset,
    // because each case ends by checking that it is empty.
    coordinator_.forget(kWorkspace);
    if (c.stored) putStored(*c.stored);
    if (c.unsaved) leaveUnsaved(*c.unsaved);
    {
      std::lock_guard lock(revokeMutex_);
      revoked_.clear();
      failRevokeOf_ = c.failRevokeOf;
    }
    // Reads fail only during the disconnect itself. Turned on earlier it could disturb the setup,
    // and left on it would spoil the stored() check below.
    failReads_ = c.failReads;

    auto result = disconnect(c.withHelper);

    failReads_ = false;
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->revoke.has_value(), c.revoke.has_value());
    // Only the kind is compared, since a failed outcome also carries a failure that the table does
    // not spell out.
    if (result->revoke && c.revoke) {
      EXPECT_EQ(result->revoke->kind, *c.revoke);
    }
    EXPECT_TRUE(result->deleted);
    EXPECT_EQ(result->tokensUnreadable, c.tokensUnreadable);
    EXPECT_EQ(revoked(), c.revoked);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(coordinator_.state(kWorkspace), NotionRefreshCoordinator::State{});
  }
}

// The id is checked before anything else happens: no wait for the lock, no revoke, no delete, and
// nullopt in place of a result.
TEST_F(DisconnectTest, AnIdThatIsNoNotionIdChangesNothing) {
  putStored(connection());
  EXPECT_EQ(NotionDisconnect::run("not-a-workspace", disconnectStore_, revoker(), coordinator_,
                                  [this] { ++waits_; }),
            std::nullopt);
  EXPECT_EQ(waits_, 0);
  EXPECT_TRUE(revoked().empty());
  EXPECT_EQ(stored(), connection());
}

TEST_F(DisconnectTest, AnItemThatCannotBeDeletedStaysDisconnectedUntilANewSignIn) {
  putStored(connection());
  failDeletes_ = true;

  auto result = disconnect();

  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->deleted);
  EXPECT_EQ(stored(), connection());
  // The pair is still in the store, yet the credentials must refuse it: its tokens have been
  // revoked. Only the coordinator's memory of the disconnect tells the two apart.
  auto token = credentials().accessToken();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), NotionConnectionCredentials::notConnected());
  EXPECT_EQ(credentials().readiness(), NotionConnectionCredentials::Readiness::notConnected);

  failDeletes_ = false;
  // Installing a new connection lifts the block, so the same credentials work again.
  ASSERT_TRUE(coordinator_.install(connection("ntn_access_9", "ntn_refresh_9"), *store_));
  auto renewed = credentials().accessToken();
  ASSERT_TRUE(renewed.has_value()) << renewed.error().message;
}

TEST_F(DisconnectTest, ItWaitsForADeliveryHoldingTheLockAndRefusesNewWorkMeanwhile) {
  putStored(connection());
  putStored(connection("ntn_other_access", "ntn_other_refresh", kOtherWorkspace));
  klovi::testing::TempDir state;
  const delivery::DeliveryLock lock(delivery::DeliveryEnvironment(state.path()).lockPath(),
                                    platform::FileSystem::posix());
  // The delivery signals held from inside the lock. Without waiting for that, the disconnect could
  // take the lock first and the test would prove nothing.
  std::promise<void> held;
  std::promise<void> release;
  std::thread delivery([&] {
    auto done = lock.withLock([&] {
      held.set_value();
      release.get_future().wait();
    });
    EXPECT_TRUE(done.has_value());
  });
  held.get_future().wait();

  std::promise<void> waiting;
  // The lock can be opened here, so the wait must block on it. Reaching the sleep callback would
  // mean it had fallen back to sleeping.
  auto wait = NotionDisconnect::deliveryLockWait(state.path(), platform::FileSystem::posix(),
                                                 [](double) { FAIL() << "the lock was there"; });
  auto run = std::async(std::launch::async, [&] {
    return NotionDisconnect::run(kWorkspace, disconnectStore_, revoker(), coordinator_, [&] {
      // Signalled just before the real wait, so the checks below run once the disconnect has begun
      // but before it can go on.
      waiting.set_value();
      wait();
    });
  });
  waiting.get_future().wait();

  // The run is counted in and cannot pass the lock while the delivery
  // holds it.
  auto token = credentials().accessToken();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), NotionConnectionCredentials::notConnected());
  EXPECT_FALSE(credentials().refreshIfNeeded().has_value());
  // Another workspace on the same coordinator keeps working: the refusal is per workspace.
  NotionConnectionCredentials other(std::string(kOtherWorkspace), store_, std::nullopt,
                                    coordinator_);
  EXPECT_TRUE(other.accessToken().has_value());
  // Nothing is revoked or deleted until the delivery has let go, so its tokens stay good to the
  // end.
  EXPECT_TRUE(revoked().empty());
  EXPECT_EQ(stored(), connection());

  // The release has to come before run.get(), which would otherwise wait for ever on a disconnect
  // that is itself waiting for the lock.
  release.set_value();
  delivery.join();
  EXPECT_EQ(run.get(), revokedResult());
  EXPECT_EQ(revoked(), (std::vector<std::string>{"ntn_refresh_1"}));
  EXPECT_EQ(stored(), std::nullopt);
}

// With a folder at the lock's path the lock cannot be opened, so the wait sleeps for a fixed time
// and the disconnect then goes ahead. The sleep is injected, so the test only records the seconds.
TEST_F(DisconnectTest, ALockThatCannotBeTakenIsWaitedOutInstead) {
  klovi::testing::TempDir state;
  // A folder where the lock file belongs.
  ASSERT_TRUE(
      std::filesystem::create_directories(delivery::DeliveryEnvironment(state.path()).lockPath()));
  std::vector<double> slept;
  auto wait = NotionDisconnect::deliveryLockWait(state.path(), platform::FileSystem::posix(),
                                                 [&](double seconds) { slept.push_back(seconds); });
  putStored(connection());

  auto result = NotionDisconnect::run(kWorkspace, disconnectStore_, revoker(), coordinator_, wait);

  // One sleep of 8.5 seconds, not a series of retries.
  EXPECT_EQ(slept, (std::vector<double>{8.5}));
  EXPECT_EQ(result, revokedResult());
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
