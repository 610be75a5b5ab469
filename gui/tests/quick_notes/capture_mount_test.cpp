// klovi-app's two capture runtimes mounted over a real controller (whose
// recorder is never found, so nothing records) and a registrar that accepts
// or refuses as the test says: the lines each logs on standard error while
// it takes its hotkey and activation mode, the restore attempts a hotkey
// suspension reports to each, and a teardown that takes the hotkey down
// once and dismantles the display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/gui/quick_notes/dictation_mount.h"
#include "klovi/gui/quick_notes/voice_capture_mount.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "klovi/voice/dictation/dictation_inserter.h"
#include "klovi/voice/dictation/live_insertion_os.h"
#include "standard_error_capture.h"

namespace klovi::gui::quick_notes {
namespace {

namespace voice = klovi::voice;

// Accepts or refuses every registration; notes each call.
class ScriptedRegistrar final : public voice::HotkeyRegistrar {
 public:
  explicit ScriptedRegistrar(bool accepts) : accepts_(accepts) {}
  // The handler is dropped, so no test here can deliver a hotkey event; what counts is that the
  // call came and what it was told. The call is noted before the answer is given, so a refused
  // registration leaves "register" in the list just as an accepted one does.
  bool registerHotkey(const voice::HotkeySpec&, std::function<void(voice::HotkeyEvent)>) override {
    calls.push_back("register");
    return accepts_;
  }
  void unregister() override { calls.push_back("unregister"); }

  // Calls in the order they came. The tests keep their own shared pointer to the registrar, so the
  // list can still be read after the mount is destroyed.
  std::vector<std::string> calls;

 private:
  bool accepts_;
};

// Hears nothing; nothing here records.
class QuietASR final : public voice::DictationASR {
 public:
  bool supportsStreaming() const override { return false; }
  std::expected<void, voice::DictationASRError> warm(std::stop_token) override { return {}; }
  voice::TranscribeResult transcribe(const std::string&, std::stop_token) override { return ""; }
};

// Chooses the mount the fixture builds, and with it the log prefix and default hotkey a test
// expects.
enum class Runtime { quickNote, dictation };

class CaptureMountTest : public ::testing::Test {
 protected:
  // Builds one runtime over the fixture's controller and services. The parts hold plain pointers
  // to sys_, refusals_ and keptAudio_, so the mount must be destroyed before the fixture; the
  // tests keep it in a local for that reason. The settings file has to be written before this call
  // to count, because the tests expect the hotkey to be settled by the time it returns.
  std::unique_ptr<CaptureMount> mount(Runtime runtime,
                                      std::shared_ptr<ScriptedRegistrar> registrar) {
    RuntimeParts parts;
    parts.controller = controller_;
    parts.configEnvPath = settings_;
    parts.stateDir = dir_ / "state";
    parts.registrar = std::move(registrar);
    parts.sys = &sys_;
    parts.refusals = &refusals_;
    parts.keptAudio = &keptAudio_;
    // Both branches move the parts away; returning here keeps the second from seeing an emptied
    // struct.
    if (runtime == Runtime::quickNote) return std::make_unique<VoiceCaptureMount>(std::move(parts));
    // Dictation also needs something to insert text with. The inert insertion layer stands in for
    // the desktop, so no test types into another window.
    return std::make_unique<DictationMount>(
        std::move(parts),
        std::make_shared<voice::DictationInserter>(voice::inertInsertionOS(), 0.3));
  }

  // Runs while the fixture is still being constructed, as the initializer of controller_. It may
  // therefore use only members declared above that one; it uses dir_.
  std::shared_ptr<voice::VoiceCaptureController> makeController() {
    voice::VoiceCaptureController::Parts parts;
    parts.config.stateDir = dir_ / "state";
    // The recorder's path lies in a "missing" folder that the fixture never creates, so there is
    // no program to start, while the process table, clock and file system are the real ones.
    parts.capture = std::make_shared<voice::QuickNoteCapture>(
        dir_ / "state", dir_ / "missing/klovi-recorder", dir_ / "tmp",
        voice::QuickNoteCaptureDeps::live(platform::ProcessTable::system()),
        voice::QuickNoteCapture::Timing{},
        voice::QuickNoteCapture::Services{platform::FileSystem::posix(), platform::Clock::real(),
                                          platform::Random::kernel(), ::getpid()});
    parts.asr = std::make_shared<QuietASR>();
    parts.fs = &platform::FileSystem::posix();
    parts.clock = &platform::Clock::real();
    // The controller's own log lines are swallowed here, which leaves standard error to the lines
    // the mounts write themselves.
    parts.log = [](const std::string&) {};
    return std::make_shared<voice::VoiceCaptureController>(std::move(parts));
  }

  // Declared first because the settings path, the environment and the controller are all built
  // from it; members are destroyed in reverse order, so it also outlives them.
  klovi::testing::TempDir dir_;
  // Only a path: no file is there until a test writes one. The two tests that write none therefore
  // run on the default hotkeys.
  std::string settings_ = dir_ / "config.env";
  platform::FixedEnvironment env_{{{"HOME", dir_.path()}}};
  platform::OfflineHttpClient http_;
  // Built from env_ and http_, which must stay declared above it.
  platform::Services sys_{platform::FileSystem::posix(), env_, platform::Clock::real(), http_,
                          platform::Random::kernel()};
  library::RefusalLog refusals_{[](std::string_view) {}};
  app::KeptQuickNoteAudio::Registry keptAudio_;
  // Stays last, since makeController() needs the members above to be constructed already.
  std::shared_ptr<voice::VoiceCaptureController> controller_ = makeController();
};

TEST_F(CaptureMountTest, EachRuntimeLogsItsHotkeyBehindItsOwnPrefix) {
  // The registrar's calls and the resulting state are listed apart because neither follows from
  // the other. A refused hotkey gives the call "register" with registered false; dictation on the
  // quick-note combination gives no call at all, although that registrar would have accepted.
  struct Case {
    const char* name;
    Runtime runtime;
    std::string settings;
    bool accepts;
    std::vector<std::string> lines;
    bool registered;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"quick note registered",
       Runtime::quickNote,
       "",
       true,
       {"[quicknote-hud] hotkey registered: ctrl+shift+space"},
       true,
       {"register"}},
      {"quick note refused",
       Runtime::quickNote,
       "",
       false,
       {"[quicknote-hud] hotkey registration failed for ctrl+shift+space \u2014 the combo may be "
        "taken by another app or the system."},
       false,
       {"register"}},
      {"quick note hotkey that does not parse",
       Runtime::quickNote,
       "KLOVI_QUICKNOTE_HOTKEY=sideways\n",
       true,
       {"[quicknote-hud] \"sideways\" isn't a valid hotkey. Using the default ctrl+shift+space "
        "instead.",
        "[quicknote-hud] hotkey registered: ctrl+shift+space"},
       true,
       {"register"}},
      {"quick note activation that does not parse",
       Runtime::quickNote,
       "KLOVI_QUICKNOTE_ACTIVATION=sideways\n",
       true,
       {"[quicknote-hud] \"sideways\" isn't a valid activation mode. Using toggle instead.",
        "[quicknote-hud] hotkey registered: ctrl+shift+space"},
       true,
       {"register"}},
      {"dictation registered",
       Runtime::dictation,
       "",
       true,
       {"[dictation-hud] hotkey registered: alt+shift+space"},
       true,
       {"register"}},
      {"dictation on the quick-note combination",
       Runtime::dictation,
       "KLOVI_DICTATION_HOTKEY=ctrl+shift+space\n",
       true,
       {"[dictation-hud] hotkey not registered \u2014 ctrl+shift+space is also your Quick Note "
        "hotkey, so the dictation hotkey isn't registered. Choose a different combo for one of "
        "them, then relaunch Klovi."},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own settings, an empty file included, so that "sideways" from one case
    // can't reach the next.
    klovi::testing::writeFile(settings_, c.settings);
    auto registrar = std::make_shared<ScriptedRegistrar>(c.accepts);
    // Started before the mount, because the lines under test are written while the mount is being
    // built.
    gui::testing::StandardErrorCapture err(dir_ / "stderr");
    std::unique_ptr<CaptureMount> runtime = mount(c.runtime, registrar);
    EXPECT_EQ(runtime->hotkeyRegistered(), c.registered);
    EXPECT_EQ(registrar->calls, c.calls);
    const char* prefix = c.runtime == Runtime::quickNote ? "[quicknote-hud] " : "[dictation-hud] ";
    // The lines come back with their prefix on, and the whole list is compared, so an extra line
    // behind the prefix fails the case as surely as a missing one.
    EXPECT_EQ(err.take(prefix), c.lines);
  }
}

TEST_F(CaptureMountTest, TeardownTakesTheHotkeyDownOnceAndHidesTheDisplay) {
  // Rendered once before the teardown and once after it, so the second call would have something
  // to show if the presenter still accepted it.
  voice::HUDViewState listening;
  listening.indicator = voice::HUDViewState::Indicator::recordDot;
  listening.text = "Listening…";
  for (Runtime runtime : {Runtime::quickNote, Runtime::dictation}) {
    SCOPED_TRACE(runtime == Runtime::quickNote ? "quick note" : "dictation");
    auto registrar = std::make_shared<ScriptedRegistrar>(true);
    std::unique_ptr<CaptureMount> mounted = mount(runtime, registrar);
    mounted->presenter().render(listening);
    int changes = 0;
    // Connected after the mount is built, so the count starts at zero whatever was signalled
    // during construction.
    QObject::connect(mounted.get(), &CaptureMount::changed, [&changes] { ++changes; });
    mounted->teardown();
    // The second call must find nothing left to do: one change and one "unregister" are expected
    // for the pair.
    mounted->teardown();
    EXPECT_TRUE(mounted->isTornDown());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(registrar->calls, (std::vector<std::string>{"register", "unregister"}));
    EXPECT_TRUE(mounted->presenter().dismantled());
    EXPECT_EQ(mounted->presenter().window(), nullptr);
    // A late render must not bring back the window that the teardown took away.
    mounted->presenter().render(listening);
    EXPECT_EQ(mounted->presenter().window(), nullptr) << "nothing shows after the teardown";
    EXPECT_FALSE(mounted->hotkeyRegistered());
    // Destroyed by hand, so that what the destructor does to the registrar can be checked inside
    // the test.
    mounted.reset();
    EXPECT_EQ(registrar->calls, (std::vector<std::string>{"register", "unregister"}))
        << "the destructor after a teardown does nothing more";
  }
}

TEST_F(CaptureMountTest, ARestoreAttemptSpeaksOnlyWhenItChangesTheRegistration) {
  for (Runtime runtime : {Runtime::quickNote, Runtime::dictation}) {
    const bool quickNote = runtime == Runtime::quickNote;
    SCOPED_TRACE(quickNote ? "quick note" : "dictation");
    const std::string prefix = quickNote ? "[quicknote-hud] " : "[dictation-hud] ";
    // With no settings file, each runtime takes its default combination, and the messages name it
    // in this spelling.
    const std::string raw = quickNote ? "ctrl+shift+space" : "alt+shift+space";
    auto registrar = std::make_shared<ScriptedRegistrar>(true);
    std::unique_ptr<CaptureMount> mounted = mount(runtime, registrar);
    int changes = 0;
    QObject::connect(mounted.get(), &CaptureMount::changed, [&changes] { ++changes; });
    // Started after the mount, so the line about the first registration is not among those
    // compared below.
    gui::testing::StandardErrorCapture err(dir_ / "stderr");
    // The mount starts registered, so this success changes nothing and is silent. The first
    // failure logs "NOT restored" (change 1), the second repeats a known state and is silent, and
    // the last success logs "restored" (change 2): four attempts, two lines, two signals.
    mounted->noteHotkeyRestoreAttempt(true);
    mounted->noteHotkeyRestoreAttempt(false);
    mounted->noteHotkeyRestoreAttempt(false);
    EXPECT_FALSE(mounted->hotkeyRegistered());
    mounted->noteHotkeyRestoreAttempt(true);
    EXPECT_EQ(err.take(prefix),
              (std::vector<std::string>{
                  prefix + "hotkey NOT restored for " + raw +
                      " \u2014 another app took the combo while a shortcut field was capturing.",
                  prefix + "hotkey restored for " + raw + " after a shortcut field released it."}));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(mounted->hotkeyRegistered());
  }
}

}  // namespace
}  // namespace klovi::gui::quick_notes
