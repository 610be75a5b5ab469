// The secret store over real files: sealing, the files' modes, damage and
// wrong keys reported (never repaired), the writers' lock against another
// real process, and the live SecItemAPI table over it.
#include "klovi/platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "klovi/platform/base64.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/internal/secret_file.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/sec_item_api.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

using klovi::testing::ChildProcess;

// Exit codes of the child roles below; a test compares what wait() returns with kDone.
constexpr int kDone = 0;
constexpr int kFailed = 5;

SecretStorePaths pathsUnder(const std::string& root) {
  return SecretStore::pathsIn(root + "/config/klovi", root + "/data/klovi");
}

// Initialising this constant registers the roles, so that a child started with
// ChildProcess::inRole finds them by name; nothing reads the value itself.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    // Adds `count` items "<prefix>-<n>" to the store under args[0].
    {"secret-add-many",
     [](const std::vector<std::string>& args) {
       // The last argument seeds the child's random source. Two children that add at once are
       // given different seeds, so they do not draw the same sequence.
       SeededRandom random(std::stoull(args.at(3)));
       // The clock is the real one here, because waiting for the other writer's lock has to take
       // real time; a manual clock would use up the bounded wait at once.
       SecretStore store(FileSystem::posix(), Clock::real(), random, pathsUnder(args.at(0)));
       int count = std::stoi(args.at(2));
       for (int i = 0; i < count; ++i) {
         std::string account = args.at(1) + "-" + std::to_string(i);
         if (store.add("svc", account, "secret of " + account) != kSecSuccess) return kFailed;
       }
       return kDone;
     }},
    // Holds the writers' lock until its input ends.
    {"secret-hold-lock",
     [](const std::vector<std::string>& args) {
       auto file = FileSystem::posix().open(args.at(0), {.read = true, .create = true});
       if (!file || !(*file)->lock()) return kFailed;
       // endl flushes, so the parent can read the line while this process still holds the lock;
       // otherwise it could stay in the buffer until the role ends.
       std::cout << "locked" << std::endl;
       std::string ignored;
       while (std::getline(std::cin, ignored)) {
       }
       return kDone;
     }},
});

// Gives each test a store folder of its own and the means to inspect and replace the store's files
// from outside it. Stores from makeStore share the paths, so two of them act on the same files.
class SecretStoreTest : public ::testing::Test {
 protected:
  SecretStore makeStore() { return SecretStore(fs_, clock_, random_, paths_); }

  // An unreadable file fails the test but yields an empty string, so the caller can go on.
  std::string fileBytes(const std::string& path) {
    auto bytes = readFile(fs_, path);
    EXPECT_TRUE(bytes.has_value()) << path;
    return bytes.value_or("");
  }
  // Puts bytes in place without going through the store, under the same modes the store's own
  // files are expected to have.
  void putFile(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(fs_.createDirectories(parentPath(path), 0700));
    ASSERT_TRUE(writeFileAtomically(fs_, path, bytes, {.mode = 0600}));
  }
  // lstat looks at the entry itself, so a link in a file's place would not pass with its target's
  // mode.
  std::uint32_t modeOf(const std::string& path) {
    auto status = fs_.lstat(path);
    EXPECT_TRUE(status.has_value()) << path;
    return status ? status->mode : 0;
  }

  klovi::testing::TempDir dir_;
  FileSystem& fs_ = FileSystem::posix();
  ManualClock clock_;
  SeededRandom random_{7};
  // Built from dir_, which must stay declared above it: members are initialised in the order of
  // their declaration.
  SecretStorePaths paths_ = pathsUnder(dir_.path());
};

TEST_F(SecretStoreTest, ItemsRoundTripAndReportMissingAndDuplicateItems) {
  auto store = makeStore();
  EXPECT_EQ(store.find("svc", "a").error(), kSecItemNotFound);
  EXPECT_EQ(store.update("svc", "a", "x"), kSecItemNotFound);
  EXPECT_EQ(store.remove("svc", "a"), kSecItemNotFound);

  EXPECT_EQ(store.add("svc", "a", "first"), kSecSuccess);
  EXPECT_EQ(store.add("svc", "a", "again"), kSecDuplicateItem);
  // The length is given because the value begins with a zero byte; from the literal alone
  // std::string would come out empty.
  EXPECT_EQ(store.add("svc", "b", std::string("\0bin\n ary", 9)), kSecSuccess);
  // The same account under another service is an item of its own, and an empty secret is a value,
  // distinct from a missing item.
  EXPECT_EQ(store.add("other", "a", ""), kSecSuccess);
  EXPECT_EQ(store.update("svc", "a", "second"), kSecSuccess);

  // A second store over the same files (another process, a later start).
  auto reopened = makeStore();
  EXPECT_EQ(reopened.find("svc", "a").value(), "second");
  EXPECT_EQ(reopened.find("svc", "b").value(), std::string("\0bin\n ary", 9));
  EXPECT_EQ(reopened.find("other", "a").value(), "");
  EXPECT_EQ(reopened.remove("svc", "a"), kSecSuccess);
  // The first store sees a removal made through the second, so find must not answer from a copy
  // kept since its own writes.
  EXPECT_EQ(store.find("svc", "a").error(), kSecItemNotFound);
  EXPECT_EQ(store.find("svc", "b").value(), std::string("\0bin\n ary", 9));
}

TEST_F(SecretStoreTest, FilesAreOwnerOnlyAndHoldNoSecretInTheClear) {
  auto store = makeStore();
  ASSERT_EQ(store.add("com.example.service", "account-1", "very-secret-token-123"), kSecSuccess);

  EXPECT_EQ(modeOf(paths_.file), 0600u);
  EXPECT_EQ(modeOf(paths_.folder), 0700u);
  EXPECT_EQ(modeOf(paths_.keyFile), 0600u);
  EXPECT_EQ(modeOf(paths_.keyFolder), 0700u);
  EXPECT_EQ(fileBytes(paths_.keyFile).size(), 32u);
  std::string file = fileBytes(paths_.file);
  EXPECT_TRUE(file.starts_with("klovi-secrets 1\n"));
  EXPECT_EQ(file.find("very-secret-token"), std::string::npos);
  EXPECT_EQ(base64Decode("dmNiwF0pEXKtJMT=").value(), "very-secret");
  // The file's fields are base64, so a secret that was merely encoded would slip past the plain
  // search above; encoded forms are looked for too.
  for (std::string_view encoded : {"dmVyeS1zZWNyZXQtdG9rZW4tMTIz", "c2VjcmV0"}) {
    EXPECT_EQ(file.find(encoded), std::string::npos) << encoded;
  }
}

TEST_F(SecretStoreTest, TheKeyIsMadeOnceAndKeptAcrossWrites) {
  auto store = makeStore();
  ASSERT_EQ(store.add("svc", "a", "1"), kSecSuccess);
  std::string key = fileBytes(paths_.keyFile);
  // This leaves the store without items, yet the next add must still use the old key and not make
  // a new one.
  ASSERT_EQ(store.remove("svc", "a"), kSecSuccess);
  ASSERT_EQ(store.add("svc", "b", "2"), kSecSuccess);
  EXPECT_EQ(fileBytes(paths_.keyFile), key);
}

TEST_F(SecretStoreTest, ReadsOfAStoreNeverWrittenTouchNothing) {
  auto store = makeStore();
  EXPECT_EQ(store.find("svc", "a").error(), kSecItemNotFound);
  // Not even the folders may appear: making them is left to a write.
  EXPECT_TRUE(fs_.lstat(paths_.folder).error().isNotFound());
  EXPECT_TRUE(fs_.lstat(paths_.keyFolder).error().isNotFound());
}

TEST_F(SecretStoreTest, DamagedFilesAreReportedAndNeverReplaced) {
  auto store = makeStore();
  ASSERT_EQ(store.add("svc", "a", "secret"), kSecSuccess);
  std::string good = fileBytes(paths_.file);
  // Everything after the header, here the single line of the single item.
  auto lines = good.substr(good.find('\n') + 1);

  struct Damage {
    std::string name;
    std::string bytes;
    SecStatus status;
  };
  std::string flipped = good;
  // The last character is the newline, so this one lies near the end of the item's last field. An
  // A becomes B and anything else becomes A, so the byte is sure to change while the line still
  // parses.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  // The kSecDecode rows break the text form: a wrong or absent header, a missing final newline,
  // three fields instead of four, characters outside base64, one name listed twice. The last row
  // keeps the form and fails only when the item is unsealed, hence kSecAuthFailed.
  const std::vector<Damage> damages = {
      {"another header", "klovi-secrets 2\n" + lines, kSecDecode},
      {"no header", lines, kSecDecode},
      {"empty file", "", kSecDecode},
      {"cut last line", good.substr(0, good.size() - 1), kSecDecode},
      {"three fields", "klovi-secrets 1\nc3Zj YQ== AAAA\n", kSecDecode},
      {"not base64", "klovi-secrets 1\nc3Zj YQ== !!!! AAAA\n", kSecDecode},
      {"item twice", good + lines, kSecDecode},
      {"sealed bytes changed", flipped, kSecAuthFailed},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    putFile(paths_.file, damage.bytes);
    EXPECT_EQ(store.find("svc", "a").error(), damage.status);
    // Adding b must fail over damage that concerns only a: a writer checks the items already there
    // before it replaces the file.
    EXPECT_EQ(store.add("svc", "b", "more"), damage.status);
    EXPECT_EQ(store.remove("svc", "a"), damage.status);
    EXPECT_EQ(fileBytes(paths_.file), damage.bytes);
  }
}

TEST_F(SecretStoreTest, AWrongOrMissingKeyFailsWithoutOrphaningTheItems) {
  auto store = makeStore();
  ASSERT_EQ(store.add("svc", "a", "secret"), kSecSuccess);
  std::string file = fileBytes(paths_.file);
  std::string key = fileBytes(paths_.keyFile);

  // 32 bytes is the right length, so only unsealing can tell that the key is wrong.
  putFile(paths_.keyFile, std::string(32, 'k'));
  EXPECT_EQ(store.find("svc", "a").error(), kSecAuthFailed);
  EXPECT_EQ(store.add("svc", "b", "x"), kSecAuthFailed);
  EXPECT_EQ(fileBytes(paths_.file), file);

  // At 31 bytes the file cannot be a key at all, which counts as damage and not as a failed
  // unsealing.
  putFile(paths_.keyFile, key.substr(0, 31));
  EXPECT_EQ(store.find("svc", "a").error(), kSecDecode);

  // With items present, a missing key must not be made anew: a fresh one could not open them. So
  // add fails and the key file stays absent.
  ASSERT_TRUE(fs_.unlink(paths_.keyFile));
  EXPECT_EQ(store.find("svc", "a").error(), kSecAuthFailed);
  EXPECT_EQ(store.add("svc", "b", "x"), kSecAuthFailed);
  EXPECT_TRUE(fs_.lstat(paths_.keyFile).error().isNotFound());
  EXPECT_EQ(fileBytes(paths_.file), file);

  // The original key opens the item again, which shows that the failed calls lost nothing.
  putFile(paths_.keyFile, key);
  EXPECT_EQ(store.find("svc", "a").value(), "secret");
}

TEST_F(SecretStoreTest, ASealedItemCannotBeMovedToAnotherName) {
  auto store = makeStore();
  ASSERT_EQ(store.add("svc", "a", "secret-a"), kSecSuccess);
  auto items = internal::parseSecretFile(fileBytes(paths_.file)).value();
  ASSERT_EQ(items.size(), 1u);
  // Only the name changes; the sealed bytes stay and the file is written back in its proper form.
  // The refusal therefore comes from the seal, which covers the name.
  items[0].account = "b";
  putFile(paths_.file, internal::formatSecretFile(items));
  EXPECT_EQ(store.find("svc", "b").error(), kSecAuthFailed);
}

TEST_F(SecretStoreTest, LinksInTheFilesPlaceAreNotFollowed) {
  std::string elsewhere = dir_ / "elsewhere";
  // Just the header line, so anything written through the link would show as a change in these
  // bytes.
  putFile(elsewhere, "klovi-secrets 1\n");
  ASSERT_TRUE(fs_.createDirectories(paths_.folder, 0700));
  ASSERT_TRUE(fs_.symlink(elsewhere, paths_.file));
  auto store = makeStore();
  EXPECT_EQ(store.find("svc", "a").error(), kSecIO);
  EXPECT_EQ(store.add("svc", "a", "secret"), kSecIO);
  EXPECT_EQ(fileBytes(elsewhere), "klovi-secrets 1\n");
}

TEST_F(SecretStoreTest, AWriterGivesUpWhenAnotherProcessHoldsTheLockTooLong) {
  // The role creates the lock file but not its folder, so the folder has to exist first.
  ASSERT_TRUE(fs_.createDirectories(paths_.folder, 0700));
  auto holder = ChildProcess::inRole("secret-hold-lock", {paths_.lockFile});
  // Waiting for this line makes sure the child has the lock before the store tries for it.
  ASSERT_EQ(holder.readLine(), "locked\n");
  auto store = makeStore();
  auto before = clock_.monotonicNow();
  // The manual clock's sleeps pass at once, so the bounded wait runs out
  // without the test waiting for it.
  EXPECT_EQ(store.add("svc", "a", "secret"), kSecIO);
  // The writer must have spent the whole time-out on its clock and not given up at the first
  // refusal.
  EXPECT_GE(clock_.monotonicNow() - before, SecretStore::kLockTimeout);
  // A read is not held up by the writers' lock, and it shows that the refused add left no item.
  EXPECT_EQ(store.find("svc", "a").error(), kSecItemNotFound);
  // The end of its input ends the role, and the lock goes with the process; the add below must
  // come after wait, when the lock is sure to be free.
  holder.closeInput();
  EXPECT_EQ(holder.wait(), kDone);
  EXPECT_EQ(store.add("svc", "a", "secret"), kSecSuccess);
}

// Both children add to one shared file, so without the lock a writer could put back a list read
// before the other's add and drop that item. Neither finds a key at the start, so they must also
// settle on one key for all 50 items to open.
TEST_F(SecretStoreTest, TwoProcessesWritingAtOnceKeepEveryItem) {
  constexpr int kCount = 25;
  auto first =
      ChildProcess::inRole("secret-add-many", {dir_.path(), "first", std::to_string(kCount), "1"});
  auto second =
      ChildProcess::inRole("secret-add-many", {dir_.path(), "second", std::to_string(kCount), "2"});
  EXPECT_EQ(first.wait(), kDone);
  EXPECT_EQ(second.wait(), kDone);
  auto store = makeStore();
  for (std::string prefix : {"first", "second"}) {
    for (int i = 0; i < kCount; ++i) {
      std::string account = prefix + "-" + std::to_string(i);
      EXPECT_EQ(store.find("svc", account).value_or("(missing)"), "secret of " + account);
    }
  }
}

TEST(SecretStorePathsTest, FollowXdgFoldersElseHome) {
  // HOME wins over the second argument, the home folder used when the variable is unset, as the
  // last case shows.
  FixedEnvironment env({{"HOME", "/home/u"}}, "/home/db");
  auto paths = SecretStore::standardPaths(env).value();
  EXPECT_EQ(paths.file, "/home/u/.config/klovi/secrets");
  EXPECT_EQ(paths.lockFile, "/home/u/.config/klovi/.secrets.lock");
  EXPECT_EQ(paths.keyFile, "/home/u/.local/share/klovi/secrets.key");

  // Each variable moves its own part: the secrets follow XDG_CONFIG_HOME and the key follows
  // XDG_DATA_HOME.
  FixedEnvironment xdg({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
                       "/home/db");
  paths = SecretStore::standardPaths(xdg).value();
  EXPECT_EQ(paths.file, "/c/klovi/secrets");
  EXPECT_EQ(paths.keyFile, "/d/klovi/secrets.key");

  // Relative XDG folders are ignored, and so is an unset HOME.
  FixedEnvironment relative({{"XDG_CONFIG_HOME", "c"}}, "/home/db");
  paths = SecretStore::standardPaths(relative).value();
  EXPECT_EQ(paths.file, "/home/db/.config/klovi/secrets");
}

TEST(SecretFileTest, Base64IsStrict) {
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(base64Encode("a"), "YQ==");
  EXPECT_EQ(base64Encode("ab"), "YWI=");
  EXPECT_EQ(base64Encode("abc"), "YWJj");
  // These are missing or short padding, too much of it, leftover bits that are not zero (YR==
  // where YQ== is the one form of "a"), text after padding, padding inside a group, a space, and a
  // character of the URL alphabet.
  for (std::string_view bad : {"YQ", "YQ=", "Y===", "YR==", "YQ==YQ==", "YW=j", "YW J", "YW_j"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(base64Decode("YWI=").value(), "ab");
}

// The live table over a real store: what it takes and what it passes on.
class SecItemAPITest : public SecretStoreTest {
 protected:
  // Names an item and asks for nothing else; the tests add the one field they are about.
  SecItemQuery item(std::string account) {
    return {.itemClass = SecItemClass::genericPassword,
            .service = "svc",
            .account = std::move(account)};
  }
  // Must stay declared before api_, which is built over it.
  SecretStore store_ = makeStore();
  SecItemAPI api_ = SecItemAPI::over(store_);
};

TEST_F(SecItemAPITest, AddCopyUpdateDeleteOneGenericPassword) {
  SecItemQuery attributes = item("a");
  attributes.valueData = "secret";
  // Starts with a value in it to show that add clears the result when no data was asked for.
  SecItemResult added = std::string("stale");
  EXPECT_EQ(api_.add(attributes, &added), kSecSuccess);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(added));
  EXPECT_EQ(api_.add(attributes, nullptr), kSecDuplicateItem);

  SecItemQuery copy = item("a");
  copy.returnData = true;
  copy.matchLimit = SecMatchLimit::one;
  SecItemResult result;
  EXPECT_EQ(api_.copyMatching(copy, &result), kSecSuccess);
  EXPECT_EQ(std::get<std::string>(result), "secret");
  // Without returnData a match is still a success, but the secret left in result by the previous
  // call must be gone.
  EXPECT_EQ(api_.copyMatching(item("a"), &result), kSecSuccess);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(result));
  EXPECT_EQ(api_.copyMatching(item("none"), &result), kSecItemNotFound);

  // The first dictionary finds the item and the second holds what changes.
  EXPECT_EQ(api_.update(item("a"), {.valueData = "renewed"}), kSecSuccess);
  EXPECT_EQ(store_.find("svc", "a").value(), "renewed");
  EXPECT_EQ(api_.update(item("none"), {.valueData = "x"}), kSecItemNotFound);

  EXPECT_EQ(api_.del(item("a")), kSecSuccess);
  EXPECT_EQ(api_.del(item("a")), kSecItemNotFound);
}

TEST_F(SecItemAPITest, DictionariesItDoesNotTakeAreParamErrors) {
  // Each of these queries departs from an accepted one in a single point, so the refusal can be
  // traced to that point.
  SecItemQuery noClass{.service = "svc", .account = "a", .valueData = "x"};
  SecItemQuery noAccount{.itemClass = SecItemClass::genericPassword, .service = "svc"};
  SecItemQuery withAccessibility = item("a");
  withAccessibility.accessible = "afterFirstUnlock";
  SecItemQuery matchAll = item("a");
  matchAll.matchLimit = SecMatchLimit::all;

  EXPECT_EQ(api_.add(noClass, nullptr), kSecParam);
  EXPECT_EQ(api_.add(item("a"), nullptr), kSecParam);  // no data
  EXPECT_EQ(api_.copyMatching(noAccount, nullptr), kSecParam);
  EXPECT_EQ(api_.copyMatching(withAccessibility, nullptr), kSecParam);
  EXPECT_EQ(api_.copyMatching(matchAll, nullptr), kSecParam);
  // An update may change the data only: a new account name is refused, and so is an empty set of
  // changes.
  EXPECT_EQ(api_.update(item("a"), {.account = "b"}), kSecParam);
  EXPECT_EQ(api_.update(item("a"), {}), kSecParam);
  EXPECT_EQ(api_.del(noAccount), kSecParam);
  // The refusals came before any write to the store, or its folder would exist by now.
  EXPECT_TRUE(fs_.lstat(paths_.folder).error().isNotFound());
}

TEST(SecItemQueryTest, ItsTextFormShowsNoData) {
  SecItemQuery query{.itemClass = SecItemClass::genericPassword,
                     .service = "svc",
                     .account = "a",
                     .valueData = "secret-token"};
  std::ostringstream out;
  out << query;
  // The length is shown in place of the contents: "secret-token" has 12 characters.
  EXPECT_EQ(out.str(),
            "{ class: genericPassword service: \"svc\" account: \"a\" data: (12 bytes, "
            "redacted) }");
}

}  // namespace
}  // namespace klovi::platform
