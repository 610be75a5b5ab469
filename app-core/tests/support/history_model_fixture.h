// Test support of the recordings screens: a temporary home with the
// bundle's resource root, the state folder, a vault and the recordings
// folder (BundleTest), the application's history store over it, and
// RecordingsHistoryModels made the way a screen makes them, sharing the
// process-wide guard and split registry. Ledger lines, receipts and kept
// capture folders are written as the pipeline, the delivery program and
// the quick-note control leave them.
#pragma once

#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_store.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/app/history/resummarize_guard.h"
#include "klovi/app/history/split_run_registry.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/services.h"
#include "klovi/testing/file_contents.h"
#include "llm_server.h"

namespace klovi::app::testing {

// The longest a test waits for the model; a guard against a hang, never a
// timing assumption.
inline constexpr int kGuardMs = 60'000;

// While `stuck`, removing a folder fails, and so does renaming a set-aside
// folder back: a kept delete's last phase that cannot finish.
class StuckRemoval final : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;

  [[nodiscard]] std::expected<void, platform::Error> rename(const std::string& from,
                                                            const std::string& to) override {
    if (stuck && from.find("/.klovi-quicknote-deleting-") != std::string::npos) {
      return std::unexpected(platform::Error::fromErrno(EBUSY, from));
    }
    return FileSystemWrapper::rename(from, to);
  }
  [[nodiscard]] std::expected<void, platform::Error> removeDirectory(
      const std::string& path) override {
    if (stuck) return std::unexpected(platform::Error::fromErrno(EBUSY, path));
    return FileSystemWrapper::removeDirectory(path);
  }

  std::atomic<bool> stuck{false};
};

class HistoryModelTest : public bundle::testing::BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    std::filesystem::create_directories(state());
    store_ = std::make_unique<klovi::app::HistoryStore>(
        env(), platform::FileSystem::posix(), environment_, platform::Clock::real(), registry_);
    store_->activate();
  }
  void TearDown() override {
    models_.clear();
    store_.reset();
    pool_.waitForDone();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
  }

  klovi::app::AppEnvironment env() const {
    return klovi::app::AppEnvironment(root(), state(), home());
  }

  // A model as a screen makes it; `notesRetry` is the drain's hook.
  RecordingsHistoryModel& makeModel(RecordingsHistoryModel::NotesRetry notesRetry = {}) {
    models_.push_back(std::make_unique<RecordingsHistoryModel>(
        env(), *store_, nullptr, std::move(notesRetry),
        RecordingsHistoryModel::Shared{sys_, refusals_, defaults_, guard_, splits_, path(""),
                                       &pool_, launchedAt_, &platform::ProcessTable::system()}));
    return *models_.back();
  }
  // A shown model whose first reads have arrived.
  RecordingsHistoryModel& loadedModel(RecordingsHistoryModel::NotesRetry notesRetry = {}) {
    RecordingsHistoryModel& model = makeModel(std::move(notesRetry));
    model.screenAppeared();
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.hasLoaded(); }, kGuardMs));
    return model;
  }

  // Appends ledger or receipt lines as the pipeline and the delivery
  // program do: one whole line per write.
  void appendLine(const std::string& file, const std::string& line) const {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream out(file, std::ios::app | std::ios::binary);
    const std::string whole = line + "\n";
    out.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  }
  // A finished recording's ledger line as the engine composes it.
  // `source` is the ledger's word for imports and splits, empty for a
  // meeting.
  static std::string usageLine(long long ts, const std::string& marker, const std::string& summary,
                               const std::string& audio, const std::string& target,
                               const std::string& source = "") {
    return "{\"ts\":" + std::to_string(ts) +
           ",\"dur_sec\":61.5,\"words\":120,\"words_me\":70,\"words_others\":50,"
           "\"talk_sec_me\":30.0,\"talk_sec_others\":25.5,\"segments\":9,\"has_speakers\":true,"
           "\"status\":\"ok\",\"summary\":\"" +
           summary + "\",\"target\":\"" + target + "\",\"audio\":\"" + audio + "\",\"marker\":\"" +
           marker + "\"" + (source.empty() ? std::string() : ",\"source\":\"" + source + "\"") +
           "}";
  }
  void appendUsage(const std::string& line) const { appendLine(statePath("usage.jsonl"), line); }
  void appendReceipt(const std::string& line) const {
    appendLine(statePath("delivery/receipts.jsonl"), line);
  }

  // A capture folder the quick-note control kept and reported, holding a
  // recording of `bytes` bytes.
  std::string keptFolder(const std::string& uuid, std::size_t bytes = 4096) {
    const std::string folder = path("") + "/klovi-quicknote-" + uuid;
    std::filesystem::create_directories(folder);
    const std::string audio = folder + "/quicknote-" + uuid + ".m4a";
    klovi::testing::writeFile(audio, std::string(bytes, 'a'));
    registry_.note(audio, "the note couldn't be finished");
    return folder;
  }

  platform::FixedEnvironment environment_{{{"HOME", home()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"LANG", "C.UTF-8"},
                                           {"TMPDIR", path("")},
                                           {"HF_ENDPOINT", "http://127.0.0.1:1"}},
                                          home()};
  platform::FaultInjectingFileSystem fs_{platform::FileSystem::posix()};
  StuckRemoval stuck_{fs_};
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{40101};
  platform::Services sys_{stuck_, environment_, platform::Clock::real(), http_, random_};
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
  klovi::app::UserDefaults defaults_{platform::FileSystem::posix(),
                                     klovi::app::UserDefaults::defaultPath(home())};
  klovi::app::ResummarizeGuard guard_;
  klovi::app::SplitRunRegistry splits_{platform::FileSystem::posix()};
  klovi::app::KeptQuickNoteAudio::Registry registry_;
  QThreadPool pool_;
  std::unique_ptr<klovi::app::HistoryStore> store_;
  std::vector<std::unique_ptr<RecordingsHistoryModel>> models_;
  // When the models take the process to have started; the real start by
  // default.
  std::optional<double> launchedAt_ = klovi::app::KeptQuickNoteAudio::processLaunchedAt();
};

}  // namespace klovi::app::testing
