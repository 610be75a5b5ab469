// Both writers of the user's documents in the settings folder (the
// destinations and the template store) against other real processes: one
// that holds the writer's lock past the 10 s wait or lets go within it, and
// a writer killed by SIGKILL in the middle of its writes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/destinations/destination_store_writer.h"
#include "klovi/app/destinations/template_store_writer.h"
#include "klovi/app/env/env_lock.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/clock_wrapper.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/templates/template_limits.h"
#include "klovi/templates/template_store_codec.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::readFile;

// Why a write failed: the settings writer's error, when it was one, and
// the sentence the user reads.
struct Failure {
  std::optional<ConfigWriterError> config;
  std::string userText;
};

// One writer under test: its document, its lock, and version `n` of a
// store (n entries, at most maxEntries), written, encoded and recognised.
struct Subject {
  std::string name;
  std::string fileName;
  std::string lockName;
  int maxEntries;
  // Writes version `n` at `path` (replacing) through a writer over `sys`;
  // none when it was written.
  std::function<std::optional<Failure>(platform::Services& sys, library::RefusalLog& refusals,
                                       const std::string& path, const std::string& home, int n)>
      write;
  std::function<std::string(int n)> bytes;
  // Whether `text` is one whole store that could be written again.
  std::function<bool(const std::string& text)> whole;
};

template <typename Written>
std::optional<Failure> failureOf(const Written& written) {
  if (written) return std::nullopt;
  return Failure{written.error().config(), written.error().userText()};
}

delivery::DestinationProfileStore destinations(int n) {
  delivery::DestinationProfileStore store;
  for (int i = 0; i < n; ++i) {
    delivery::DestinationProfile profile;
    profile.profileId = "p" + std::to_string(i);
    profile.connector = delivery::ConnectorType::markdownFolder;
    profile.displayName = "Notes";
    profile.config = {{"folder_path", delivery::JSONValue::string("/notes/" + std::to_string(n))}};
    store.profiles.push_back(std::move(profile));
  }
  store.defaults["meeting"] = "p0";
  return store;
}

templates::TemplateStore templateStore(int n) {
  templates::TemplateStore store;
  for (int i = 0; i < n; ++i) {
    templates::NoteTemplate t;
    t.id = "t" + std::to_string(i);
    t.name = "Template " + std::to_string(i);
    t.sections.emplace_back("Summary", "What was said in round " + std::to_string(n));
    store.templates.push_back(std::move(t));
  }
  return store;
}

const std::vector<Subject>& subjects() {
  static const std::vector<Subject> all = {
      {"destinations", "destinations.json", std::string(DestinationStoreWriter::kLockName), 200,
       [](platform::Services& sys, library::RefusalLog& refusals, const std::string& path,
          const std::string& home, int n) {
         DestinationStoreWriter writer(sys, refusals);
         return failureOf(writer.write(destinations(n), path, home, true));
       },
       [](int n) { return *delivery::SchemaCodec::encodeLine(destinations(n)) + "\n"; },
       [](const std::string& text) {
         auto store = delivery::SchemaCodec::decode<delivery::DestinationProfileStore>(text);
         return text.ends_with("\n") && store && store->validateForWrite().empty();
       }},
      {"templates", "templates.json", std::string(TemplateStoreWriter::kLockName),
       templates::TemplateLimits::maxUserTemplates,
       [](platform::Services& sys, library::RefusalLog& refusals, const std::string& path,
          const std::string& home, int n) {
         TemplateStoreWriter writer(sys, refusals);
         return failureOf(writer.write(templateStore(n), path, home));
       },
       [](int n) { return *templates::TemplateStoreCodec::encode(templateStore(n)) + "\n"; },
       [](const std::string& text) {
         auto store = templates::TemplateStoreCodec::decode(text);
         return text.ends_with("\n") && store && store->validateForWrite().empty();
       }},
  };
  return all;
}

const Subject& subjectNamed(const std::string& name) {
  for (const auto& subject : subjects()) {
    if (subject.name == name) return subject;
  }
  std::abort();
}

struct RealServices {
  platform::OfflineHttpClient http;
  platform::Services sys{platform::FileSystem::posix(), platform::Environment::process(),
                         platform::Clock::real(), http, platform::Random::secure()};
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
};

// Args: subject, store path, home. Rewrites the store with ever more
// entries until it is killed; says "wrote" after the first write.
int storeWriterForever(const std::vector<std::string>& args) {
  RealServices services;
  const Subject& subject = subjectNamed(args[0]);
  for (int round = 1;; ++round) {
    const int entries = round % subject.maxEntries + 1;
    if (subject.write(services.sys, services.refusals, args[1], args[2], entries)) {
      return 1;
    }
    if (round == 1) std::cout << "wrote" << std::endl;
  }
}

// Args: lock path. Holds the lock until its input says "release", answers
// "released", then waits for its input to close.
int holdStoreLock(const std::vector<std::string>& args) {
  auto lock = EnvLock::open(platform::FileSystem::posix(), args[0]);
  if (!lock || !lock->acquire(platform::Clock::real(), std::chrono::milliseconds(0))) return 1;
  std::cout << "held" << std::endl;
  std::string line;
  while (std::getline(std::cin, line) && line != "release") {
  }
  lock->release();
  std::cout << "released" << std::endl;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"store-writer-forever", storeWriterForever},
    {"hold-store-lock", holdStoreLock},
});

// Sleeps on the test's manual clock; on the given sleep, asks the holder
// to let go and waits until it has.
class ReleasingClock : public platform::ClockWrapper {
 public:
  ReleasingClock(platform::Clock& target, klovi::testing::ChildProcess& holder, int onSleep)
      : ClockWrapper(target), holder_(holder), onSleep_(onSleep) {}
  void sleepFor(std::chrono::nanoseconds duration) override {
    ClockWrapper::sleepFor(duration);
    if (++sleeps_ == onSleep_) {
      holder_.send("release\n");
      EXPECT_EQ(holder_.readLine(), "released\n");
    }
  }

 private:
  klovi::testing::ChildProcess& holder_;
  int onSleep_;
  int sleeps_ = 0;
};

class StoreWriterProcessTest : public ::testing::TestWithParam<std::string> {
 protected:
  const Subject& subject() const { return subjectNamed(GetParam()); }
  std::string folder() const { return home_ + "/.config/klovi"; }
  std::string store() const { return folder() + "/" + subject().fileName; }
  std::string lock() const { return folder() + "/" + subject().lockName; }
  std::optional<Failure> write(int n) {
    return subject().write(services_.sys, services_.refusals, store(), home_, n);
  }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  testing::TestServices services_{home_};
};

TEST_P(StoreWriterProcessTest, ALockHeldByAnotherProcessPastTenSecondsTimesOut) {
  ASSERT_FALSE(write(1));
  auto holder = klovi::testing::ChildProcess::inRole("hold-store-lock", {lock()});
  ASSERT_EQ(holder.readLine(), "held\n");

  auto failed = write(2);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->config);
  EXPECT_EQ(*failed->config, ConfigWriterError::lockTimeout(lock()));
  EXPECT_EQ(failed->userText,
            "Klovi couldn't get exclusive access to your settings folder (" + lock() +
                ") \u2014 another copy of Klovi may be writing to it. Quit any other Klovi window "
                "and try again.");
  EXPECT_EQ(readFile(store()), subject().bytes(1));
  holder.closeInput();
  EXPECT_EQ(holder.wait(), 0);
}

TEST_P(StoreWriterProcessTest, ALockReleasedWithinTheWaitLetsTheWriteThrough) {
  ASSERT_FALSE(write(1));
  auto holder = klovi::testing::ChildProcess::inRole("hold-store-lock", {lock()});
  ASSERT_EQ(holder.readLine(), "held\n");

  // 100 polls of 50 ms: let go after five seconds of waiting.
  ReleasingClock clock(services_.clock, holder, 100);
  platform::Services sys{services_.fs, services_.env, clock, services_.http, services_.random};
  auto failed = subject().write(sys, services_.refusals, store(), home_, 2);
  EXPECT_FALSE(failed) << failed->userText;
  EXPECT_EQ(readFile(store()), subject().bytes(2));
  holder.closeInput();
  EXPECT_EQ(holder.wait(), 0);
}

TEST_P(StoreWriterProcessTest, AWriterKilledMidWriteLeavesAWholeFile) {
  fs::create_directories(folder());
  auto writer =
      klovi::testing::ChildProcess::inRole("store-writer-forever", {GetParam(), store(), home_});
  ASSERT_EQ(writer.readLine(), "wrote\n");
  // Every read while it writes finds one whole store.
  for (int i = 0; i < 50; ++i) {
    const auto text = readFile(store());
    ASSERT_TRUE(subject().whole(text)) << text.size();
  }
  writer.kill(SIGKILL);
  EXPECT_EQ(writer.wait(), 128 + SIGKILL);
  EXPECT_TRUE(subject().whole(readFile(store())));
  // A temporary file may survive the kill; it never carries the store's name.
  for (const auto& entry : fs::directory_iterator(folder())) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name == subject().fileName || name == subject().lockName ||
                name.starts_with(".cw-"))
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(BothWriters, StoreWriterProcessTest,
                         ::testing::Values("destinations", "templates"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace klovi::app
