// The Notion credentials on their real parts: the Keychain token store over
// the secret store in a temporary folder, through a table that fails reads
// or writes on command, a refresh coordinator on a manual clock, and a
// loopback relay whose refresh answer a test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "klovi/app/notion/keychain_notion_token_store.h"
#include "klovi/app/notion/notion_connection_credentials.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/secret_store.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/temp_dir.h"
#include "notion_test_records.h"

namespace klovi::app::testing {

inline std::string grantAnswer(std::string_view access, std::string_view refresh,
                               std::string_view bot = kBot) {
  return R"({"ok":true,"access_token":")" + std::string(access) + R"(","refresh_token":")" +
         std::string(refresh) + R"(","bot_id":")" + std::string(bot) + R"(","workspace_id":")" +
         std::string(kWorkspace) + R"("})";
}

class NotionCredentialsTest : public ::testing::Test {
 protected:
  NotionCredentialsTest() {
    relay_.server().Post("/notion/refresh",
                         [this](const httplib::Request&, httplib::Response& res) {
                           std::function<void()> hook;
                           {
                             std::lock_guard lock(mutex_);
                             hook = onRefresh_;
                             res.status = status_;
                             res.set_content(body_, "application/json");
                           }
                           if (hook) hook();
                         });
    relay_.start();
  }

  platform::SecItemAPI table() {
    platform::SecItemAPI api = live_;
    api.copyMatching = [this](const platform::SecItemQuery& query, platform::SecItemResult* out) {
      ++reads_;
      return failReads_ ? failure_.load() : live_.copyMatching(query, out);
    };
    api.update = [this](const platform::SecItemQuery& query, const platform::SecItemQuery& change) {
      return failWrites_ ? failure_.load() : live_.update(query, change);
    };
    api.add = [this](const platform::SecItemQuery& attributes, platform::SecItemResult* out) {
      return failWrites_ ? failure_.load() : live_.add(attributes, out);
    };
    return api;
  }

  NotionHelperClient helper() {
    auto transport = NotionHelperClient::Transport::live(
        [] { return true; }, NotionHelperClient::maxAnswerBytes,
        [] { return platform::makeHttpClient(platform::Clock::real()); });
    return NotionHelperClient(relay_.url(), "test", std::move(transport));
  }

  NotionConnectionCredentials credentials(bool withHelper = true) {
    return NotionConnectionCredentials(std::string(kWorkspace), store_,
                                       withHelper ? std::optional(helper()) : std::nullopt,
                                       coordinator_);
  }

  // What the relay answers to the next renewals; `hook` runs in the
  // handler after the answer is set, before it is sent.
  void relayAnswers(int status, std::string body, std::function<void()> hook = {}) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    onRefresh_ = std::move(hook);
  }
  std::size_t relayCalls() { return relay_.requestCount(); }

  std::optional<NotionStoredConnection> stored() {
    auto read = plainStore_.read(kWorkspace);
    EXPECT_TRUE(read.has_value());
    return read.value_or(std::nullopt);
  }
  void putStored(const NotionStoredConnection& record) { ASSERT_TRUE(plainStore_.write(record)); }

  klovi::testing::TempDir dir_;
  platform::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::hours(480000))};
  platform::SeededRandom random_{5};
  platform::SecretStore secrets_{
      platform::FileSystem::posix(), clock_, random_,
      platform::SecretStore::pathsIn(dir_ / "config/klovi", dir_ / "data/klovi")};
  platform::SecItemAPI live_ = platform::SecItemAPI::over(secrets_);
  std::atomic<bool> failReads_ = false;
  std::atomic<bool> failWrites_ = false;
  // What a failing read or write answers.
  std::atomic<platform::SecStatus> failure_ = platform::kSecIO;
  std::atomic<int> reads_ = 0;
  std::mutex writeLock_;
  std::shared_ptr<KeychainNotionTokenStore> store_ = std::make_shared<KeychainNotionTokenStore>(
      table(), std::string(KeychainNotionTokenStore::service), writeLock_);
  // The same items without the switches, for the test's own looks.
  KeychainNotionTokenStore plainStore_{live_, std::string(KeychainNotionTokenStore::service),
                                       writeLock_};
  NotionRefreshCoordinator coordinator_{clock_};

  std::mutex mutex_;
  int status_ = 500;
  std::string body_ = "{}";
  std::function<void()> onRefresh_;
  // Last, so that it stops before the members its handler reads go away.
  klovi::testing::LoopbackServer relay_;
};

}  // namespace klovi::app::testing
