// The Keychain token store over both forms of the process's secret store in
// a real session: GNOME Keyring's Secret Service on a private bus, and the
// sealed file where the bus has no such service. One table of cases, the
// same answers from each.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "klovi/app/notion/keychain_notion_token_store.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/system_secret_store.h"
#include "klovi/testing/keyring_session.h"
#include "notion_test_records.h"

namespace klovi::app {
namespace {

using klovi::testing::KeyringSession;
using platform::SecItemQuery;
using platform::SecItemResult;
using testing::connection;
using testing::kOtherWorkspace;
using testing::kWorkspace;
using Swap = NotionTokenStoreSwap;

// The fixture turns this into a session with or without a keyring, and SetUp checks that the
// secret store made the matching choice.
enum class Form { keyring, file };

class KeychainFormsTest : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.started());
    secrets_ = platform::SystemSecretStore::choose(
        env_, platform::FileSystem::posix(), platform::Clock::real(), random_,
        platform::SecretStore::standardPaths(env_).value(), log_);
    // Without this check a store that had chosen the file in a keyring session would let the
    // Keyring runs pass without touching a keyring.
    ASSERT_EQ(secrets_->usesKeyring(), GetParam() == Form::keyring) << log_.str();
    // live_ stays as made, while tests replace functions in api_ to cut in between two calls. The
    // replacements forward to live_, since a call to api_ from inside one would reach itself
    // again.
    live_ = platform::SecItemAPI::over(*secrets_);
    api_ = live_;
  }

  KeychainNotionTokenStore makeStore() {
    return KeychainNotionTokenStore(api_, std::string(KeychainNotionTokenStore::service),
                                    writeLock_);
  }
  // Puts raw bytes in the workspace's item, as another program might.
  void putItem(const std::string& data) {
    (void)secrets_->remove(KeychainNotionTokenStore::service, kWorkspace);
    // An add over an existing item is a duplicate, so the old one is removed first; that result is
    // dropped because there may be nothing to remove.
    ASSERT_EQ(secrets_->add(KeychainNotionTokenStore::service, kWorkspace, data), 0);
  }

  // Members are built in the order they are declared, so session_ must stay above env_, which
  // reads its variables.
  KeyringSession session_{GetParam() == Form::keyring ? KeyringSession::Service::keyring
                                                      : KeyringSession::Service::none};
  platform::FixedEnvironment env_{session_.variables()};
  platform::SeededRandom random_{31};
  std::ostringstream log_;
  std::unique_ptr<platform::SystemSecretStore> secrets_;
  platform::SecItemAPI live_;
  platform::SecItemAPI api_;
  std::mutex writeLock_;
};

TEST_P(KeychainFormsTest, TheCapHoldsAtEightThousandOneHundredNinetyTwoBytes) {
  auto store = makeStore();
  std::string json = connection().toJSON();
  std::string padded = json;
  // Spaces after the opening brace leave the JSON's meaning alone and bring the item to exactly
  // the cap: a record of 200 bytes gets 7992 spaces, 8192 in all. A record longer than the cap
  // would make the unsigned subtraction wrap.
  padded.insert(1, std::string(8192 - json.size(), ' '));
  putItem(padded);
  EXPECT_EQ(store.read(kWorkspace).value(), connection());
  // One more space makes 8193 bytes of still valid JSON, so it is the size alone that gets the
  // item turned down.
  putItem(padded + " ");
  EXPECT_EQ(store.read(kWorkspace).error().detail, "keychain item exceeds the cap");
  // A write replaces the oversized item.
  ASSERT_TRUE(store.write(connection("after")));
  EXPECT_EQ(store.read(kWorkspace).value(), connection("after"));
}

TEST_P(KeychainFormsTest, SwapsFollowTheTable) {
  auto store = makeStore();
  const auto a = connection("a1");
  const auto b = connection("b1");
  struct Case {
    const char* name;
    std::optional<NotionStoredConnection> stored;
    std::optional<NotionStoredConnection> expected;
    Swap outcome;
    std::optional<NotionStoredConnection> after;
  };
  // An expected value of none means that no item may exist, not that the check is skipped: the
  // third row has a1 stored, expects none, and must leave a1 in place.
  const std::vector<Case> cases = {
      {"none, none", std::nullopt, std::nullopt, Swap::swapped, connection("new")},
      {"none, a record", std::nullopt, a, Swap::changed, std::nullopt},
      {"a record, none", a, std::nullopt, Swap::changed, a},
      {"a record, equal", a, a, Swap::swapped, connection("new")},
      {"a record, another", a, b, Swap::changed, a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the row before left. In the first row there is nothing to delete, so deleting a
    // missing item has to count as success.
    ASSERT_TRUE(store.del(kWorkspace));
    if (c.stored) {
      ASSERT_TRUE(store.write(*c.stored));
    }
    EXPECT_EQ(store.write(connection("new"), c.expected).value(), c.outcome);
    EXPECT_EQ(store.read(kWorkspace).value(), c.after);
  }
  EXPECT_EQ(store.read(kOtherWorkspace).value(), std::nullopt);
}

TEST_P(KeychainFormsTest, ADuplicateAddOrAnItemGoneMidSwapIsAChange) {
  // Another writer adds the item between the swap's read and its add.
  api_.copyMatching = [this](const SecItemQuery& query, SecItemResult* result) {
    auto status = live_.copyMatching(query, result);
    // The caller still gets the old not-found status, so it goes on to add and meets the item put
    // there just now.
    if (status == platform::kSecItemNotFound) {
      EXPECT_EQ(secrets_->add(*query.service, *query.account, connection("theirs").toJSON()), 0);
    }
    return status;
  };
  EXPECT_EQ(makeStore().write(connection("ours"), std::nullopt).value(), Swap::changed);
  api_ = live_;
  EXPECT_EQ(makeStore().read(kWorkspace).value(), connection("theirs"));

  // Another writer removes it between the swap's read and its update.
  api_.copyMatching = [this](const SecItemQuery& query, SecItemResult* result) {
    auto status = live_.copyMatching(query, result);
    // The read has already filled result, so the record matches what the swap expects and the loss
    // shows up at the update.
    EXPECT_EQ(secrets_->remove(*query.service, *query.account), 0);
    return status;
  };
  EXPECT_EQ(makeStore().write(connection("ours"), connection("theirs")).value(), Swap::changed);
  api_ = live_;
  EXPECT_EQ(makeStore().read(kWorkspace).value(), std::nullopt);

  // An unconditional write over an add that raced stores ours.
  api_.update = [this, raced = false](const SecItemQuery& query,
                                      const SecItemQuery& attributes) mutable {
    // The first update reports nothing found and leaves a rival item behind, so an add after it
    // meets a duplicate; later updates go to the live store and can replace that item. The flag
    // lives in the lambda, which is why the lambda is mutable.
    if (!raced) {
      raced = true;
      EXPECT_EQ(secrets_->add(*query.service, *query.account, connection("theirs").toJSON()), 0);
      return platform::kSecItemNotFound;
    }
    return live_.update(query, attributes);
  };
  ASSERT_TRUE(makeStore().write(connection("ours")));
  api_ = live_;
  EXPECT_EQ(makeStore().read(kWorkspace).value(), connection("ours"));
}

// The desktop keyring locked under a sign-in's write: the user is asked to
// unlock it; left locked, the store says so in words of its own kind.
TEST(KeychainLockedKeyringTest, AWriteAsksForTheKeyringAndSaysWhenItStaysLocked) {
  KeyringSession session(KeyringSession::Service::keyring, KeyringSession::Prompter::scripted);
  ASSERT_TRUE(session.started());
  platform::FixedEnvironment env(session.variables());
  platform::SeededRandom random(37);
  std::ostringstream log;
  auto secrets = platform::SystemSecretStore::choose(
      env, platform::FileSystem::posix(), platform::Clock::real(), random,
      platform::SecretStore::standardPaths(env).value(), log);
  ASSERT_TRUE(secrets->usesKeyring()) << log.str();
  std::mutex writeLock;
  KeychainNotionTokenStore store(platform::SecItemAPI::over(*secrets),
                                 std::string(KeychainNotionTokenStore::service), writeLock);
  // Stored while the keyring is unlocked, so the later write has an item to update; the expected
  // message names the update step.
  ASSERT_TRUE(store.write(connection("before")));
  ASSERT_TRUE(session.lockDefaultCollection());

  // Set before the write, because the prompt appears, and is cancelled, while that call is
  // running.
  session.cancelNextPrompt();
  auto refused = store.write(connection("locked"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (NotionTokenStoreError{"keychain update failed: the desktop keyring is locked",
                                   NotionTokenStoreError::Kind::locked}));
  EXPECT_TRUE(session.promptShown());
  EXPECT_TRUE(session.defaultCollectionLocked());
}

INSTANTIATE_TEST_SUITE_P(Forms, KeychainFormsTest, ::testing::Values(Form::keyring, Form::file),
                         [](const auto& info) {
                           return info.param == Form::keyring ? "Keyring" : "File";
                         });

}  // namespace
}  // namespace klovi::app
