// Where the application keeps a connection, as the user is told: the
// texts for the keyring and for the sealed file, and the place the Notion
// objects report in a session with a Secret Service and in one without.
#include "klovi/app/notion/credential_keeping.h"

#include <gtest/gtest.h>

#include <sstream>

#include "klovi/app/notion/notion_application.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/services.h"
#include "klovi/testing/keyring_session.h"

namespace klovi::app {
namespace {

// The two places differ in more than words: the keyring gives no advice and asks for no attention,
// while the sealed file does both.
TEST(CredentialKeepingTest, TheTextsSayWhereAndWhatAKeyringWouldChange) {
  const CredentialKeeping keyring = CredentialKeeping::keyring();
  EXPECT_EQ(keyring.whereText(), "Your connection is kept in your desktop's keyring.");
  EXPECT_EQ(keyring.adviceText(), std::nullopt);
  EXPECT_FALSE(keyring.wantsAttention());

  // The two directories feed the text separately: the first leads to klovi/secrets and the second
  // to klovi/secrets.key, so swapping the arguments would change the sentence the user reads.
  const CredentialKeeping file = CredentialKeeping::sealedFile(
      platform::SecretStore::pathsIn("/home/ana/.config/klovi", "/home/ana/.local/share/klovi"));
  EXPECT_EQ(file.place(), CredentialKeeping::Place::sealedFile);
  EXPECT_EQ(file.whereText(),
            "Your connection is kept in a sealed file in your home folder "
            "(/home/ana/.config/klovi/secrets), and the key that opens it is kept there too "
            "(/home/ana/.local/share/klovi/secrets.key).");
  EXPECT_EQ(file.adviceText(),
            "Anyone who can read your home folder can open it. A desktop keyring, such as GNOME "
            "Keyring or KWallet, would keep it better: once one is running when Klovi starts, "
            "Klovi moves your connection into it.");
  EXPECT_TRUE(file.wantsAttention());
}

class NotionKeepingTest : public ::testing::TestWithParam<klovi::testing::KeyringSession::Service> {
 protected:
  // Builds the application on the real file system and clock but with an offline HTTP client and a
  // seeded random source, so env carries what differs between the two runs.
  std::unique_ptr<NotionApplication> make(platform::Environment& env) {
    auto made = NotionApplication::make(NotionApplication::Seams{
        platform::Services{platform::FileSystem::posix(), env, platform::Clock::real(), http_,
                           random_},
        [] { return true; }, nullptr, [] { return std::int64_t{0}; }, log_});
    // An EXPECT, since the ASSERT macros need a function that returns void. A failed make
    // therefore comes back as null, and the caller has to check for it before use.
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }

  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{88};
  std::ostringstream log_;
};

TEST_P(NotionKeepingTest, TheNotionObjectsReportTheStoreTheyChose) {
  // The session comes first because env is filled from its variables. Locals are destroyed in
  // reverse order, so the application goes before both.
  klovi::testing::KeyringSession session(GetParam());
  ASSERT_TRUE(session.started());
  platform::FixedEnvironment env(session.variables());
  auto notion = make(env);
  ASSERT_NE(notion, nullptr);
  const CredentialKeeping keeping = notion->credentialKeeping();
  if (GetParam() == klovi::testing::KeyringSession::Service::keyring) {
    EXPECT_EQ(keeping, CredentialKeeping::keyring()) << log_.str();
  } else {
    EXPECT_EQ(keeping,
              CredentialKeeping::sealedFile(platform::SecretStore::standardPaths(env).value()))
        << log_.str();
    // The slash keeps a sibling directory from passing: with a home of /tmp/a, the path
    // /tmp/ab/secrets would match the bare prefix.
    EXPECT_TRUE(keeping.file().starts_with(session.home() + "/")) << keeping.file();
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, NotionKeepingTest,
                         ::testing::Values(klovi::testing::KeyringSession::Service::keyring,
                                           klovi::testing::KeyringSession::Service::none));

}  // namespace
}  // namespace klovi::app
