// The Keychain token store over the real secret store (files in a
// temporary folder), and over replacement tables that fail or answer
// otherwise on command; the in-memory double.
#include <gtest/gtest.h>

#include <atomic>

#include "klovi/app/notion/in_memory_notion_token_store.h"
#include "klovi/app/notion/keychain_notion_token_store.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/secret_store.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/temp_dir.h"
#include "notion_test_records.h"

namespace klovi::app {
namespace {

using platform::SecItemQuery;
using platform::SecItemResult;
using platform::SecStatus;
using testing::connection;
using testing::kOtherWorkspace;
using testing::kWorkspace;
using Swap = NotionTokenStoreSwap;

// Drives the Keychain store through a table of functions that each test can replace one by one,
// then does the same in small for the in-memory double. Calls go from a store to the functions in
// api_, and from there to secrets_ unless a test has put its own answer in between. A store keeps
// the functions that api_ held when it was made, so a test replaces them first and calls makeStore
// afterwards; a store made earlier goes on working over the live functions. Tests also read and
// change secrets_ directly, to play another process or to see what was really stored.
class KeychainNotionTokenStoreTest : public ::testing::Test {
 protected:
  KeychainNotionTokenStore makeStore() {
    return KeychainNotionTokenStore(api_, std::string(KeychainNotionTokenStore::service),
                                    writeLock_);
  }
  // Builds the attributes that name one item, without its data; a test that compares whole items
  // adds valueData itself.
  SecItemQuery item(std::string_view account = kWorkspace) {
    return {.itemClass = platform::SecItemClass::genericPassword,
            .service = std::string(KeychainNotionTokenStore::service),
            .account = std::string(account)};
  }
  // Puts raw bytes in the workspace's item, as another program might.
  void putItem(std::string data, std::string_view account = kWorkspace) {
    (void)secrets_.remove(KeychainNotionTokenStore::service, account);
    // The remove above clears what an earlier case left, because this add must answer 0 and the
    // same account is filled several times in one test. Its own result is ignored, since the first
    // time there is nothing to remove.
    ASSERT_EQ(secrets_.add(KeychainNotionTokenStore::service, account, data), 0);
  }

  // The order of these members matters. secrets_ is built from dir_, clock_ and random_, live_
  // from secrets_, and api_ from live_; destruction runs the other way, so the folder object
  // outlasts the secret store that keeps its files there.
  klovi::testing::TempDir dir_;
  platform::ManualClock clock_;
  platform::SeededRandom random_{11};
  platform::SecretStore secrets_{
      platform::FileSystem::posix(), clock_, random_,
      platform::SecretStore::pathsIn(dir_ / "config/klovi", dir_ / "data/klovi")};
  platform::SecItemAPI live_ = platform::SecItemAPI::over(secrets_);
  // A copy, so that replacing a function here leaves live_ as it was. A replacement can therefore
  // pass its call on to live_ without ending up in itself.
  platform::SecItemAPI api_ = live_;
  // Shared by the stores a test makes, as they would share it within one process. A mutex cannot
  // be copied, so the stores refer to this one.
  std::mutex writeLock_;
};

TEST_F(KeychainNotionTokenStoreTest, WritesReadsAndDeletesOneItemPerWorkspace) {
  auto store = makeStore();
  // A missing item is a successful read without a value, which callers can tell from a failed
  // read.
  EXPECT_EQ(store.read(kWorkspace).value(), std::nullopt);
  ASSERT_TRUE(store.write(connection("a1")));
  ASSERT_TRUE(store.write(connection("b1", "r", kOtherWorkspace)));
  ASSERT_TRUE(store.write(connection("a2")));
  // The id is given in capitals and still finds the item written under kWorkspace, with the later
  // of its two writes in it.
  EXPECT_EQ(store.read("0123456789ABCDEF0123456789ABCDEF").value(), connection("a2"));
  EXPECT_EQ(store.read(kOtherWorkspace).value(), connection("b1", "r", kOtherWorkspace));
  // Looks beneath the store with the service name spelled out. Changing that name or the form of
  // the JSON would leave items already stored out of reach, and this line would fail.
  EXPECT_EQ(secrets_.find("com.brenlow.klovi.notion", kWorkspace).value(),
            connection("a2").toJSON());

  ASSERT_TRUE(store.del(kWorkspace));
  // The second delete finds nothing and still succeeds, so a caller may repeat a delete.
  ASSERT_TRUE(store.del(kWorkspace));
  EXPECT_EQ(store.read(kWorkspace).value(), std::nullopt);
  EXPECT_EQ(store.read(kOtherWorkspace).value(), connection("b1", "r", kOtherWorkspace));
}

TEST_F(KeychainNotionTokenStoreTest, RefusesIdsThatAreNotNotionIdsWithoutTouchingTheKeychain) {
  int calls = 0;
  // The comma expression counts the call and then answers 0, which means success. A call that
  // slipped past the id check would thus show in the count.
  api_.copyMatching = [&](const SecItemQuery&, SecItemResult*) { return ++calls, 0; };
  api_.del = [&](const SecItemQuery&) { return ++calls, 0; };
  auto store = makeStore();
  EXPECT_EQ(store.read("abc").error().detail, "not a Notion workspace id");
  EXPECT_EQ(store.del("abc").error().detail, "not a Notion workspace id");
  EXPECT_EQ(calls, 0);
}

TEST_F(KeychainNotionTokenStoreTest, ItemsThatAreNotThisWorkspacesConnectionAreErrors) {
  auto store = makeStore();
  struct Case {
    std::string name;
    std::string data;
    std::string detail;
  };
  std::string json = connection().toJSON();
  std::string padded = json;
  // Fills the record up to exactly 8192 bytes with spaces after the opening brace, where JSON
  // permits them, so it still parses to the same connection. A record of 200 bytes would get 7992
  // spaces. The record must be no longer than 8192 bytes, or the unsigned subtraction would wrap.
  padded.insert(1, std::string(8192 - json.size(), ' '));
  // The first case is one byte over the cap and still valid JSON, so nothing but its size can
  // refuse it. The last one parses well and fails on the workspace named inside it.
  const std::vector<Case> cases = {
      {"8193 bytes", padded + " ", "keychain item exceeds the cap"},
      {"not JSON", "garbage", "keychain item is not a connection"},
      {"another version", R"({"v":2})", "keychain item is not a connection"},
      {"another workspace", connection("a", "r", kOtherWorkspace).toJSON(),
       "keychain item names another workspace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putItem(c.data);
    EXPECT_EQ(store.read(kWorkspace).error().detail, c.detail);
  }
  // Exactly 8192 bytes is still accepted, which fixes the cap as inclusive.
  putItem(padded);
  EXPECT_EQ(store.read(kWorkspace).value(), connection());
}

// A keyring the user left locked is an error of its own kind, whose words
// say so; no text carries the secret store's status number.
TEST_F(KeychainNotionTokenStoreTest, ALockedKeyringIsAnErrorOfItsOwnKind) {
  // The replacements below hold this variable by reference, so assigning to it later changes the
  // answer of every store made from them.
  SecStatus answer = platform::kSecInteractionNotAllowed;
  api_.copyMatching = [&](const SecItemQuery&, SecItemResult*) { return answer; };
  // Answering that there is no such item sends a plain write on to its add, which is where it then
  // meets the locked keyring.
  api_.update = [&](const SecItemQuery&, const SecItemQuery&) {
    return platform::kSecItemNotFound;
  };
  api_.add = [&](const SecItemQuery&, SecItemResult*) { return answer; };
  api_.del = [&](const SecItemQuery&) { return answer; };
  auto store = makeStore();
  using Kind = NotionTokenStoreError::Kind;
  // The errors are collected while answer still says locked. A plain write starts with an update
  // and reports the add, whereas a write with an expected value reads first and so reports the
  // read.
  const std::vector<std::pair<NotionTokenStoreError, std::string>> cases = {
      {store.read(kWorkspace).error(), "keychain read failed: the desktop keyring is locked"},
      {store.write(connection()).error(), "keychain add failed: the desktop keyring is locked"},
      {store.write(connection(), std::nullopt).error(),
       "keychain read failed: the desktop keyring is locked"},
      {store.del(kWorkspace).error(), "keychain delete failed: the desktop keyring is locked"},
  };
  for (const auto& [error, detail] : cases) {
    EXPECT_EQ(error.kind, Kind::locked) << detail;
    EXPECT_EQ(error.detail, detail);
    EXPECT_EQ(error.detail.find("OSStatus"), std::string::npos);
    EXPECT_EQ(error.detail.find("25308"), std::string::npos);
  }
  answer = platform::kSecIO;
  EXPECT_EQ(makeStore().read(kWorkspace).error().kind, Kind::failed);
  // The id is checked before the keychain is asked, so the kind is invalid although the table
  // would now answer with an I/O failure.
  EXPECT_EQ(makeStore().read("abc").error().kind, Kind::invalid);
}

TEST_F(KeychainNotionTokenStoreTest, KeychainFailuresAreReportedWithTheirStatus) {
  // Made before the functions are replaced, so it keeps the live ones and can show later that the
  // item is unharmed.
  auto store = makeStore();
  ASSERT_TRUE(store.write(connection()));
  SecStatus failing = platform::kSecIO;
  api_.copyMatching = [&](const SecItemQuery&, SecItemResult*) { return failing; };
  api_.update = [&](const SecItemQuery&, const SecItemQuery&) { return failing; };
  api_.del = [&](const SecItemQuery&) { return failing; };
  auto broken = makeStore();
  EXPECT_EQ(broken.read(kWorkspace).error().detail,
            "keychain read failed: the secret store could not be reached, read or written");
  // An update that fails for a reason other than a missing item ends the write. The add is still
  // live here, and the error names the update, not the add.
  EXPECT_EQ(broken.write(connection("x")).error().detail,
            "keychain update failed: the secret store could not be reached, read or written");
  EXPECT_EQ(broken.del(kWorkspace).error().detail,
            "keychain delete failed: the secret store could not be reached, read or written");
  EXPECT_EQ(broken.write(connection("x"), connection()).error().detail,
            "keychain read failed: the secret store could not be reached, read or written");
  EXPECT_EQ(store.read(kWorkspace).value(), connection());

  // The live store's own refusals come through the same way: here, a key
  // that is not the one the items were sealed with.
  ASSERT_TRUE(platform::writeFileAtomically(platform::FileSystem::posix(), secrets_.paths().keyFile,
                                            std::string(32, 'k')));
  // The same store object read this item a moment ago. Replacing the key file is enough to make it
  // fail, so the former key is not simply kept in use.
  EXPECT_EQ(store.read(kWorkspace).error().detail,
            "keychain read failed: the stored secrets cannot be opened with the key at hand");
  EXPECT_EQ(store.write(connection("x")).error().detail,
            "keychain update failed: the stored secrets cannot be opened with the key at hand");
}

TEST_F(KeychainNotionTokenStoreTest, AResultThatIsNotDataIsAnError) {
  // Success alone is not enough: the result must also hold data. Here it holds a set of
  // attributes, and in the second replacement it is left as it was passed in.
  api_.copyMatching = [](const SecItemQuery&, SecItemResult* result) {
    *result = SecItemQuery{};
    return platform::kSecSuccess;
  };
  EXPECT_EQ(makeStore().read(kWorkspace).error().detail, "keychain item is not data");
  api_.copyMatching = [](const SecItemQuery&, SecItemResult*) { return platform::kSecSuccess; };
  EXPECT_EQ(makeStore().read(kWorkspace).error().detail, "keychain item is not data");
}

TEST_F(KeychainNotionTokenStoreTest, AnOversizedRecordIsRefusedBeforeTheKeychain) {
  int calls = 0;
  api_.copyMatching = [&](const SecItemQuery&, SecItemResult*) { return ++calls, 0; };
  api_.update = [&](const SecItemQuery&, const SecItemQuery&) { return ++calls, 0; };
  // The token and the name alone come to 1024 + 8000 = 9024 bytes, over the cap of 8192 before any
  // JSON around them is counted.
  auto big = connection(std::string(1024, 'a'));
  big.workspaceName = std::string(8000, 'n');
  auto store = makeStore();
  EXPECT_EQ(store.write(big).error().detail, "the connection exceeds the cap");
  // A write with an expected value would begin with a read, so the count also proves that the size
  // is checked before that read.
  EXPECT_EQ(store.write(big, std::nullopt).error().detail, "the connection exceeds the cap");
  EXPECT_EQ(calls, 0);
}

TEST_F(KeychainNotionTokenStoreTest, WriteOfAMissingItemAddsItAndSurvivesALostAddRace) {
  auto store = makeStore();
  // Another process adds the item between our update and our add.
  std::atomic<int> updates = 0;
  api_.update = [&](const SecItemQuery& query, const SecItemQuery& attributes) {
    // The first update stores the other writer's item and yet answers that there was none, as if
    // it had looked just before. The live add then meets a duplicate, and the second update,
    // passed on to live_, replaces the item.
    if (++updates == 1) {
      (void)secrets_.add(KeychainNotionTokenStore::service, kWorkspace, "other");
      return platform::kSecItemNotFound;
    }
    return live_.update(query, attributes);
  };
  ASSERT_TRUE(makeStore().write(connection()));
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(store.read(kWorkspace).value(), connection());

  // Update and add now contradict each other for good. The write gives up after one retry of the
  // update and reports that retry's status, so it cannot loop.
  api_.update = [&](const SecItemQuery&, const SecItemQuery&) {
    return platform::kSecItemNotFound;
  };
  api_.add = [&](const SecItemQuery&, SecItemResult*) { return platform::kSecDuplicateItem; };
  EXPECT_EQ(makeStore().write(connection()).error().detail,
            "keychain add raced another writer and the update retry failed: no such item");
  api_.add = [&](const SecItemQuery&, SecItemResult*) { return platform::kSecParam; };
  EXPECT_EQ(makeStore().write(connection()).error().detail,
            "keychain add failed: a request the secret store does not take");
}

TEST_F(KeychainNotionTokenStoreTest, CompareAndSwapFollowsTheTable) {
  auto store = makeStore();
  auto first = connection("a1");
  auto second = connection("a2");
  // An expected value with nothing stored is a mismatch, not a reason to add; the next line shows
  // that nothing was written.
  EXPECT_EQ(store.write(first, first).value(), Swap::changed);  // none stored
  EXPECT_EQ(store.read(kWorkspace).value(), std::nullopt);
  // Expecting nullopt means that no item may exist yet. That holds once, and the same expectation
  // on the next line fails because first is now there.
  EXPECT_EQ(store.write(first, std::nullopt).value(), Swap::swapped);
  EXPECT_EQ(store.write(second, std::nullopt).value(), Swap::changed);
  // The marked copy does not count as equal to the stored record, so the swap is refused and first
  // stays in place.
  EXPECT_EQ(store.write(second, testing::markedCopy(first)).value(), Swap::changed);
  EXPECT_EQ(store.read(kWorkspace).value(), first);
  EXPECT_EQ(store.write(second, first).value(), Swap::swapped);
  EXPECT_EQ(store.read(kWorkspace).value(), second);
  // The expected and the new record name different workspaces. That is an error in the call, so it
  // is not answered as changed.
  EXPECT_EQ(store.write(first, connection("a1", "r", kOtherWorkspace)).error().detail,
            "a swap across workspaces");
}

TEST_F(KeychainNotionTokenStoreTest, CompareAndSwapAbsorbsAnotherProcessInBetween) {
  auto first = connection("a1");
  // The item appears between our read and our add.
  api_.add = [&](const SecItemQuery& attributes, SecItemResult* result) {
    (void)secrets_.add(KeychainNotionTokenStore::service, kWorkspace, "theirs");
    return live_.add(attributes, result);
  };
  // A plain write would answer the duplicate by updating the item. A swap must not, since it
  // expected no item, so it reports changed and the other writer's data stays.
  EXPECT_EQ(makeStore().write(first, std::nullopt).value(), Swap::changed);
  EXPECT_EQ(secrets_.find(KeychainNotionTokenStore::service, kWorkspace).value(), "theirs");

  // The item vanishes between our read and our update.
  api_ = live_;
  (void)secrets_.remove(KeychainNotionTokenStore::service, kWorkspace);
  ASSERT_TRUE(makeStore().write(first));
  // Removes the item after the swap has read and matched it. The live update then finds nothing,
  // and the swap reports changed without adding the item anew.
  api_.update = [&](const SecItemQuery& query, const SecItemQuery& attributes) {
    (void)secrets_.remove(KeychainNotionTokenStore::service, kWorkspace);
    return live_.update(query, attributes);
  };
  EXPECT_EQ(makeStore().write(connection("a2"), first).value(), Swap::changed);
  api_.update = [&](const SecItemQuery&, const SecItemQuery&) { return platform::kSecIO; };
  // The item is gone and the update in api_ now fails, so a store over live_ puts first back.
  // Without it the swap would stop at its read with changed and not reach the failing update.
  ASSERT_TRUE(KeychainNotionTokenStore(live_, "com.brenlow.klovi.notion", writeLock_).write(first));
  EXPECT_EQ(makeStore().write(connection("a2"), first).error().detail,
            "keychain update failed: the secret store could not be reached, read or written");
}

TEST_F(KeychainNotionTokenStoreTest, ItemsCarryOnlyClassServiceAccountAndData) {
  std::vector<SecItemQuery> added;
  api_.add = [&](const SecItemQuery& attributes, SecItemResult* result) {
    added.push_back(attributes);
    return live_.add(attributes, result);
  };
  ASSERT_TRUE(makeStore().write(connection()));
  ASSERT_EQ(added.size(), 1u);
  // The whole item is compared, so an attribute added to what the store sends would fail here, as
  // would a missing one.
  SecItemQuery expected = item();
  expected.valueData = connection().toJSON();
  EXPECT_EQ(added[0], expected);
}

TEST(InMemoryNotionTokenStoreTest, FailsOnCommandAndStillRefusesCrossWorkspaceSwaps) {
  // Both records belong to the same workspace, and the later one takes the place of the earlier.
  InMemoryNotionTokenStore store({connection("old"), connection("a1")});
  EXPECT_EQ(store.read(kWorkspace).value(), connection("a1"));
  EXPECT_EQ(store.read("abc").error().detail, "not a Notion workspace id");
  store.setFailure(NotionTokenStoreError{"boom"});
  EXPECT_EQ(store.read(kWorkspace).error().detail, "boom");
  EXPECT_EQ(store.write(connection("a2")).error().detail, "boom");
  EXPECT_EQ(store.write(connection("a2"), connection("a1")).error().detail, "boom");
  // The workspaces are compared before the set failure is answered, so a wrong call is not hidden
  // behind boom.
  EXPECT_EQ(store.write(connection("a2"), connection("a1", "r", kOtherWorkspace)).error().detail,
            "a swap across workspaces");
  EXPECT_EQ(store.del(kWorkspace).error().detail, "boom");
  // The subscript reads the record past the set failure and shows that the refused writes and the
  // refused delete changed nothing.
  EXPECT_EQ(store["0123456789abcdef0123456789abcdef"], connection("a1"));
  store.setFailure(std::nullopt);
  EXPECT_EQ(store.write(connection("a2"), connection("a1")).value(), Swap::swapped);
  EXPECT_EQ(store.write(connection("a3"), connection("a1")).value(), Swap::changed);
  EXPECT_TRUE(store.del(kWorkspace));
  EXPECT_EQ(store[kWorkspace], std::nullopt);
}

}  // namespace
}  // namespace klovi::app
