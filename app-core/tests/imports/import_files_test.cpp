// Which files the import accepts, the drop target's look, the open panel's
// question and the loading of a drop, against real files and folders.
#include "klovi/app/imports/import_files.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMimeDatabase>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "klovi/app/env/once_flag.h"
#include "klovi/app/imports/import_drop_loader.h"
#include "klovi/app/imports/import_picker_filter.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using klovi::testing::TempDir;
using klovi::testing::writeFile;

// Going through fromLocalFile escapes characters that have a meaning in a URL, so a path with a
// space or "#" survives the way there and back.
QUrl fileUrl(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

// The kind is judged from the path alone; none of these files exists. What counts is the text
// after the last dot of the file name: archive.tar.json is read as json, while the dot in the
// folder m.mp3 gives readme no extension.
TEST(ImportFilesTest, KindFollowsTheLastExtensionIgnoringCase) {
  const struct {
    const char* path;
    std::optional<ImportFileKind> kind;
  } cases[] = {
      {"/m/Meeting.M4A", ImportFileKind::audio},
      {"/m/notes.JSON", ImportFileKind::transcript},
      {"/m/archive.tar.json", ImportFileKind::transcript},
      {"/m/talk.flac", ImportFileKind::audio},
      {"/m/call.vtt", ImportFileKind::transcript},
      {"/m/noextension", std::nullopt},
      {"/m/clip.mov", std::nullopt},
      {"/m/trailing.", std::nullopt},
      {"/m.mp3/readme", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ImportFiles::kind(c.path), c.kind) << c.path;
}

TEST(ImportFilesTest, KindRawValuesAndHistorySources) {
  EXPECT_EQ(parseImportFileKind("audio"), ImportFileKind::audio);
  EXPECT_EQ(parseImportFileKind("transcript"), ImportFileKind::transcript);
  // The raw values are matched exactly, unlike the file extensions, which ignore case.
  EXPECT_EQ(parseImportFileKind("Audio"), std::nullopt);
  EXPECT_EQ(rawValue(ImportFileKind::transcript), "transcript");
  EXPECT_EQ(historySource(ImportFileKind::audio), library::HistorySource::importAudio);
  EXPECT_EQ(historySource(ImportFileKind::transcript), library::HistorySource::importText);
}

class ClassifyTest : public ::testing::Test {
 protected:
  // classify takes its file check as a function, and here it gets the real one, so the tests cover
  // the extension rules and the file system's answers together.
  ImportFiles::Classified classify(const std::vector<QUrl>& urls) {
    return ImportFiles::classify(
        urls, [this](const std::string& path) { return ImportFiles::isRegularFile(fs_, path); });
  }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  TempDir dir_;
};

TEST_F(ClassifyTest, RefusesFoldersMissingFilesUnknownTypesAndNonFileUrls) {
  writeFile(dir_ / "a.m4a", "x");
  writeFile(dir_ / "b.srt", "x");
  writeFile(dir_ / "clip.mov", "x");
  // A folder named like an audio file shows that a fitting extension isn't enough.
  ASSERT_TRUE(fs_.createDirectory(dir_ / "talk.m4a"));
  // The link is followed to a regular file and so accepted, but its kind comes from its own name:
  // it is audio, although any check of the target's name would say m4a.
  ASSERT_TRUE(fs_.symlink(dir_ / "a.m4a", dir_ / "link.mp3"));
  const auto result =
      classify({fileUrl(dir_ / "a.m4a"), fileUrl(dir_ / "talk.m4a"), fileUrl(dir_ / "gone.wav"),
                fileUrl(dir_ / "clip.mov"), QUrl("https://example.com/x.mp3"),
                fileUrl(dir_ / "b.srt"), fileUrl(dir_ / "link.mp3")});
  // The accepted files keep the order of the URLs, and the link is listed under its own path
  // rather than its target's.
  const std::vector<ImportFiles::Accepted> accepted = {
      {dir_ / "a.m4a", ImportFileKind::audio},
      {dir_ / "b.srt", ImportFileKind::transcript},
      {dir_ / "link.mp3", ImportFileKind::audio},
  };
  EXPECT_EQ(result.accepted, accepted);
  // Seven URLs went in and three were accepted; the folder, the missing file, the .mov and the
  // https address make up the four.
  EXPECT_EQ(result.refused, 4);
}

// A repeated file is passed over silently, so accepted and refused need not add up to the number
// of URLs: here two URLs give one and zero.
TEST_F(ClassifyTest, TheSameFileTwiceIsAcceptedOnceAndNotRefused) {
  writeFile(dir_ / "a.txt", "x");
  const auto result = classify({fileUrl(dir_ / "a.txt"), fileUrl(dir_ / "a.txt")});
  ASSERT_EQ(result.accepted.size(), 1u);
  EXPECT_EQ(result.refused, 0);
}

// The open panel has to let the user walk into folders, so its rule is wider than that of
// classify: talk.m4a, a folder, is enabled here but refused as an import. Links are judged by what
// they lead to.
TEST_F(ClassifyTest, PickerEnablesFoldersAndImportableRegularFilesOnly) {
  writeFile(dir_ / "a.md", "x");
  writeFile(dir_ / "clip.mov", "x");
  ASSERT_TRUE(fs_.createDirectory(dir_ / "talk.m4a"));
  ASSERT_TRUE(fs_.createDirectory(dir_ / "plain"));
  ASSERT_TRUE(fs_.symlink(dir_ / "a.md", dir_ / "link.mp3"));
  ASSERT_TRUE(fs_.symlink(dir_ / "plain", dir_ / "folderlink"));
  ImportPickerFilter filter(fs_);
  EXPECT_TRUE(filter.shouldEnable(fileUrl(dir_ / "a.md")));
  EXPECT_TRUE(filter.shouldEnable(fileUrl(dir_ / "talk.m4a")));
  EXPECT_TRUE(filter.shouldEnable(fileUrl(dir_ / "plain")));
  EXPECT_TRUE(filter.shouldEnable(fileUrl(dir_ / "folderlink")));
  EXPECT_TRUE(filter.shouldEnable(fileUrl(dir_ / "link.mp3")));
  EXPECT_FALSE(filter.shouldEnable(fileUrl(dir_ / "clip.mov")));
  EXPECT_FALSE(filter.shouldEnable(fileUrl(dir_ / "missing.mp3")));
  EXPECT_FALSE(filter.shouldEnable(QUrl("https://example.com/a.mp3")));
}

TEST(ImportFilesTest, ContentTypesAreKnownMimeTypesWithoutDuplicates) {
  const auto types = ImportFiles::contentTypes();
  ASSERT_FALSE(types.isEmpty());
  // A set drops duplicates, so equal sizes mean that the list had none.
  EXPECT_EQ(QSet<QString>(types.begin(), types.end()).size(), types.size());
  QMimeDatabase database;
  // The expected names are asked from the same MIME database rather than written out, because they
  // can differ between systems.
  EXPECT_EQ(types.first(), database.mimeTypeForFile("x.m4a", QMimeDatabase::MatchExtension).name());
  EXPECT_TRUE(
      types.contains(database.mimeTypeForFile("x.srt", QMimeDatabase::MatchExtension).name()));
  // This is the type QMimeDatabase gives for an extension it doesn't know, and in a filter it
  // would stand for files of every sort.
  for (const auto& type : types) EXPECT_NE(type, "application/octet-stream");
}

// The flags stand for armed, targeted and refused, in that order. Targeted wins over armed, and
// armed over refused, so an earlier refusal no longer shows once a new drag arms the target.
TEST(ImportTargetStateTest, ResolvesInPriorityOrderWithTextsAndGlyphs) {
  EXPECT_EQ(resolveImportTargetState(true, true, true), ImportTargetState::targeted);
  EXPECT_EQ(resolveImportTargetState(true, false, true), ImportTargetState::armed);
  EXPECT_EQ(resolveImportTargetState(false, false, true), ImportTargetState::refused);
  EXPECT_EQ(resolveImportTargetState(false, false, false), ImportTargetState::rest);
  EXPECT_EQ(text(ImportTargetState::refused), "Klovi can't import this file.");
  EXPECT_EQ(glyph(ImportTargetState::refused), "nosign");
  for (auto state :
       {ImportTargetState::rest, ImportTargetState::armed, ImportTargetState::targeted}) {
    EXPECT_EQ(text(state), "Drag audio file or transcript to import");
    EXPECT_EQ(glyph(state), "tray.and.arrow.down");
  }
}

TEST(OnceFlagTest, OnlyOneOfManyRacingThreadsWins) {
  OnceFlag flag;
  std::atomic<int> wins = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { wins += flag.claim() ? 1 : 0; });
  // Destroying a jthread joins it, so every claim has been made before the wins are read.
  threads.clear();
  EXPECT_EQ(wins.load(), 1);
  // The flag stays claimed after the race; it doesn't reset itself.
  EXPECT_FALSE(flag.claim());
}

// A dragged item that answers from another thread, with given bytes, or
// never; it notes a cancel.
class ScriptedProvider : public ImportDropProvider {
 public:
  enum class Mode { answerAtOnce, answerOnThread, never, noFileUrl };
  ScriptedProvider(Mode mode, std::optional<QByteArray> data = std::nullopt)
      : mode_(mode), data_(std::move(data)) {}
  // The worker reads data_ through this, so it must end before the members go. Destroying a
  // std::thread that is still joinable would also terminate the program.
  ~ScriptedProvider() override {
    if (worker_.joinable()) worker_.join();
  }

  bool hasFileUrl() const override { return mode_ != Mode::noFileUrl; }
  std::unique_ptr<ImportDropLoad> loadFileUrl(
      std::function<void(std::optional<QByteArray>)> done) override {
    // Here done runs before loadFileUrl has returned its load, so the loader has to cope with an
    // answer for which it holds no handle yet.
    if (mode_ == Mode::answerAtOnce) done(data_);
    if (mode_ == Mode::answerOnThread) worker_ = std::thread([this, done] { done(data_); });
    // The callback is kept rather than dropped, so to the loader the item looks like one that is
    // still working on its answer.
    if (mode_ == Mode::never) kept_ = std::move(done);
    return std::make_unique<Load>(cancelled_);
  }
  bool cancelled() const { return cancelled_->load(); }

 private:
  struct Load : ImportDropLoad {
    explicit Load(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    void cancel() override { *flag_ = true; }
    // Shared with the provider, so a cancel can still be noted after the provider itself is gone.
    std::shared_ptr<std::atomic<bool>> flag_;
  };
  Mode mode_;
  std::optional<QByteArray> data_;
  std::thread worker_;
  std::function<void(std::optional<QByteArray>)> kept_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

class DropLoaderTest : public ::testing::Test {
 protected:
  // Runs one drop to its end and returns its entries. The optional result keeps "no answer yet"
  // apart from an answer without entries.
  std::vector<std::optional<QUrl>> load(std::vector<std::shared_ptr<ImportDropProvider>> providers,
                                        double timeout) {
    QObject context;
    std::optional<std::vector<std::optional<QUrl>>> result;
    QEventLoop loop;
    ImportDropLoader::fileURLs(std::move(providers), timeout, &context, [&](auto urls) {
      result = std::move(urls);
      loop.quit();
    });
    // If the callback has already run, its quit() came before exec() and had no effect; entering
    // the loop now would mean waiting for the guard.
    if (!result) {
      // The guard turns a drop that never ends into a failed check instead of a test that hangs.
      QTimer::singleShot(testing::kSignalGuard, &loop, &QEventLoop::quit);
      loop.exec();
    }
    EXPECT_TRUE(result.has_value());
    return result.value_or(std::vector<std::optional<QUrl>>{});
  }
};

// The silent provider sits between two that answer at once, so its empty entry shows that the
// others keep their places: three providers give three entries, with the gap at index 1.
TEST_F(DropLoaderTest, EntriesKeepProviderOrderAndASilentProviderIsCancelledAtTheLimit) {
  auto silent = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::never);
  const auto urls = load({std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::answerAtOnce,
                                                             "file:///tmp/a.m4a"),
                          silent,
                          std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::answerAtOnce,
                                                             "file:///tmp/c.vtt")},
                         0.05);
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0], QUrl("file:///tmp/a.m4a"));
  EXPECT_EQ(urls[1], std::nullopt);
  EXPECT_EQ(urls[2], QUrl("file:///tmp/c.vtt"));
  EXPECT_TRUE(silent->cancelled());
}

// An item without a usable file URL still takes up an entry, so the result is as long as the list
// of providers. The limit of -5 shows that a negative value doesn't keep the drop from ending.
TEST_F(DropLoaderTest, ItemsWithoutAFileUrlOrWithBadDataGiveEmptyEntries) {
  const auto urls =
      load({std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::noFileUrl),
            std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::answerAtOnce, std::nullopt),
            std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::answerAtOnce,
                                               "https://example.com/a.mp3")},
           -5);
  EXPECT_EQ(urls, (std::vector<std::optional<QUrl>>{std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(DropLoaderTest, AnswersFromOtherThreadsEndTheDropBeforeTheLimit) {
  // The limit is far beyond the test's guard: the drop must end on the
  // answers alone.
  const auto urls = load({std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::answerOnThread,
                                                             "file:///tmp/a.m4a"),
                          std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::answerOnThread,
                                                             "file:///tmp/b.txt")},
                         3600);
  // Either thread may finish first, yet the entries follow the order of the providers.
  EXPECT_EQ(urls, (std::vector<std::optional<QUrl>>{QUrl("file:///tmp/a.m4a"),
                                                    QUrl("file:///tmp/b.txt")}));
}

// A dragged item the caller lets go of while its load is pending: the test
// answers it by hand, from a thread of its own. What the provider leaves
// behind notes its cancel and its destruction.
class HandedProvider : public ImportDropProvider {
 public:
  // Shared by the test, the provider and its load, so the test can still read the flags and give
  // an answer after the provider has been destroyed.
  struct Trace {
    // Guards done, which loadFileUrl stores and answer takes out.
    std::mutex mu;
    std::function<void(std::optional<QByteArray>)> done;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> destroyed = false;

    // Gives the pending load its answer from another thread.
    void answer(std::optional<QByteArray> data) {
      std::function<void(std::optional<QByteArray>)> taken;
      {
        std::lock_guard lock(mu);
        // The callback is moved out under the lock but called after its release, so whatever it
        // sets off can't block on this mutex. The move also leaves no copy behind in the trace, so
        // answer is meant for one call per load.
        taken = std::move(done);
      }
      // The join means that the answer has been handed over completely when this function returns.
      std::thread([&] { taken(std::move(data)); }).join();
    }
  };

  explicit HandedProvider(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}
  ~HandedProvider() override { trace_->destroyed = true; }

  bool hasFileUrl() const override { return true; }
  std::unique_ptr<ImportDropLoad> loadFileUrl(
      std::function<void(std::optional<QByteArray>)> done) override {
    std::lock_guard lock(trace_->mu);
    trace_->done = std::move(done);
    return std::make_unique<Load>(trace_);
  }

 private:
  struct Load : ImportDropLoad {
    explicit Load(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}
    void cancel() override { trace_->cancelled = true; }
    std::shared_ptr<Trace> trace_;
  };
  std::shared_ptr<Trace> trace_;
};

TEST_F(DropLoaderTest, AProviderTheCallerDroppedLivesUntilItsEntryIsDecided) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answered" : "timed out");
    auto trace = std::make_shared<HandedProvider::Trace>();
    QObject context;
    std::optional<std::vector<std::optional<QUrl>>> result;
    // The list and the test's only reference to the provider are temporaries that end with this
    // statement, so from here on nothing but the loader can keep the provider alive.
    ImportDropLoader::fileURLs({std::make_shared<HandedProvider>(trace)}, answers ? 3600 : 0.05,
                               &context, [&](auto urls) { result = std::move(urls); });
    // The caller holds no reference any more; the load is still pending.
    EXPECT_FALSE(trace->destroyed);
    if (answers) trace->answer("file:///tmp/a.m4a");
    // The events have to run for the result to arrive, and the check must stop the test on failure
    // because the result is dereferenced next.
    ASSERT_TRUE(testing::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, (std::vector<std::optional<QUrl>>{
                           answers ? std::optional(QUrl("file:///tmp/a.m4a")) : std::nullopt}));
    // Only a load that ran into the limit is cancelled; one that answered is left alone.
    EXPECT_EQ(trace->cancelled, !answers);
    // Decided: the loader has let the provider go.
    EXPECT_TRUE(trace->destroyed);
  }
}

TEST_F(DropLoaderTest, AContextDestroyedFirstGetsNoAnswerAndLetsItsProvidersGo) {
  auto trace = std::make_shared<HandedProvider::Trace>();
  auto context = std::make_unique<QObject>();
  bool called = false;
  ImportDropLoader::fileURLs({std::make_shared<HandedProvider>(trace)}, 3600, context.get(),
                             [&](auto) { called = true; });
  context.reset();
  // The providers go as soon as the context is destroyed, without waiting for the event loop or
  // the limit.
  EXPECT_TRUE(trace->destroyed);
  // A late answer from another thread reaches nothing.
  trace->answer("file:///tmp/a.m4a");
  // An answer wrongly posted would wait in the queue, so without this step the check below would
  // pass even if one were on its way.
  testing::drainEvents();
  EXPECT_FALSE(called);
}

TEST_F(DropLoaderTest, AnswersRacingTheContextsDestructionNeverReachIt) {
  // Each answer comes on a thread of its own while the context is being
  // destroyed; posted answers die with the context, later ones are never
  // posted.
  std::vector<std::shared_ptr<ImportDropProvider>> providers;
  int called = 0;
  // Each round lets the thread and the delete meet at a slightly different moment, so many rounds
  // cover more of the possible orders.
  for (int i = 0; i < 200; ++i) {
    auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::answerOnThread,
                                                       "file:///tmp/a.m4a");
    // This reference keeps the provider alive after the loader has let it go, so its thread is
    // joined by the clear below.
    providers.push_back(provider);
    auto* context = new QObject;
    ImportDropLoader::fileURLs({provider}, 3600, context, [&](auto) { ++called; });
    delete context;
  }
  // Destroying the providers joins their threads, so no answer can still be under way when the
  // events are drained.
  providers.clear();
  testing::drainEvents();
  EXPECT_EQ(called, 0);
}

}  // namespace
}  // namespace klovi::app
