// Every writer of the settings folder (the settings file, the destinations
// file replaced or created, the template store, the template roster) killed
// by SIGKILL in the middle of its commit, forty times over: each kill leaves
// its temporary file, a whole or partial copy of the document, and the next
// write removes it. A live writer's temporary file is
// never taken for a dead one's. The writers are this test binary started
// again as a child, held at one step of its commit until it is killed or
// let go.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "klovi/app/destinations/destination_store_writer.h"
#include "klovi/app/destinations/template_store_writer.h"
#include "klovi/app/env/config_writer.h"
#include "klovi/app/templates/template_shortcuts.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::ChildProcess;

constexpr std::uint32_t kSeed = 20261229;
constexpr int kKills = 40;

// The steps of a commit a writer can be held at: just after its temporary
// file was created, or before the mode, rename or link that uses it.
enum class Step { created, moded, renamed, linked };

const char* stepName(Step step) {
  switch (step) {
    case Step::created:
      return "created";
    case Step::moded:
      return "moded";
    case Step::renamed:
      return "renamed";
    case Step::linked:
      return "linked";
  }
  return "?";
}

bool isTemp(const std::string& path) { return platform::baseName(path).starts_with(".cw-"); }

// Holds the writer at `step`: says "held" on standard output and waits for
// a line on standard input.
class HoldingFileSystem : public platform::FileSystemWrapper {
 public:
  HoldingFileSystem(platform::FileSystem& target, Step step)
      : FileSystemWrapper(target), step_(step) {}

  std::expected<std::unique_ptr<platform::File>, platform::Error> open(
      const std::string& path, const platform::OpenOptions& options) override {
    auto file = FileSystemWrapper::open(path, options);
    if (file && options.exclusive && isTemp(path)) hold(Step::created);
    return file;
  }
  std::expected<void, platform::Error> setMode(const std::string& path,
                                               std::uint32_t mode) override {
    if (isTemp(path)) hold(Step::moded);
    return FileSystemWrapper::setMode(path, mode);
  }
  std::expected<void, platform::Error> rename(const std::string& from,
                                              const std::string& to) override {
    if (isTemp(from)) hold(Step::renamed);
    return FileSystemWrapper::rename(from, to);
  }
  std::expected<void, platform::Error> link(const std::string& existing,
                                            const std::string& path) override {
    if (isTemp(existing)) hold(Step::linked);
    return FileSystemWrapper::link(existing, path);
  }

 private:
  void hold(Step at) {
    if (at != step_) return;
    std::cout << "held" << std::endl;
    std::string line;
    std::getline(std::cin, line);
  }

  Step step_;
};

delivery::DestinationProfileStore destinations(int n) {
  delivery::DestinationProfileStore store;
  delivery::DestinationProfile profile;
  profile.profileId = "notes";
  profile.connector = delivery::ConnectorType::markdownFolder;
  profile.displayName = "Notes";
  profile.config = {{"folder_path", delivery::JSONValue::string("/notes/" + std::to_string(n))}};
  store.profiles.push_back(std::move(profile));
  store.defaults["meeting"] = "notes";
  return store;
}

templates::TemplateStore templateStore(int n) {
  templates::TemplateStore store;
  templates::NoteTemplate t;
  t.id = "t1";
  t.name = "Template " + std::to_string(n);
  t.sections.emplace_back("Summary", "What was said in round " + std::to_string(n));
  store.templates.push_back(std::move(t));
  return store;
}

// One writer of the settings folder: its document, the steps its commit
// has, and a write of version `n` through `sys` (true when written).
struct Writer {
  std::string name;
  std::string fileName;
  std::vector<Step> steps;
  std::function<bool(platform::Services& sys, library::RefusalLog& refusals,
                     const std::string& path, const std::string& home, int n)>
      write;
  // What the document holds once version `n` is written.
  std::function<bool(const std::string& text, int n)> holds;
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"settings",
       "env",
       {Step::created, Step::moded, Step::renamed},
       [](platform::Services& sys, library::RefusalLog& refusals, const std::string& path,
          const std::string& home, int n) {
         return ConfigWriter(sys, refusals)
             .writeEnv({{"OPENAI_API_KEY", "sk-round-" + std::to_string(n)}}, path, home)
             .has_value();
       },
       [](const std::string& text, int n) {
         return text == "export OPENAI_API_KEY=\"sk-round-" + std::to_string(n) + "\"\n";
       }},
      {"destinations",
       "destinations.json",
       {Step::created, Step::moded, Step::renamed},
       [](platform::Services& sys, library::RefusalLog& refusals, const std::string& path,
          const std::string& home, int n) {
         return DestinationStoreWriter(sys, refusals)
             .write(destinations(n), path, home, true)
             .has_value();
       },
       [](const std::string& text, int n) {
         return text == *DestinationStoreWriter::encode(destinations(n));
       }},
      {"new-destinations",
       "destinations.json",
       {Step::created, Step::linked},
       [](platform::Services& sys, library::RefusalLog& refusals, const std::string& path,
          const std::string& home, int n) {
         return DestinationStoreWriter(sys, refusals)
             .write(destinations(n), path, home, false)
             .has_value();
       },
       [](const std::string& text, int n) {
         return text == *DestinationStoreWriter::encode(destinations(n));
       }},
      {"templates",
       "templates.json",
       {Step::created, Step::moded, Step::renamed},
       [](platform::Services& sys, library::RefusalLog& refusals, const std::string& path,
          const std::string& home, int n) {
         return TemplateStoreWriter(sys, refusals).write(templateStore(n), path, home).has_value();
       },
       [](const std::string& text, int n) {
         return text == *TemplateStoreWriter::encode(templateStore(n));
       }},
      {"template-shortcuts",
       "template-shortcuts.json",
       {Step::created, Step::moded, Step::renamed},
       [](platform::Services& sys, library::RefusalLog& refusals, const std::string& path,
          const std::string& home, int n) {
         TemplateShortcuts::Roster roster;
         roster.shortcuts.push_back({.id = "t" + std::to_string(n), .name = "Round", .hotkey = {}});
         return TemplateShortcuts(sys, refusals).write(roster, path, home).has_value();
       },
       [](const std::string& text, int n) {
         auto roster = TemplateShortcuts::decode(text);
         return roster && roster->shortcuts.size() == 1 &&
                roster->shortcuts[0].id == "t" + std::to_string(n);
       }},
  };
  return all;
}

const Writer& writerNamed(const std::string& name) {
  for (const Writer& writer : writers()) {
    if (writer.name == name) return writer;
  }
  std::abort();
}

// Args: writer, folder, home, step, version. Writes that version over the
// real file system, held at the step; says "done" once written.
int heldWriter(const std::vector<std::string>& args) {
  const Writer& writer = writerNamed(args[0]);
  Step step = Step::created;
  for (Step each : {Step::created, Step::moded, Step::renamed, Step::linked}) {
    if (args[3] == stepName(each)) step = each;
  }
  HoldingFileSystem fs(platform::FileSystem::posix(), step);
  platform::OfflineHttpClient http;
  platform::Services sys{fs, platform::Environment::process(), platform::Clock::real(), http,
                         platform::Random::secure()};
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
  if (!writer.write(sys, refusals, args[1] + "/" + writer.fileName, args[2], std::stoi(args[4]))) {
    return 1;
  }
  std::cout << "done" << std::endl;
  return 0;
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"held-settings-folder-writer", heldWriter},
});

class KilledWritersTest : public ::testing::TestWithParam<std::string> {
 protected:
  KilledWritersTest() { fs::create_directories(folder()); }

  const Writer& writer() const { return writerNamed(GetParam()); }
  std::string folder() const { return home_ + "/.config/klovi"; }
  std::string document(const Writer& w) const { return folder() + "/" + w.fileName; }

  ChildProcess held(const Writer& w, Step step, int n) const {
    return ChildProcess::inRole("held-settings-folder-writer",
                                {w.name, folder(), home_, stepName(step), std::to_string(n)});
  }
  std::vector<std::string> temps() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".cw-")) found.push_back(name);
    }
    return found;
  }
  bool write(const Writer& w, int n) {
    return w.write(services_.sys, services_.refusals, document(w), home_, n);
  }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  testing::TestServices services_{home_};
};

TEST_P(KilledWritersTest, TheNextWriteRemovesWhatKilledWritersLeft) {
  std::mt19937 random(kSeed);
  std::cout << "seed " << kSeed << "\n";
  const Writer& w = writer();
  for (int kill = 0; kill < kKills; ++kill) {
    const Step step = w.steps[random() % w.steps.size()];
    SCOPED_TRACE(std::string("kill ") + std::to_string(kill) + " at " + stepName(step));
    ChildProcess child = held(w, step, kill);
    ASSERT_EQ(child.readLine(), "held\n");
    child.kill(SIGKILL);
    ASSERT_EQ(child.wait(), 128 + SIGKILL);
    // The killed commit left its temporary file; the commit of the writer
    // started after it removed the one before.
    ASSERT_EQ(temps().size(), 1u);
  }

  ASSERT_TRUE(write(w, 99));
  EXPECT_EQ(temps(), std::vector<std::string>{});
  EXPECT_TRUE(w.holds(klovi::testing::readFile(document(w)), 99));
}

// Another writer of the folder, with a lock of its own, writes while this
// one is held mid-commit: the live writer's temporary file stays, and its
// commit completes once it is let go.
TEST_P(KilledWritersTest, ALiveWritersTemporaryFileIsLeftToIt) {
  const Writer& w = writer();
  const Writer& other = writerNamed(w.name == "settings" ? "templates" : "settings");
  ChildProcess child = held(w, w.steps.back(), 7);
  ASSERT_EQ(child.readLine(), "held\n");
  const std::vector<std::string> live = temps();
  ASSERT_EQ(live.size(), 1u);

  ASSERT_TRUE(write(other, 1));
  EXPECT_EQ(ConfigWriter(services_.sys, services_.refusals).removeAbandonedTemps(folder()), 0u);
  EXPECT_EQ(temps(), live);

  ASSERT_TRUE(child.send("go\n"));
  EXPECT_EQ(child.readLine(), "done\n");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(w.holds(klovi::testing::readFile(document(w)), 7));
  EXPECT_TRUE(other.holds(klovi::testing::readFile(document(other)), 1));
  EXPECT_EQ(temps(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, KilledWritersTest,
                         ::testing::Values("settings", "destinations", "new-destinations",
                                           "templates", "template-shortcuts"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace klovi::app
