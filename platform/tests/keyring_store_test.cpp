// The process's secret store over a real session: a private bus with GNOME
// Keyring's Secret Service on it (or without it), in a temporary home. One
// case table runs over both forms; the keyring's own rules (no secret in a
// file, items moved out of the sealed file once, duplicates of another
// process, a locked collection) follow.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/sec_item_api.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/system_secret_store.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/keyring_session.h"
#include "klovi/testing/run_process.h"

namespace klovi::platform {
namespace {

using klovi::testing::ChildProcess;
using klovi::testing::KeyringSession;

// With SECRET_SCHEMA_NONE libsecret also stores the schema name on the item, so an item made with
// this schema matches searches that name it as well as service and account. The entry with the
// null name ends the attribute list; the zero and nulls after it fill reserved fields.
const SecretSchema kSchema = {"org.klovi.Secret",
                              SECRET_SCHEMA_NONE,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// The initializer of a namespace constant does the registering, so the role is known before main
// runs. The value itself is never read, hence maybe_unused.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    // What another process may leave: one more item of the name
    // (args[0], args[1]) with data args[2], made beside any there.
    {"keyring-add-beside",
     [](const std::vector<std::string>& args) {
       // The three libsecret calls can share one error because the first failure returns at once.
       // The exit code tells the waiting test which step failed: 5 for the service, 6 for the
       // collection, 7 for the item.
       GError* error = nullptr;
       SecretService* service =
           secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
       if (!service) return 5;
       SecretCollection* collection = secret_collection_for_alias_sync(
           service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
       if (!collection) return 6;
       // Created without destroy functions, the table only borrows its keys and values. The
       // strings in args outlive the synchronous create call below, so nothing needs copying; the
       // casts are there because GHashTable takes non-const pointers.
       GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
       g_hash_table_insert(attributes, const_cast<char*>("service"),
                           const_cast<char*>(args.at(0).c_str()));
       g_hash_table_insert(attributes, const_cast<char*>("account"),
                           const_cast<char*>(args.at(1).c_str()));
       // A length of -1 makes libsecret measure the text up to its terminating nul.
       SecretValue* value = secret_value_new(args.at(2).c_str(), -1, "text/plain");
       // Without SECRET_ITEM_CREATE_REPLACE the service adds a second item even when one with
       // equal attributes exists. With that flag the older item would be overwritten and the test
       // of two items would have nothing to tell apart.
       SecretItem* item = secret_item_create_sync(collection, &kSchema, attributes, "beside", value,
                                                  SECRET_ITEM_CREATE_NONE, nullptr, &error);
       return item ? 0 : 7;
     }},
});

// Args: service, account. Another program of the session reading an item
// through the store it would choose; prints the data.
int keyringFind(const std::vector<std::string>& args) {
  // The store is built from the process's own environment, so the child reaches the test's session
  // only through the variables it was started with.
  SeededRandom random(5);
  // The store's log goes into a string that is dropped, which keeps stdout to the data alone for
  // the parent to read.
  std::ostringstream log;
  auto chosen =
      SystemSecretStore::choose(Environment::process(), FileSystem::posix(), Clock::real(), random,
                                SecretStore::standardPaths(Environment::process()).value(), log);
  auto found = chosen->find(args.at(0), args.at(1));
  // A missing item and a locked collection both end as exit code 1; the status is not passed on.
  if (!found) return 1;
  // The newline completes the line the parent waits for in readLine, and endl flushes it: data
  // "kept" arrives there as "kept\n".
  std::cout << *found << std::endl;
  return 0;
}

[[maybe_unused]] const bool kFindRole =
    klovi::testing::addChildRoles({{"keyring-find", keyringFind}});

// The status a find answered: kSecSuccess with data.
SecStatus statusOf(const std::expected<std::string, SecStatus>& found) {
  // Folds both outcomes of a find into one status, so that finds can be compared in the same way
  // as add, update and remove.
  return found ? kSecSuccess : found.error();
}

enum class Form { keyring, file };

// GoogleTest appends this to the test name, so it must be unique for each parameter and hold only
// letters, digits or underscores.
std::string formName(const ::testing::TestParamInfo<Form>& info) {
  return info.param == Form::keyring ? "Keyring" : "File";
}

// A session and the store a process of it would choose.
class SessionStore {
 public:
  // A constructor cannot use ASSERT_TRUE, so a session that failed to start is only visible
  // through started(). Callers check it before using anything else.
  explicit SessionStore(KeyringSession::Service service)
      : session_(service), env_(session_.variables()) {}

  bool started() const { return session_.started(); }
  KeyringSession& session() { return session_; }
  Environment& env() { return env_; }
  SecretStorePaths paths() { return SecretStore::standardPaths(env_).value(); }
  // A new choice, as a new process of the session makes it.
  std::unique_ptr<SystemSecretStore> choose() {
    // Emptied first so that log() shows only what was written since the latest choice. The store
    // writes its line at its first use, after choose() has returned, so this object has to outlive
    // every store it hands out.
    log_.str("");
    return SystemSecretStore::choose(env_, FileSystem::posix(), Clock::real(), random_, paths(),
                                     log_);
  }
  std::string log() const { return log_.str(); }
  SecretStore fileStore() {
    // Opens the sealed file directly, over the same paths choose() gets, which lets a test put
    // items there before any choice is made.
    return SecretStore(FileSystem::posix(), Clock::real(), random_, paths());
  }
  // What secret-tool finds under the name, or "" when nothing.
  std::string lookup(const std::string& service, const std::string& account) {
    return session_.secretTool({"lookup", "service", service, "account", account}).out;
  }
  // The files under the whole temporary tree holding `bytes`.
  std::string filesHolding(const std::string& bytes) {
    // -F takes the bytes literally, -l prints just the file names and -- keeps bytes that begin
    // with a dash from being read as an option. An empty result means no match was listed.
    return klovi::testing::runProcess({"grep", "-rlF", "--", bytes, session_.root()}, "", {}).out;
  }

 private:
  // Declared before env_, which is initialized from session_.variables(); swapping the two would
  // read a session not yet constructed.
  KeyringSession session_;
  FixedEnvironment env_;
  SeededRandom random_{20261227};
  std::ostringstream log_;
};

// The base query for one item of the service "svc". withData() and reading() take such a query by
// value and return the changed copy, so calls nest, as in reading(name("a")).
SecItemQuery name(const std::string& account) {
  return {.itemClass = SecItemClass::genericPassword, .service = "svc", .account = account};
}
SecItemQuery withData(SecItemQuery query, std::string data) {
  query.valueData = std::move(data);
  return query;
}
SecItemQuery reading(SecItemQuery query) {
  // Asking for the data of a single match is what makes the result a plain string, which read()
  // relies on in its std::get<std::string>.
  query.returnData = true;
  query.matchLimit = SecMatchLimit::one;
  return query;
}

class SystemSecretStoreFormTest : public ::testing::TestWithParam<Form> {
 protected:
  // The order matters: usesKeyring() forces the choice, so the log already holds its reason if the
  // assertion fails, and api_ can only be built once chosen_ exists. A failed ASSERT here keeps
  // the test body from running.
  void SetUp() override {
    ASSERT_TRUE(store_.started());
    chosen_ = store_.choose();
    ASSERT_EQ(chosen_->usesKeyring(), GetParam() == Form::keyring) << store_.log();
    api_ = SecItemAPI::over(*chosen_);
  }

  // The data stored under `account`, or the status that came instead.
  std::string read(const std::string& account) {
    SecItemResult result;
    SecStatus status = api_.copyMatching(reading(name(account)), &result);
    // A failure comes back as text too, so a step can state its expectation as one string, either
    // the data or "status " with the number.
    if (status != kSecSuccess) return "status " + std::to_string(status);
    return std::get<std::string>(result);
  }

  // Members are destroyed in reverse order, so api_ and chosen_ go before the session and the log
  // they work on.
  SessionStore store_{GetParam() == Form::keyring ? KeyringSession::Service::keyring
                                                  : KeyringSession::Service::none};
  std::unique_ptr<SystemSecretStore> chosen_;
  SecItemAPI api_;
};

// The steps run in order on one store and each builds on what the earlier ones left: "duplicate
// add" needs the item of "add", and "update of the item gone" needs the delete. Moving or removing
// a step changes what the later ones should expect.
TEST_P(SystemSecretStoreFormTest, ItemsFollowTheKeychainRules) {
  // Far longer than the other values, so the "update" step replaces the 5 bytes of "first" with
  // 8192 and the read must return them all.
  const std::string full(8192, 'x');
  struct Step {
    const char* what;
    std::function<SecStatus()> call;
    SecStatus status;
    const char* account;  // read afterwards
    std::string holds;
  };
  const std::string notFound = "status " + std::to_string(kSecItemNotFound);
  // Every step names an account to read back, which catches a call that returns the right status
  // but changes the wrong thing. "another account" adds b yet reads a, to show that a was left
  // alone; b itself is read by "the other account kept", whose call does nothing. The last step
  // shows that a search carrying data is refused with kSecParam.
  std::vector<Step> steps = {
      {"read of nothing", [&] { return api_.copyMatching(reading(name("a")), nullptr); },
       kSecItemNotFound, "a", notFound},
      {"update of nothing", [&] { return api_.update(name("a"), {.valueData = "v"}); },
       kSecItemNotFound, "a", notFound},
      {"delete of nothing", [&] { return api_.del(name("a")); }, kSecItemNotFound, "a", notFound},
      {"add", [&] { return api_.add(withData(name("a"), "first"), nullptr); }, kSecSuccess, "a",
       "first"},
      {"duplicate add", [&] { return api_.add(withData(name("a"), "second"), nullptr); },
       kSecDuplicateItem, "a", "first"},
      {"another account", [&] { return api_.add(withData(name("b"), "other"), nullptr); },
       kSecSuccess, "a", "first"},
      {"update", [&] { return api_.update(name("a"), {.valueData = full}); }, kSecSuccess, "a",
       full},
      {"the other account kept", [&] { return kSecSuccess; }, kSecSuccess, "b", "other"},
      {"delete", [&] { return api_.del(name("a")); }, kSecSuccess, "a", notFound},
      {"update of the item gone", [&] { return api_.update(name("a"), {.valueData = "late"}); },
       kSecItemNotFound, "a", notFound},
      {"a query with data", [&] { return api_.copyMatching(withData(name("b"), "x"), nullptr); },
       kSecParam, "b", "other"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(step.call(), step.status) << step.what;
    // Read through the same API after the call, also when the call was expected to fail: after
    // "duplicate add" the item must still hold "first", not "second".
    EXPECT_EQ(read(step.account), step.holds) << step.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, SystemSecretStoreFormTest,
                         ::testing::Values(Form::keyring, Form::file), formName);

TEST(SystemSecretStoreChoice, ABusWithoutTheServiceGivesTheFile) {
  SessionStore store(KeyringSession::Service::none);
  ASSERT_TRUE(store.started());
  auto chosen = store.choose();
  // This call has to come before the log is checked, because the choice and its log line wait for
  // the first use.
  EXPECT_FALSE(chosen->usesKeyring());
  EXPECT_EQ(store.log(), "secrets: kept in the sealed file " + store.paths().file +
                             " (no Secret Service on the session bus)\n");
  ASSERT_EQ(chosen->add("svc", "a", "token-in-the-file"), kSecSuccess);
  // The file exists only now that an item was added, at the very path the log line named.
  EXPECT_TRUE(FileSystem::posix().lstat(store.paths().file).has_value());
  EXPECT_EQ(chosen->find("svc", "a").value_or("?"), "token-in-the-file");
}

TEST(SystemSecretStoreChoice, NoSessionBusGivesTheFile) {
  klovi::testing::TempDir home;
  // HOME is the only variable given, so no bus address can be found. The log's reason therefore
  // differs from that of a bus which lacks the service.
  FixedEnvironment env({{"HOME", home.path()}});
  SeededRandom random(7);
  std::ostringstream log;
  auto paths = SecretStore::standardPaths(env).value();
  auto chosen =
      SystemSecretStore::choose(env, FileSystem::posix(), Clock::real(), random, paths, log);
  // The choice waits for the store's first use.
  EXPECT_EQ(log.str(), "");
  EXPECT_FALSE(chosen->usesKeyring());
  EXPECT_EQ(log.str(), "secrets: kept in the sealed file " + paths.file + " (no session bus)\n");
  // Asked a second time, the store gives the same answer and the log does not grow: the choice is
  // made once per store.
  EXPECT_FALSE(chosen->usesKeyring());
  EXPECT_EQ(log.str(), "secrets: kept in the sealed file " + paths.file + " (no session bus)\n");
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.started()); }
  SessionStore store_{KeyringSession::Service::keyring};
};

TEST_F(KeyringTest, NoTokenReachesAFileUnderTheHome) {
  auto chosen = store_.choose();
  EXPECT_EQ(store_.log(), "");
  // The first call on an item makes the choice.
  ASSERT_EQ(chosen->add("svc", "a", "secret_tokenAAAA1111"), kSecSuccess);
  EXPECT_EQ(store_.log(), "secrets: kept in the keyring (Secret Service, default collection)\n");
  ASSERT_TRUE(chosen->usesKeyring());
  // A second value is written so that both ways of storing data, add and update, are covered by
  // the search for leaked bytes below.
  ASSERT_EQ(chosen->update("svc", "a", "secret_tokenBBBB2222"), kSecSuccess);
  EXPECT_EQ(store_.lookup("svc", "a"), "secret_tokenBBBB2222");
  // The prefix is common to both tokens, so one search covers the added and the updated value.
  EXPECT_EQ(store_.filesHolding("secret_token"), "");
  EXPECT_FALSE(FileSystem::posix().lstat(store_.paths().file).has_value());
}

TEST_F(KeyringTest, FileItemsMoveToTheKeyringOnceAndTheFileGoes) {
  // Both items go into the sealed file before any store is chosen, as a process without a keyring
  // would have left them.
  SecretStore file = store_.fileStore();
  ASSERT_EQ(file.add("svc", "a", "moved-token-a"), kSecSuccess);
  ASSERT_EQ(file.add("svc", "b", "moved-token-b"), kSecSuccess);
  // The keyring already holds b, written by a process that chose it: that
  // one stays.
  ChildProcess beside = ChildProcess::inRole(
      "keyring-add-beside", {"svc", "b", "keyring-token-b"},
      {.env = store_.session().environment(), .in = klovi::testing::Stdio::discard()});
  // The child must have finished before the choice below, since the move happens when the store is
  // first used and has to meet the keyring's own b.
  ASSERT_EQ(beside.wait(), 0);

  auto chosen = store_.choose();
  ASSERT_TRUE(chosen->usesKeyring());
  // Only a is moved. For b the keyring's value wins over the file's "moved-token-b", which is
  // dropped along with the file.
  EXPECT_EQ(chosen->find("svc", "a").value_or("?"), "moved-token-a");
  EXPECT_EQ(chosen->find("svc", "b").value_or("?"), "keyring-token-b");
  EXPECT_EQ(store_.lookup("svc", "a"), "moved-token-a");
  // The key file has to go as well as the sealed file; once the items are moved neither is needed.
  for (const auto& path : {store_.paths().file, store_.paths().keyFile}) {
    EXPECT_FALSE(FileSystem::posix().lstat(path).has_value()) << path;
  }
  EXPECT_EQ(store_.filesHolding("moved-token"), "");

  // A later process finds nothing to move and writes no file.
  auto later = store_.choose();
  // Removing a moved item shows the move is not repeated: if the file were still read, a would
  // come back and the find would succeed.
  ASSERT_EQ(later->remove("svc", "a"), kSecSuccess);
  EXPECT_EQ(statusOf(later->find("svc", "a")), kSecItemNotFound);
  EXPECT_FALSE(FileSystem::posix().lstat(store_.paths().file).has_value());
}

TEST_F(KeyringTest, AFileThatCannotBeOpenedStaysAndTheKeyringServes) {
  FileSystem& fs = FileSystem::posix();
  // The folder must exist before the file can be written, since no store has run yet to create it.
  ASSERT_TRUE(fs.createDirectories(store_.paths().folder, 0700));
  ASSERT_TRUE(writeFileAtomically(fs, store_.paths().file, "damaged\n", {.mode = 0600}));
  auto chosen = store_.choose();
  ASSERT_EQ(chosen->add("svc", "a", "served"), kSecSuccess);
  EXPECT_EQ(chosen->find("svc", "a").value_or("?"), "served");
  // The content is compared byte for byte: a file that cannot be read as a store is neither
  // deleted nor rewritten, while the add and find above are served by the keyring.
  EXPECT_EQ(readFile(fs, store_.paths().file).value_or("?"), "damaged\n");
}

TEST_F(KeyringTest, TheNewestOfTwoItemsIsReadAndTheNextWriteRemovesTheOther) {
  auto chosen = store_.choose();
  ASSERT_EQ(chosen->add("svc", "a", "older"), kSecSuccess);
  ChildProcess beside = ChildProcess::inRole(
      "keyring-add-beside", {"svc", "a", "newer"},
      {.env = store_.session().environment(), .in = klovi::testing::Stdio::discard()});
  // Waiting for the child fixes the order of creation, so "newer" really is the later of the two
  // items.
  ASSERT_EQ(beside.wait(), 0);
  // Checks the starting point: the older item is still there beside the new one. Had it been
  // replaced, the checks below would pass without showing anything.
  ASSERT_EQ(store_.session()
                    .secretTool({"search", "--all", "service", "svc", "account", "a"})
                    .out.find("secret = older") != std::string::npos,
            true);

  EXPECT_EQ(chosen->find("svc", "a").value_or("?"), "newer");
  // Two items under the name still count as a duplicate for add, which changes nothing. It is the
  // update that leaves a single item holding "written".
  EXPECT_EQ(chosen->add("svc", "a", "third"), kSecDuplicateItem);
  ASSERT_EQ(chosen->update("svc", "a", "written"), kSecSuccess);
  std::string all =
      store_.session().secretTool({"search", "--all", "service", "svc", "account", "a"}).out;
  EXPECT_EQ(all.find("secret = older"), std::string::npos) << all;
  EXPECT_EQ(all.find("secret = newer"), std::string::npos) << all;
  EXPECT_NE(all.find("secret = written"), std::string::npos) << all;
}

// No prompter serves this session: the keyring dismisses every unlock
// prompt at once, as when the user cancels it.
TEST_F(KeyringTest, ALockedCollectionNobodyUnlocksStaysAFailure) {
  auto chosen = store_.choose();
  ASSERT_EQ(chosen->add("svc", "a", "kept"), kSecSuccess);
  ASSERT_TRUE(store_.session().lockDefaultCollection());
  EXPECT_EQ(statusOf(chosen->find("svc", "a")), kSecInteractionNotAllowed);
  // An item that does not exist gives the same status as one that does. While the collection is
  // locked the store reports the lock and does not claim that the item is missing.
  EXPECT_EQ(statusOf(chosen->find("svc", "none")), kSecInteractionNotAllowed);
  EXPECT_EQ(chosen->add("svc", "b", "new"), kSecInteractionNotAllowed);
  EXPECT_EQ(chosen->update("svc", "a", "new"), kSecInteractionNotAllowed);
  EXPECT_EQ(chosen->remove("svc", "a"), kSecInteractionNotAllowed);
  // None of the five refused calls may have opened the collection as a side effect.
  EXPECT_TRUE(store_.session().defaultCollectionLocked());
}

// The keyring's prompts answered by GCR's mock prompter, as the user would
// answer the desktop's.
class PromptedKeyringTest : public ::testing::Test {
 protected:
  // The item is added while the collection is open and the lock comes last, so each test starts
  // with a locked collection in which a holds "kept".
  void SetUp() override {
    ASSERT_TRUE(session_.started());
    chosen_ = SystemSecretStore::choose(env_, FileSystem::posix(), Clock::real(), random_,
                                        SecretStore::standardPaths(env_).value(), log_);
    ASSERT_TRUE(chosen_->usesKeyring()) << log_.str();
    ASSERT_EQ(chosen_->add("svc", "a", "kept"), kSecSuccess);
    ASSERT_TRUE(session_.lockDefaultCollection());
  }

  // env_ is built from session_, so session_ comes first; chosen_ comes last and is therefore
  // destroyed before the log, random source and environment given to it.
  KeyringSession session_{KeyringSession::Service::keyring, KeyringSession::Prompter::scripted};
  FixedEnvironment env_{session_.variables()};
  SeededRandom random_{20261230};
  std::ostringstream log_;
  std::unique_ptr<SystemSecretStore> chosen_;
};

TEST_F(PromptedKeyringTest, EachCallOnALockedCollectionAsksTheUserToUnlockItAndGoesOn) {
  struct Case {
    const char* what;
    std::function<SecStatus(SystemSecretStore&)> call;
    SecStatus status;
  };
  // The cases share one keyring and run in order: "remove" takes away the b that "add" made, and
  // the value set by "update" is read after the loop.
  const std::vector<Case> cases = {
      {"find", [](SystemSecretStore& s) { return statusOf(s.find("svc", "a")); }, kSecSuccess},
      {"find of nothing", [](SystemSecretStore& s) { return statusOf(s.find("svc", "none")); },
       kSecItemNotFound},
      {"add", [](SystemSecretStore& s) { return s.add("svc", "b", "new"); }, kSecSuccess},
      {"update", [](SystemSecretStore& s) { return s.update("svc", "a", "changed"); }, kSecSuccess},
      {"remove", [](SystemSecretStore& s) { return s.remove("svc", "b"); }, kSecSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each successful case leaves the collection open, so it is locked again here; otherwise the
    // next call would go through without a prompt.
    ASSERT_TRUE(session_.lockDefaultCollection());
    // The answer is set up before the call, because the call does not return until its prompt has
    // been dealt with.
    session_.answerNextPrompt(KeyringSession::kPassword);
    EXPECT_EQ(c.call(*chosen_), c.status);
    EXPECT_TRUE(session_.promptShown());
    EXPECT_FALSE(session_.defaultCollectionLocked());
  }
  EXPECT_EQ(chosen_->find("svc", "a").value_or("?"), "changed");
}

TEST_F(PromptedKeyringTest, APromptTheUserCancelsIsNotShownAgainUntilTheKeyringWasOpen) {
  session_.cancelNextPrompt();
  EXPECT_EQ(chosen_->add("svc", "b", "new"), kSecInteractionNotAllowed);
  EXPECT_TRUE(session_.promptShown());
  EXPECT_TRUE(session_.defaultCollectionLocked());

  // Asked once and declined: later calls of the process do not ask again.
  session_.answerNextPrompt(KeyringSession::kPassword);
  EXPECT_EQ(statusOf(chosen_->find("svc", "a")), kSecInteractionNotAllowed);
  EXPECT_EQ(chosen_->add("svc", "b", "new"), kSecInteractionNotAllowed);
  EXPECT_FALSE(session_.promptShown());

  // Another program of the session gets the user to unlock it.
  ChildProcess other =
      ChildProcess::inRole("keyring-find", {"svc", "a"},
                           {.env = session_.environment(), .in = klovi::testing::Stdio::discard()});
  // The other process has no refusal of its own to remember, so its find prompts, takes the
  // waiting answer and prints the data.
  EXPECT_EQ(other.readLine(), "kept\n");
  EXPECT_EQ(other.wait(), 0);
  EXPECT_TRUE(session_.promptShown());
  // The same store that refused before now succeeds without a prompt, since the collection is
  // open.
  EXPECT_EQ(chosen_->add("svc", "b", "new"), kSecSuccess);

  // Locked again, it is asked for again.
  ASSERT_TRUE(session_.lockDefaultCollection());
  // Having worked with the open keyring, the store has let go of the earlier refusal, so this lock
  // leads to a new prompt that needs its own answer.
  session_.answerNextPrompt(KeyringSession::kPassword);
  EXPECT_EQ(chosen_->find("svc", "b").value_or("?"), "new");
  EXPECT_TRUE(session_.promptShown());
}

// Two threads meet the locked collection at once: the one answer the user
// gives lets both go on.
TEST_F(PromptedKeyringTest, TwoThreadsMeetingALockedCollectionGoOnAfterTheUsersOneAnswer) {
  session_.answerNextPrompt(KeyringSession::kPassword);
  std::string first;
  std::string second;
  // Both threads use the same store, but each writes only its own string. The strings are compared
  // after join(), so reading second does not race with the thread.
  std::thread other([&] { second = chosen_->find("svc", "a").value_or("?"); });
  first = chosen_->find("svc", "a").value_or("?");
  other.join();
  EXPECT_EQ(first, "kept");
  EXPECT_EQ(second, "kept");
  EXPECT_TRUE(session_.promptShown());
}

}  // namespace
}  // namespace klovi::platform
