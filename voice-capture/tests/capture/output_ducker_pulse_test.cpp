// The output ducker on a real sound server that remembers each
// application's last volume, on both servers users run where the case
// holds on both: PulseAudio's daemon (with module-stream-restore) and
// PipeWire's PulseAudio server (whose session manager keeps those volumes;
// its cases skip when PipeWire is not installed). Other clients are
// `paplay` players of a sox tone and players that pause as a music player
// does (klovi/testing/pulse_playing_client.h), volumes are read with
// `pactl -f json` and
// moved with `pactl set-sink-input-volume`, and other instances are this
// test binary in a child role, one of which is killed with SIGKILL while it
// has the players ducked; the ducker that comes after a crash has a
// connection of its own to the server, made after it, as a new process
// would. Ramps run on an injected sleep that returns at once; the outcomes
// are what the tests check.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "klovi/json/parser.h"
#include "klovi/platform/audio_system.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/testing/change_waiter.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/pipewire_server.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/pulse_playing_client.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/capture/output_ducker.h"

namespace klovi::voice {
namespace {

using testing::ChildProcess;
using testing::PulseDaemon;
using testing::SoundServer;

// A ducker as the application makes one, but with a sleep that returns at
// once and its lines kept.
OutputDucker::Deps testDeps(platform::AudioSystem& audio, const std::string& stateDir,
                            std::function<void(const std::string&)> log) {
  static platform::OfflineHttpClient http;
  static const platform::Services services{
      platform::FileSystem::posix(), platform::Environment::process(), platform::Clock::real(),
      http, platform::Random::secure()};
  OutputDucker::Deps deps = OutputDucker::Deps::live(
      audio, services, platform::ProcessTable::system(), "/nonexistent/env", stateDir);
  deps.sleep = [](double) {};
  deps.log = std::move(log);
  return deps;
}

// Args: server, cookie file, state folder. Ducks every player, says
// "ducked", then holds the duck until its input ends and restores.
const bool kRoles = testing::addChildRoles({
    {"duck-and-hold",
     [](const std::vector<std::string>& args) {
       auto audio = platform::makePulseAudioSystem(args.at(0), "klovi-child", args.at(1));
       OutputDucker ducker(testDeps(*audio, args.at(2), [](const std::string&) {}),
                           OutputDucker::Config::standard());
       ducker.duck();
       ducker.quiesce();
       std::cout << (ducker.isDucked() ? "ducked" : "not ducked") << std::endl;
       std::string rest;
       std::getline(std::cin, rest);
       ducker.restore();
       ducker.quiesce();
       return 0;
     }},
});

enum class Server { pulseAudio, pipeWire };

std::string serverName(const ::testing::TestParamInfo<Server>& info) {
  return info.param == Server::pipeWire ? "PipeWire" : "PulseAudio";
}

class OutputDuckerPulseTest : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    if (GetParam() == Server::pipeWire) {
      if (!testing::PipeWireServer::installed()) {
        GTEST_SKIP() << "PipeWire is not installed (pipewire, pipewire-pulse, wireplumber)";
      }
      auto server = std::make_unique<testing::PipeWireServer>();
      pipeWire_ = server.get();
      daemon_ = std::move(server);
    } else {
      daemon_ = std::make_unique<PulseDaemon>(testing::PulseDaemonOptions{.streamRestore = true});
    }
    ASSERT_TRUE(daemon_->started());
    audio_ = platform::makePulseAudioSystem(daemon_->server(), "klovi-test", daemon_->cookieFile());
    tone_ = testing::makeTone(daemon_->dir() + "/tone.wav", 300, 440, 8000);
    auto watch = audio_->watch([this](const platform::AudioEvent&) { changes_.notify(); });
    ASSERT_TRUE(watch);
    watch_ = std::move(*watch);
  }
  // Whether the server starts an application's next stream at the level
  // it last saw on its streams, whatever was written for the application
  // while they played (PipeWire's session manager).
  bool startsAtTheLastLevelSeen() const { return GetParam() == Server::pipeWire; }

  // The watch goes first: its calls reach `changes_`, which goes before it.
  void TearDown() override { watch_.reset(); }

  // Starts a player named `name`, waits until its stream plays and sets its
  // volume to `percent`.
  pid_t startPlayer(const std::string& name, int percent) {
    const pid_t pid = daemon_->play("speakers", tone_, {"--client-name=" + name});
    waitFor([&] { return streamIndex(name).has_value(); });
    if (percent != 100) setVolume(name, percent);
    return pid;
  }

  // A player named `name` that pauses on command, at `percent`.
  std::unique_ptr<testing::PulsePlayingClient> startPausingPlayer(const std::string& name,
                                                                  int percent) {
    auto player = std::make_unique<testing::PulsePlayingClient>(
        daemon_->server(), daemon_->cookieFile(), "speakers", name, daemon_->env());
    EXPECT_TRUE(player->started());
    waitFor([&] { return streamIndex(name).has_value(); });
    if (percent != 100) setVolume(name, percent);
    return player;
  }
  void endPausingPlayer(testing::PulsePlayingClient& player, const std::string& name) {
    awaitLevelTaken(name);
    EXPECT_EQ(player.finish(), 0);
    waitFor([&] { return !streamIndex(name).has_value(); });
  }

  void stopPlayer(pid_t pid, const std::string& name) {
    awaitLevelTaken(name);
    ::kill(pid, SIGTERM);
    (void)daemon_->waitPlayer(pid);
    waitFor([&] { return !streamIndex(name).has_value(); });
  }

  // A player is ended as a user ends one, long after its last change: on
  // PipeWire, once the session manager has taken the stream's level as the
  // one the player's next stream starts from.
  void awaitLevelTaken(const std::string& name) {
    if (pipeWire_ == nullptr) return;
    const double level = percent(name);
    EXPECT_TRUE(pipeWire_->awaitRememberedLevel(name, level))
        << "the session manager never took " << name << "'s " << level << "%";
  }

  // Blocks until `ready` holds, checking again on every server event.
  template <typename Ready>
  void waitFor(Ready ready) {
    if (!changes_.waitFor(ready)) FAIL() << "the server never reached the awaited state";
  }

  // The players' streams as pactl lists them: by client name, the stream
  // index and the loudest channel's volume in percent.
  struct Stream {
    long index = -1;
    double percent = -1;
  };
  std::map<std::string, Stream> streams() {
    std::string out;
    EXPECT_EQ(daemon_->pactl({"-f", "json", "list", "sink-inputs"}, &out), 0);
    std::map<std::string, Stream> found;
    json::Parser parser;
    auto root = parser.parse(out);
    if (!root || !root->isArray()) {
      ADD_FAILURE() << "pactl printed no JSON list: " << out;
      return found;
    }
    for (const json::Node& input : root->elements()) {
      const auto properties = input.find("properties");
      const auto name = properties ? properties->find("application.name") : std::nullopt;
      if (!name || !name->isString()) continue;
      Stream stream;
      stream.index = static_cast<long>(input.find("index")->numericValue().value_or(-1));
      double loudest = 0;
      for (const auto& member : input.find("volume")->members()) {
        loudest = std::max(loudest, member.value.find("value")->numericValue().value_or(0));
      }
      stream.percent = std::round(loudest * 1000.0 / 65536.0) / 10.0;
      found[std::string(name->string())] = stream;
    }
    return found;
  }
  std::optional<long> streamIndex(const std::string& name) {
    auto all = streams();
    if (auto it = all.find(name); it != all.end()) return it->second.index;
    return std::nullopt;
  }
  double percent(const std::string& name) {
    auto all = streams();
    auto it = all.find(name);
    return it != all.end() ? it->second.percent : -1;
  }
  void setVolume(const std::string& name, int percent) {
    const auto index = streamIndex(name);
    ASSERT_TRUE(index);
    ASSERT_EQ(daemon_->pactl(
                  {"set-sink-input-volume", std::to_string(*index), std::to_string(percent) + "%"}),
              0);
  }

  std::vector<std::string> snapshots() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(state_.path())) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  OutputDucker::Deps deps() { return deps(*audio_); }
  OutputDucker::Deps deps(platform::AudioSystem& audio) {
    return testDeps(audio, state_.path(), [this](const std::string& line) {
      {
        std::lock_guard lock(linesMu_);
        lines_.push_back(line);
      }
      said_.notify();
    });
  }
  // A connection to the server of a process started after a crash: it has
  // seen nothing of what came before.
  std::unique_ptr<platform::AudioSystem> freshConnection() {
    return platform::makePulseAudioSystem(daemon_->server(), "klovi-next", daemon_->cookieFile());
  }
  // Blocks until the ducker has logged a line holding `part`.
  void awaitLine(std::string_view part) {
    if (!said_.waitFor([&] { return logged(part); })) FAIL() << "never logged: " << part;
  }
  bool logged(std::string_view part) {
    std::lock_guard lock(linesMu_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  ChildProcess startOtherInstance() {
    ChildProcess child = ChildProcess::inRole(
        "duck-and-hold", {daemon_->server(), daemon_->cookieFile(), state_.path()});
    EXPECT_EQ(child.readLine(), "ducked\n");
    return child;
  }

  std::unique_ptr<SoundServer> daemon_;
  testing::PipeWireServer* pipeWire_ = nullptr;  // daemon_, when it is PipeWire's
  std::unique_ptr<platform::AudioSystem> audio_;
  std::unique_ptr<platform::AudioWatch> watch_;
  testing::TempDir state_;
  std::string tone_;
  testing::ChangeWaiter changes_;
  testing::ChangeWaiter said_;
  std::mutex linesMu_;
  std::vector<std::string> lines_;
};

// The cases that turn on the level a player's next stream starts from, which
// the server remembers for its application.
class OutputDuckerRememberedLevelTest : public OutputDuckerPulseTest {};

TEST_P(OutputDuckerPulseTest, StreamsRampToAQuarterOfTheirLevelAndBack) {
  startPlayer("music", 100);
  startPlayer("video", 60);
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  ducker.duck();
  ducker.quiesce();
  EXPECT_EQ(percent("music"), 25);
  EXPECT_EQ(percent("video"), 15);
  EXPECT_EQ(snapshots().size(), 2u);
  ducker.restore();
  ducker.quiesce();
  EXPECT_EQ(percent("music"), 100);
  EXPECT_EQ(percent("video"), 60);
  EXPECT_TRUE(snapshots().empty());
}

TEST_P(OutputDuckerPulseTest, StreamTheUserMovedDuringTheCaptureStaysPut) {
  startPlayer("music", 100);
  startPlayer("video", 60);
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  ducker.duck();
  ducker.quiesce();
  setVolume("video", 80);
  ducker.restore();
  ducker.quiesce();
  EXPECT_EQ(percent("music"), 100);
  EXPECT_EQ(percent("video"), 80);
  EXPECT_TRUE(
      logged("leaving the output where it is — it moved during the capture (80%, we had set 15%)"));
  EXPECT_TRUE(snapshots().empty());
}

// A player restarted during the capture plays at its own volume, not the
// lowered one: the ducker lowers only the streams that played when the duck
// began. PipeWire's session manager starts the new stream at the level it
// last saw on the player's streams, ours, whatever is written for the
// player: there the ducker puts it back as soon as it plays.
TEST_P(OutputDuckerRememberedLevelTest, PlayerRestartedWhileDuckedStartsAtItsOwnVolume) {
  startPlayer("music", 100);
  const pid_t video = startPlayer("video", 60);
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  ducker.duck();
  ducker.quiesce();
  ASSERT_EQ(percent("video"), 15);
  stopPlayer(video, "video");
  startPlayer("video", 100);  // 100: left as the server starts it
  waitFor([&] { return percent("video") == 60; });
  EXPECT_EQ(percent("music"), 25) << "the stream that played all along stays lowered";
  ducker.restore();
  ducker.quiesce();
  EXPECT_EQ(percent("music"), 100);
  EXPECT_EQ(percent("video"), 60);
  EXPECT_TRUE(snapshots().empty()) << "the ended stream's record is retired";
}

TEST_P(OutputDuckerPulseTest, LiveInstancesRecordBlocksASecondDuck) {
  startPlayer("music", 100);
  startPlayer("video", 60);
  ChildProcess other = startOtherInstance();
  ASSERT_EQ(percent("music"), 25);
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  ducker.duck();
  ducker.quiesce();
  EXPECT_FALSE(ducker.isDucked());
  EXPECT_EQ(percent("music"), 25) << "not ducked again to 6%";
  EXPECT_EQ(percent("video"), 15);
  EXPECT_TRUE(logged("another Klovi (pid " + std::to_string(other.pid()) + ") is holding"));
  other.closeInput();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(percent("music"), 100);
  EXPECT_EQ(percent("video"), 60);
  EXPECT_TRUE(snapshots().empty());
}

TEST_P(OutputDuckerRememberedLevelTest, AfterAKillWhileDuckedTheNextDuckerRestoresEveryStream) {
  startPlayer("music", 100);
  const pid_t video = startPlayer("video", 60);
  {
    ChildProcess crashed = startOtherInstance();
    ASSERT_EQ(percent("video"), 15);
    crashed.kill(SIGKILL);
    EXPECT_EQ(crashed.wait(), 128 + SIGKILL);
  }
  ASSERT_EQ(snapshots().size(), 2u);
  stopPlayer(video, "video");
  startPlayer("video", 100);
  EXPECT_EQ(percent("video"), startsAtTheLastLevelSeen() ? 15 : 60)
      << "the restarted player starts at its own volume (PipeWire: at the last level seen)";

  auto next = freshConnection();
  OutputDucker ducker(deps(*next), OutputDucker::Config::standard());
  const OutputDucker::Sweep sweep = ducker.recoverStaleSnapshots();
  EXPECT_EQ(percent("music"), 100);
  EXPECT_EQ(percent("video"), 60);
  EXPECT_TRUE(snapshots().empty());
  ASSERT_EQ(sweep.dispositions.size(), 2u);
  int restored = 0;
  int dropped = 0;
  for (const auto& [uid, recovery] : sweep.dispositions) {
    restored += recovery.kind == OutputDucker::Recovery::Kind::restored;
    dropped += recovery.kind == OutputDucker::Recovery::Kind::dropped;
  }
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(dropped, 1) << "the ended stream's record";
}

// After a crash while ducked, the player that was lowered ended; the user
// played it again since and set its volume, then closed it. The next
// process never lowered that player: the level its next stream starts from
// is the user's, and stays so (PipeWire's server shows it only on a stream
// of the player, so the record waits for one to play).
TEST_P(OutputDuckerRememberedLevelTest, AfterACrashALevelTheUserSetSinceIsLeftAlone) {
  startPlayer("music", 100);
  pid_t video = startPlayer("video", 60);
  {
    ChildProcess crashed = startOtherInstance();
    ASSERT_EQ(percent("video"), 15);
    crashed.kill(SIGKILL);
    EXPECT_EQ(crashed.wait(), 128 + SIGKILL);
  }
  stopPlayer(video, "video");
  video = startPlayer("video", 90);
  stopPlayer(video, "video");

  auto next = freshConnection();
  OutputDucker ducker(deps(*next), OutputDucker::Config::standard());
  (void)ducker.recoverStaleSnapshots();
  EXPECT_EQ(percent("music"), 100);
  startPlayer("video", 100);  // 100: left as the server starts it
  EXPECT_EQ(percent("video"), 90) << "not the 60% the crashed run had saved";
  if (startsAtTheLastLevelSeen()) {
    // The stream that plays now shows the player's level: the record is
    // settled without a write.
    awaitLine("has ended — put back the level its player starts from, dropping it");
    ducker.quiesce();
  }
  EXPECT_EQ(percent("video"), 90);
  EXPECT_TRUE(snapshots().empty());
}

TEST_P(OutputDuckerPulseTest, DuckingSwitchedOffStillRepairsLeftovers) {
  startPlayer("music", 100);
  startPlayer("video", 60);
  {
    ChildProcess crashed = startOtherInstance();
    crashed.kill(SIGKILL);
    (void)crashed.wait();
  }
  ASSERT_EQ(percent("music"), 25);
  OutputDucker::Deps off = deps();
  off.isEnabled = [] { return false; };
  OutputDucker ducker(off, OutputDucker::Config::standard());
  ducker.duck();
  ducker.quiesce();
  EXPECT_FALSE(ducker.isDucked());
  EXPECT_EQ(percent("music"), 100);
  EXPECT_EQ(percent("video"), 60);
  EXPECT_TRUE(snapshots().empty());
}

// A paused stream is one the server looks at again: it remembers the
// ducked level for the player's next stream. A player that ends while
// paused (as players do after a while) must not come back quiet.
TEST_P(OutputDuckerRememberedLevelTest, APlayerPausedWhileDuckedComesBackAtItsOwnVolume) {
  auto music = startPausingPlayer("music", 100);
  auto video = startPausingPlayer("video", 60);
  auto radio = startPausingPlayer("radio", 100);
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  ducker.duck();
  ducker.quiesce();
  ASSERT_EQ(percent("music"), 25);
  ASSERT_EQ(percent("video"), 15);
  // What the user sets during the capture is theirs, even once its stream
  // is gone.
  setVolume("radio", 40);
  for (auto* player : {music.get(), video.get(), radio.get()}) ASSERT_TRUE(player->pause());
  endPausingPlayer(*music, "music");
  endPausingPlayer(*radio, "radio");
  ducker.restore();
  ducker.quiesce();
  EXPECT_EQ(percent("video"), 60) << "the paused stream that stayed is ramped back";
  startPlayer("music", 100);  // 100: left as the server starts it
  startPlayer("radio", 100);
  EXPECT_EQ(percent("music"), 100);
  EXPECT_EQ(percent("radio"), 40);
  EXPECT_TRUE(snapshots().empty());
}

TEST_P(OutputDuckerRememberedLevelTest, APlayerThatPausedAndRestartedWhileDuckedIsBroughtBackToo) {
  auto music = startPausingPlayer("music", 80);
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  ducker.duck();
  ducker.quiesce();
  ASSERT_EQ(percent("music"), 20);
  ASSERT_TRUE(music->pause());
  endPausingPlayer(*music, "music");
  // The server starts the player's next stream where it last saw it,
  // ducked; the ducker, which did not lower that stream, puts it back.
  auto again = startPausingPlayer("music", 100);
  waitFor([&] { return percent("music") == 80; });
  ducker.restore();
  ducker.quiesce();
  EXPECT_EQ(percent("music"), 80);
  EXPECT_TRUE(snapshots().empty());
}

TEST_P(OutputDuckerRememberedLevelTest,
       OnTheWayOutAPausedPlayerThatEndedIsRememberedAtItsOwnVolume) {
  auto music = startPausingPlayer("music", 100);
  OutputDucker ducker(deps(), OutputDucker::Config::standard());
  ducker.duck();
  ducker.quiesce();
  ASSERT_TRUE(music->pause());
  endPausingPlayer(*music, "music");
  ducker.restoreImmediately();
  startPlayer("music", 100);
  EXPECT_EQ(percent("music"), 100);
  EXPECT_TRUE(snapshots().empty());
}

// PipeWire's server shows the next process nothing of the level a player
// that ended starts from until the player plays: then its stream, started
// at the lowered level, is put back.
TEST_P(OutputDuckerRememberedLevelTest,
       AfterACrashAPausedPlayerThatEndedIsRememberedAtItsOwnVolume) {
  auto music = startPausingPlayer("music", 100);
  {
    ChildProcess crashed = startOtherInstance();
    ASSERT_EQ(percent("music"), 25);
    ASSERT_TRUE(music->pause());
    endPausingPlayer(*music, "music");
    crashed.kill(SIGKILL);
    EXPECT_EQ(crashed.wait(), 128 + SIGKILL);
  }
  ASSERT_EQ(snapshots().size(), 1u);
  auto next = freshConnection();
  OutputDucker ducker(deps(*next), OutputDucker::Config::standard());
  const OutputDucker::Sweep sweep = ducker.recoverStaleSnapshots();
  ASSERT_EQ(sweep.dispositions.size(), 1u);
  EXPECT_EQ(sweep.dispositions.begin()->second.kind, startsAtTheLastLevelSeen()
                                                         ? OutputDucker::Recovery::Kind::retained
                                                         : OutputDucker::Recovery::Kind::dropped);
  startPlayer("music", 100);
  waitFor([&] { return percent("music") == 100; });
  awaitLine("has ended — put back the level its player starts from, dropping it");
  ducker.quiesce();
  EXPECT_TRUE(snapshots().empty());
  EXPECT_EQ(percent("music"), 100);
}

INSTANTIATE_TEST_SUITE_P(Servers, OutputDuckerPulseTest,
                         ::testing::Values(Server::pulseAudio, Server::pipeWire), serverName);
INSTANTIATE_TEST_SUITE_P(Servers, OutputDuckerRememberedLevelTest,
                         ::testing::Values(Server::pulseAudio, Server::pipeWire), serverName);

}  // namespace
}  // namespace klovi::voice
