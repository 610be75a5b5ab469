// NotesFixture: a Notes store in a temporary file, the environment that
// points klovi-notes-helper at it (HOME and TMPDIR in the same folder),
// the user of Notes acting on that file from the test (granting access
// among it), and verbs to run
// Notes requests off the test's first thread (the executor refuses that
// one).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_helper_executor.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/notes_store.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app::testing {

// Runs `work` on a thread of its own and answers what it answers.
template <typename Work>
auto offMain(Work&& work) {
  return std::async(std::launch::async, std::forward<Work>(work)).get();
}

// Another process's exclusive hold on the store: the helper's reads and
// writes wait for it.
class StoreLock {
 public:
  explicit StoreLock(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~StoreLock() { release(); }
  void release() {
    if (db_ == nullptr) return;
    (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

class NotesFixture : public ::testing::Test {
 public:
  using Store = platform::NotesStore;

  std::string storePath() const { return dir_ / "data/notes-store.sqlite"; }

  // The user's own view of the store (Notes' window, as it were).
  Store& user() {
    if (!user_) {
      auto opened = Store::open(storePath(), platform::Clock::real(),
                                platform::Clock::real().monotonicNow() + std::chrono::seconds(30));
      EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
      user_ = std::move(*opened);
    }
    return *user_;
  }
  Store::Account account() { return user().accounts()->front(); }
  // The Notes gate on this store, as the application has it.
  NotesAutomationGate gate() {
    return NotesAutomationGate(NotesAutomationGate::live(storePath(), platform::Clock::real(),
                                                         platform::FileSystem::posix()));
  }
  // The user saying yes to the setup's access question, asked through the
  // gate as the application asks it; a new store starts not yet asked, so
  // anything that sends requests to Notes needs this first.
  void grantAccess() {
    EXPECT_EQ(gate().requestAccess([] { return true; }), NotesAutomationPermission::granted());
  }
  Store::Folder notesFolder() { return user().folders(account().id)->front(); }

  // Notes keeping a note's body in its own serialisation, as it does with
  // what a script writes: other markup for the same content, under the same
  // modification stamp (nobody edited the note). Written straight into the
  // file, since every write through the store is an edit and moves the stamp.
  void notesReserializes(const std::string& id, const std::string& body) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 30'000);
    sqlite3_stmt* put = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE notes SET body = ?1, title = ?2 WHERE id = ?3", -1,
                                 &put, nullptr),
              SQLITE_OK);
    const std::string title = Store::titleOf(body);
    sqlite3_bind_text(put, 1, body.c_str(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(put, 2, title.c_str(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(put, 3, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(put), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1) << id;
    sqlite3_finalize(put);
    sqlite3_close(db);
  }

  std::shared_ptr<NotesHelperExecutor> executor(
      std::string helper = KLOVI_NOTES_HELPER_BINARY,
      double deadline = AppleNotesConnectorDeadline::seconds) {
    return std::make_shared<NotesHelperExecutor>(
        deadline, [helper] { return std::optional<std::string>(helper); }, env_,
        platform::Clock::real());
  }

  klovi::testing::TempDir dir_;
  platform::FixedEnvironment env_{
      std::map<std::string, std::string>{{"HOME", dir_.path()},
                                         {"TMPDIR", dir_.path()},
                                         {"KLOVI_NOTES_STORE", dir_ / "data/notes-store.sqlite"}}};
  std::unique_ptr<Store> user_;
};

}  // namespace klovi::app::testing
