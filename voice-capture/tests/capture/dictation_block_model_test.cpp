// The dictation settings block's model over a real settings file and its
// auto-save controller: the switch and its notes against what runs, the
// hotkey's commits (taken and inexpressible combinations refused, a
// cleared field storing the default) and its notes, the activation and
// insertion values with their warnings, and the test insertion: its
// countdown and result on a scripted front application, its refusals, a
// stop that writes nothing, and one run into a real front application on a
// private Xvfb (tests/programs/x_text_sink.cpp).
#include "klovi/voice/capture/dictation_block_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "klovi/app/settings/settings_model.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"
#include "klovi/voice/dictation/live_insertion_os.h"
#include "manual_scheduler.h"
#include "test_services.h"

// Declared outside the namespaces so that it names the C library's variable; inside one it would
// be a different, undefined variable. The Xvfb test copies the environment from it.
extern char** environ;

namespace klovi::voice {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;
using Note = DictationBlockModel::Note;

// Spelled out here, not taken from the code under test, so a change of wording shows up as a
// failure.
constexpr std::string_view kBusy =
    "A quick note or dictation is in progress. Try again when it finishes.";

// A front application "Notes" that takes typed text and writes it down,
// or whose typing breaks off with `breaks` as the exception's words.
struct ScriptedFront {
  // Typing happens on the thread of the running test insertion while the test thread reads the
  // result, so both go through this lock.
  std::mutex mu;
  std::vector<std::string> typed;
  std::optional<std::string> breaks;
  // Starts from the inert system and replaces three calls, so whatever else an insertion asks for
  // stays inert. The typing call keeps a pointer to this object, which therefore has to outlive
  // the model that uses it.
  DictationInsertionOS os() {
    DictationInsertionOS made = inertInsertionOS();
    made.isAccessibilityTrusted = [] { return true; };
    made.frontmostApp = [] {
      return std::optional<DictationInsertionTarget>(DictationInsertionTarget{"Notes", "notes", 7});
    };
    made.typeText = [this](const std::string& text, const FrontRead&) {
      std::lock_guard<std::mutex> hold(mu);
      // Thrown before the text is stored, so a run that breaks off leaves nothing in `typed`.
      if (breaks) throw std::runtime_error(*breaks);
      typed.push_back(text);
      // Reports the full length as typed, which makes the insertion count as complete.
      return TypingOutcome{TypingOutcome::End::finished, text.size()};
    };
    return made;
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> hold(mu);
    return typed;
  }
};

// A countdown wait the test lets go of one second at a time.
struct Steps {
  // Both counters are running totals over the life of the fixture and are not reset between runs.
  // After three waits have been let go, a second run's first wait is number 4 and needs `allowed`
  // to reach 4.
  std::mutex mu;
  std::condition_variable cv;
  int allowed = 0;
  int waited = 0;
  // Ignores the seconds asked for, so a countdown takes no real time. It also knows nothing of
  // stop requests: a cancelled run that is waiting here stays until allow() lets it go.
  void wait(double) {
    std::unique_lock<std::mutex> hold(mu);
    ++waited;
    cv.notify_all();
    // Compares totals, so permission given before the wait begins isn't lost: allow(3) ahead of a
    // run lets its three waits pass at once.
    cv.wait(hold, [&] { return allowed >= waited; });
  }
  void allow(int count) {
    std::lock_guard<std::mutex> hold(mu);
    allowed += count;
    cv.notify_all();
  }
  // Returns once the run has entered its wait number `count`, which tells the test where the run
  // is. The 30 seconds are a limit for a broken run, which then gives false in place of a hang.
  bool awaitWaiting(int count) {
    std::unique_lock<std::mutex> hold(mu);
    return cv.wait_for(hold, std::chrono::seconds(30), [&] { return waited >= count; });
  }
};

class DictationBlockModelTest : public ::testing::Test {
 protected:
  DictationBlockModelTest() {
    ::mkdir((dir_.path() + "/.config").c_str(), 0700);
    ::mkdir((dir_.path() + "/.config/klovi").c_str(), 0700);
  }

  // The block over the settings file as it is now.
  void open(const std::string& file, DictationRuntimeState runtime = {}) {
    // The file is written before it is loaded, and the controller is configured before the model
    // is built on it. Calling open again replaces the model, so signal connections made to the
    // earlier one are gone and have to be made anew.
    writeFile(envPath_, file);
    runtime_ = runtime;
    autoSave_.configure(settingsModel_.load(envPath_), envPath_);
    DictationBlockModel::Params params;
    params.settings = &autoSave_;
    // The callbacks read the fixture's members when they are called, not when the block is opened.
    // A test can therefore change runtime_ or busUp_ later and have the model ask again through
    // runtimeChanged() or refreshTrust().
    params.runtime = [this] { return runtime_; };
    params.templateHotkeys = [this] { return templateHotkeys_; };
    params.hotkeyHeldElsewhere = [this](const HotkeySpec& spec) {
      return std::find(heldElsewhere_.begin(), heldElsewhere_.end(), spec) != heldElsewhere_.end();
    };
    params.insertionOS = [this] { return front_.os(); };
    params.accessibilityBus = [this] { return busUp_; };
    params.processes = &platform::ProcessTable::system();
    params.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(logMu_);
      logged_.push_back(line);
    };
    // A probe factory: the outer call yields the function that answers whether a capture is in
    // progress. That function reads an atomic because the test flips busy_ while a run is counting
    // down on another thread.
    params.captureProbe = [this] { return std::function<bool()>([this] { return busy_.load(); }); };
    params.configEnvPath = envPath_;
    params.sys = &services_.sys;
    params.refusals = &services_.refusals;
    params.sleep = [this](double seconds) { steps_.wait(seconds); };
    model_ = std::make_unique<DictationBlockModel>(std::move(params));
  }
  // Saving is deferred, so the pending save is flushed and the hand-driven scheduler moved on
  // before the file is read. A refusal can then be proved by the unchanged text, since no write is
  // still waiting.
  std::string saved() {
    autoSave_.flushPendingSave();
    scheduler_.advance(10);
    return readFile(envPath_);
  }
  // Runs the event loop until `ready`; false when it never came.
  bool pumpUntil(const std::function<bool()>& ready) {
    // The limit is a number of turns, not a time. Events are processed here because results of a
    // run on another thread reach the model through the event loop, and the yield gives that
    // thread room to work.
    for (long i = 0; i < 20'000'000; ++i) {
      if (ready()) return true;
      QCoreApplication::processEvents();
      std::this_thread::yield();
    }
    return ready();
  }
  // A line that isn't there compares unequal to any text, so this also waits for the first line to
  // appear.
  bool lineIs(const std::string& text) {
    return pumpUntil([&] { return model_->testLine() == text; });
  }

  // The state after a launch with dictation off: quick notes run and the rest keeps its defaults.
  static DictationRuntimeState quickNotesOnly() {
    DictationRuntimeState state;
    state.voiceCapture = true;
    return state;
  }
  // With false it stands for a dictation that runs but whose hotkey the desktop turned down, the
  // case behind the refusal notes.
  DictationRuntimeState running(bool registered = true) {
    return {.voiceCapture = true,
            .dictation = true,
            .hotkeyRaw = "alt+shift+space",
            .hotkeyRegistered = registered,
            .clashRefusal = std::nullopt};
  }

  // Members are built in this order and several need earlier ones: the paths and services take the
  // folder, the settings model takes the services, and the auto-save controller takes the settings
  // model and the scheduler.
  klovi::testing::TempDir dir_;
  std::string envPath_ = dir_.path() + "/.config/klovi/env";
  app::testing::TestServices services_{dir_.path()};
  app::SettingsModel settingsModel_{services_.sys, services_.refusals};
  app::testing::ManualScheduler scheduler_;
  app::SettingsAutoSaveController autoSave_{settingsModel_, scheduler_, {}};
  DictationRuntimeState runtime_;
  std::vector<HotkeySpec> templateHotkeys_;
  bool busUp_ = true;
  std::mutex logMu_;
  std::vector<std::string> logged_;
  std::vector<std::string> logged() {
    std::lock_guard<std::mutex> hold(logMu_);
    return logged_;
  }
  // What another application on the desktop holds.
  std::vector<HotkeySpec> heldElsewhere_ = {*HotkeySpec::parse("ctrl+alt+y")};
  ScriptedFront front_;
  Steps steps_;
  std::atomic<bool> busy_{false};
  // Declared last so that it is destroyed first: its callbacks use the front application, the
  // steps, the log and the busy flag above.
  std::unique_ptr<DictationBlockModel> model_;
};

// A relaunch is needed when the saved switch and the running state differ, in either direction.
// The switch is locked in just one of these cases, where quick notes and dictation are both off;
// with dictation saved on it stays usable, so that it can be turned off.
TEST_F(DictationBlockModelTest, TheSwitchAndItsNotesFollowTheSavedSwitchAndWhatRuns) {
  struct Case {
    const char* name;
    std::string file;
    DictationRuntimeState runtime;
    bool switchEnabled;
    std::optional<std::string> note;
    bool relaunch;
  };
  const std::vector<Case> cases = {
      {"quick notes off at launch and in the editor",
       "KLOVI_VOICE_CAPTURE=0\n",
       {},
       false,
       "Dictation needs quick notes. Turn them on under Quick Notes, then relaunch Klovi.",
       false},
      {"saved on, not running yet", "KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n", quickNotesOnly(),
       true, "Dictation turns on the next time you relaunch Klovi.", true},
      {"saved off while it runs", "KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=0\n", running(), true,
       std::nullopt, true},
      {"off", "KLOVI_VOICE_CAPTURE=1\n", quickNotesOnly(), true,
       "Dictation is off, so its hotkey isn't listening.", false},
      {"on and running", "KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n", running(), true,
       std::nullopt, false},
      {"on while quick notes are switched off in the editor: it can still go off",
       "KLOVI_VOICE_CAPTURE=0\nKLOVI_DICTATION=1\n", running(), true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.file, c.runtime);
    EXPECT_EQ(model_->switchEnabled(), c.switchEnabled);
    EXPECT_EQ(model_->disabledNote(), c.note);
    EXPECT_EQ(model_->needsRelaunch(), c.relaunch);
  }

  // Off with quick notes off: switching on is refused.
  open("KLOVI_VOICE_CAPTURE=0\n");
  // The refusal is silent: the setter returns nothing, so the test has to read the switch back.
  model_->setDictationEnabled(true);
  EXPECT_FALSE(model_->dictationEnabled());
  open("KLOVI_VOICE_CAPTURE=1\n", quickNotesOnly());
  int changes = 0;
  // Connected after open(), which builds the model this signal belongs to. The number of signals
  // isn't fixed, so the test asks just for more than none.
  QObject::connect(model_.get(), &DictationBlockModel::changed, [&] { ++changes; });
  model_->setDictationEnabled(true);
  EXPECT_NE(saved().find("KLOVI_DICTATION=\"1\""), std::string::npos) << readFile(envPath_);
  EXPECT_GT(changes, 0);
  EXPECT_TRUE(model_->needsRelaunch()) << "saved on, not running";
}

// All but the last case start from a file that sets no quick-note hotkey, where the default
// ctrl+shift+space counts as taken. A key without a modifier is made by hand from the key code of
// ctrl+d and modifier bits of 0. Clearing the field writes the default alt+shift+space and doesn't
// remove the setting.
TEST_F(DictationBlockModelTest, ARecordedHotkeyIsStoredUnlessItIsTakenOrCannotBeWritten) {
  const HotkeySpec templateShortcut = *HotkeySpec::parse("ctrl+alt+k");
  const HotkeySpec startShortcut = *HotkeySpec::parse("ctrl+alt+r");
  templateHotkeys_ = {templateShortcut, startShortcut};
  struct Case {
    const char* name;
    std::optional<HotkeySpec> recorded;
    bool accepted;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"a free combination, in canonical order", HotkeySpec::parse("shift+ctrl+d"), true,
       "ctrl+shift+d"},
      {"the quick-note hotkey", HotkeySpec::parse("ctrl+shift+space"), false, "ctrl+alt+d"},
      {"a template's shortcut", templateShortcut, false, "ctrl+alt+d"},
      {"the start-recording shortcut", startShortcut, false, "ctrl+alt+d"},
      {"no modifier", HotkeySpec{HotkeySpec::parse("ctrl+d")->keyCode, 0}, false, "ctrl+alt+d"},
      {"cleared", std::nullopt, true, "alt+shift+space"},
  };
  // Opens the block anew for each case, so that a combination stored by one can't affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION_HOTKEY=ctrl+alt+d\n");
    EXPECT_EQ(model_->commitHotkey(c.recorded), c.accepted);
    EXPECT_EQ(model_->settings().dictationHotkey, c.stored);
    // Stored values are written in quotes while the starting file has none. An accepted commit
    // therefore shows as the quoted form, and a refused one must leave the file identical to the
    // byte.
    if (c.accepted) {
      EXPECT_NE(saved().find("KLOVI_DICTATION_HOTKEY=\"" + c.stored + "\""), std::string::npos)
          << readFile(envPath_);
    } else {
      EXPECT_EQ(saved(), "KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION_HOTKEY=ctrl+alt+d\n")
          << "a refusal writes nothing";
    }
  }
  // The edited quick-note hotkey is the one taken.
  open("KLOVI_VOICE_CAPTURE=1\nKLOVI_QUICKNOTE_HOTKEY=ctrl+alt+q\n");
  // Moving the quick-note hotkey to ctrl+alt+q frees its default, so ctrl+shift+space is accepted
  // here although the table above refuses it.
  EXPECT_TRUE(model_->commitHotkey(HotkeySpec::parse("ctrl+shift+space")));
  EXPECT_FALSE(model_->commitHotkey(HotkeySpec::parse("ctrl+alt+q")));
}

// Notes on the hotkey in the editor come first, then the status of the one that runs. With
// dictation not running there is no status, so a bad value gives a single note.
TEST_F(DictationBlockModelTest, TheHotkeyNotesComeInTheirOrder) {
  struct Case {
    const char* name;
    std::string file;
    DictationRuntimeState runtime;
    std::vector<Note> notes;
  };
  // Here the editor and the runtime both clash with the default quick-note hotkey, so two notes
  // appear. The runtime's own refusal text takes the place of the general note that the desktop
  // refused the hotkey, even though the hotkey isn't registered.
  DictationRuntimeState clash = running(false);
  clash.hotkeyRaw = "ctrl+shift+space";
  clash.clashRefusal =
      "ctrl+shift+space is also your Quick Note hotkey, so the dictation hotkey isn't registered. "
      "Choose a different combo for one of them, then relaunch Klovi.";
  const std::vector<Case> cases = {
      {"a text that is no hotkey, not running",
       "KLOVI_DICTATION_HOTKEY=sideways\n",
       quickNotesOnly(),
       {{"\"sideways\" isn't a valid hotkey. Using the default alt+shift+space instead.", true}}},
      {"held by another application while another runs",
       "KLOVI_DICTATION_HOTKEY=ctrl+alt+y\n",
       running(),
       {{"ctrl+alt+y, which takes effect the next time Klovi launches, is already held by "
         "another app on this desktop, so Klovi can't listen for it. Choose another combo. The "
         "default is alt+shift+space.",
         true},
        {"The desktop accepted this hotkey.", false}}},
      {"the quick-note hotkey in the editor",
       "KLOVI_DICTATION_HOTKEY=ctrl+alt+q\nKLOVI_QUICKNOTE_HOTKEY=ctrl+alt+q\n",
       quickNotesOnly(),
       {{"ctrl+alt+q is also your Quick Note hotkey. Choose a different combo for one of them.",
         true}}},
      {"refused by the desktop",
       "",
       running(false),
       {{"The desktop refused this hotkey. Another app is probably using it. Choose a different "
         "combo, then relaunch Klovi.",
         true}}},
      {"the runtime's clash refusal",
       "KLOVI_DICTATION_HOTKEY=ctrl+shift+space\n",
       clash,
       {{"ctrl+shift+space is also your Quick Note hotkey. Choose a different combo for one of "
         "them.",
         true},
        {*clash.clashRefusal, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty file text leaves the hotkey unset, so that case is about the default and has no
    // editor note. In the held case ctrl+alt+y is found in heldElsewhere_, while the accepted
    // hotkey of the second note is the running alt+shift+space.
    open("KLOVI_VOICE_CAPTURE=1\n" + c.file, c.runtime);
    const auto notes = model_->hotkeyNotes();
    // Has to stop the test on a mismatch, because the loop indexes both lists by the same number.
    ASSERT_EQ(notes.size(), c.notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].text, c.notes[i].text) << i;
      EXPECT_EQ(notes[i].isProblem, c.notes[i].isProblem) << i;
    }
  }
  // The status follows the runtime as it changes.
  open("KLOVI_VOICE_CAPTURE=1\n", running(true));
  // Changing the member alone tells the model nothing; runtimeChanged() makes it take up the new
  // state. The one note then turns from an accepted hotkey to a problem.
  runtime_.hotkeyRegistered = false;
  model_->runtimeChanged();
  ASSERT_EQ(model_->hotkeyNotes().size(), 1u);
  EXPECT_TRUE(model_->hotkeyNotes()[0].isProblem);
}

TEST_F(DictationBlockModelTest, ActivationAndInsertionShowTheValueInForceAndWarnAboutTheRest) {
  // Capitals and a trailing blank are accepted: "Toggle " counts as toggle and "Typing" as typing,
  // with no warning.
  open(
      "KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION_ACTIVATION=\"Toggle \"\n"
      "KLOVI_DICTATION_INSERTION=\"Typing\"\n");
  EXPECT_EQ(model_->activation(), QuickNoteActivationMode::toggle);
  EXPECT_EQ(model_->activationWarning(), std::nullopt);
  EXPECT_EQ(model_->activationDescription(), "Press to start, press again to insert.");
  EXPECT_EQ(model_->insertion(), "typing");
  EXPECT_EQ(model_->insertionWarning(), std::nullopt);

  // An unknown value doesn't reach the getters. They give the fallback in force, hold and paste,
  // while the warning quotes the text from the file.
  open(
      "KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION_ACTIVATION=sideways\n"
      "KLOVI_DICTATION_INSERTION=telepathy\n");
  EXPECT_EQ(model_->activation(), QuickNoteActivationMode::hold);
  EXPECT_EQ(model_->activationWarning(),
            "\"sideways\" isn't a valid activation mode. Using hold instead.");
  EXPECT_EQ(model_->insertion(), "paste");
  EXPECT_EQ(model_->insertionWarning(),
            "\"telepathy\" isn't a valid insertion method. Using paste instead.");
  EXPECT_EQ(model_->insertionDescription(),
            "Pastes through the clipboard and restores your clipboard when it can.");

  // Setting a value replaces the unusable text in the file, so both settings are valid after the
  // save.
  model_->setActivation(QuickNoteActivationMode::toggle);
  model_->setInsertion("accessibility");
  const std::string file = saved();
  EXPECT_NE(file.find("KLOVI_DICTATION_ACTIVATION=\"toggle\""), std::string::npos) << file;
  EXPECT_NE(file.find("KLOVI_DICTATION_INSERTION=\"accessibility\""), std::string::npos) << file;
}

// The run goes on in the background while this test pumps events. It is held at each second by
// steps_, so that every line of the countdown can be seen before the next one replaces it.
TEST_F(DictationBlockModelTest, TheTestCountsDownThenInsertsAndShowsWhereItWent) {
  open("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\nKLOVI_DICTATION_INSERTION=typing\n",
       quickNotesOnly());
  EXPECT_FALSE(model_->canTest()) << "dictation is not running";
  runtime_ = running();
  model_->runtimeChanged();
  // Trust is unknown until it is asked for: opening the block doesn't ask, refreshTrust() does.
  EXPECT_EQ(model_->accessibilityTrusted(), std::nullopt);
  model_->refreshTrust();
  EXPECT_EQ(model_->accessibilityNote(), (Note{"Accessibility access is on.", false}));

  ASSERT_TRUE(model_->canTest());
  model_->runTestInsertion();
  EXPECT_TRUE(model_->testRunning());
  EXPECT_FALSE(model_->canTest()) << "one run at a time";
  // This second call has to be ignored. The proof comes at the end, where one phrase was typed and
  // one line was logged.
  model_->runTestInsertion();
  for (int left = 3; left >= 1; --left) {
    ASSERT_TRUE(lineIs("Inserting in " + std::to_string(left) +
                       "\u2026 Click into the app you want the text in."));
    // Waits for the run to reach this second before letting it go: 3 left is wait 1, 2 left is
    // wait 2 and 1 left is wait 3. The line is checked first, since after allow() the run may
    // already show the next.
    ASSERT_TRUE(steps_.awaitWaiting(4 - left));
    steps_.allow(1);
  }
  ASSERT_TRUE(lineIs("Inserted into Notes via typing."));
  EXPECT_FALSE(model_->testRunning());
  EXPECT_EQ(front_.seen(), std::vector<std::string>{"Hello from Klovi. Dictation test."});
  EXPECT_EQ(logged(), std::vector<std::string>{"test insertion inserted into Notes via typing"});
}

// A test whose insertion breaks off (not a stop) says why, on the line and
// in the log, and the next test may run.
TEST_F(DictationBlockModelTest, AFailureOtherThanAStopSaysWhy) {
  open("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\nKLOVI_DICTATION_INSERTION=typing\n", running());
  // Set before the run starts, and cleared below once testRunning() is false, so no typing is
  // under way when it changes.
  front_.breaks = "the display connection was lost";
  steps_.allow(3);
  model_->runTestInsertion();
  ASSERT_TRUE(lineIs("Test insertion failed: the display connection was lost"));
  EXPECT_FALSE(model_->testRunning());
  EXPECT_EQ(logged(),
            std::vector<std::string>{"test insertion ended: the display connection was lost"});
  front_.breaks.reset();
  // Three more are needed because the totals carry on: the failed run used waits 1 to 3, and this
  // one uses 4 to 6.
  steps_.allow(3);
  model_->runTestInsertion();
  ASSERT_TRUE(lineIs("Inserted into Notes via typing."));
}

// Without the accessibility bus the row says what to do, and offers the
// desktop's accessibility settings where they are installed: here a
// gnome-control-center of the test's own, which says what it was asked to
// open on a pipe the test reads.
TEST_F(DictationBlockModelTest, WithoutTheAccessibilityBusTheRowSaysWhatToDoAndOpensTheSettings) {
  const std::string bin = dir_.path() + "/bin";
  const std::string pipe = dir_.path() + "/opened";
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  // The settings program is a separate process with its own timing. With a pipe, reading its
  // answer waits for it to write, where an ordinary file could be read too early.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  writeFile(bin + "/gnome-control-center", "#!/bin/sh\necho \"$*\" > '" + pipe + "'\n");
  ASSERT_EQ(::chmod((bin + "/gnome-control-center").c_str(), 0700), 0);
  const Note missing{
      "The desktop's accessibility bus isn't running, so Klovi can't insert through "
      "Accessibility and pastes or types instead. Turn on assistive technologies in the "
      "desktop's accessibility settings, or start at-spi-bus-launcher.",
      true};

  // The scripted front application still says that access is trusted, so the problem note comes
  // from the missing bus alone.
  busUp_ = false;
  // This is the injected environment, not the process's own. Its PATH names a folder that doesn't
  // exist, so a settings program installed on the machine running the test isn't found.
  services_.env.set("PATH", dir_.path() + "/none");
  open("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n", running());
  model_->refreshTrust();
  EXPECT_EQ(model_->accessibilityNote(), missing);
  EXPECT_FALSE(model_->offersAccessibilitySettings()) << "no settings program here";
  EXPECT_FALSE(model_->openAccessibilitySettings());

  // The missing folder stays first, so the search has to go on to the next entry. The refresh is
  // needed for the offer to follow the new PATH.
  services_.env.set("PATH", dir_.path() + "/none:" + bin);
  model_->refreshTrust();
  EXPECT_EQ(model_->accessibilityNote(), missing);
  ASSERT_TRUE(model_->offersAccessibilitySettings());
  ASSERT_TRUE(model_->openAccessibilitySettings());
  // The script writes its arguments and echo adds the line feed, so this shows that the program
  // got the one argument universal-access.
  EXPECT_EQ(readFile(pipe), "universal-access\n");

  busUp_ = true;
  model_->refreshTrust();
  EXPECT_EQ(model_->accessibilityNote(), (Note{"Accessibility access is on.", false}));
  // The settings program can still be found here; the offer goes away because there is no longer a
  // problem to solve.
  EXPECT_FALSE(model_->offersAccessibilitySettings());
}

TEST_F(DictationBlockModelTest, ACaptureInFlightIsRefusedAndAStoppedTestWritesNothing) {
  open("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n", running());
  busy_ = true;
  model_->runTestInsertion();
  ASSERT_TRUE(lineIs(std::string(kBusy)));
  // The first check comes before the countdown, so a capture already in progress is refused
  // without a single wait.
  EXPECT_EQ(steps_.waited, 0) << "no countdown";

  // A capture that starts during the countdown gets the same answer.
  busy_ = false;
  // Two waits pass freely and the third holds the run, so busy_ is certain to be set before the
  // countdown ends. Letting the third go then leads to the check made after the countdown, which
  // refuses.
  steps_.allow(2);
  model_->runTestInsertion();
  ASSERT_TRUE(steps_.awaitWaiting(1));
  busy_ = true;
  steps_.allow(1);
  ASSERT_TRUE(lineIs(std::string(kBusy)));
  EXPECT_TRUE(front_.seen().empty());

  // Stopped during the countdown (the tab left): the line clears and what
  // the stopped run still says is dropped.
  busy_ = false;
  model_->runTestInsertion();
  ASSERT_TRUE(pumpUntil([&] { return model_->testLine().has_value(); }));
  // Clears the line and the running flag at once, without waiting for the run, which may still be
  // held in its countdown.
  model_->cancelTestInsertion();
  EXPECT_EQ(model_->testLine(), std::nullopt);
  EXPECT_FALSE(model_->testRunning());
  // Has to come before the reset: the model's destructor waits for the stopped run, and that run
  // can't leave Steps::wait without permission.
  steps_.allow(10);
  model_.reset();  // waits for the stopped run
  // Checked after the model is gone, when no late typing can follow.
  EXPECT_TRUE(front_.seen().empty());
}

TEST_F(DictationBlockModelTest, UnderXvfbTheTestTypesIntoTheFrontApplication) {
  if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
  klovi::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // A search from position 0 backwards matches at the start alone, so this drops the DISPLAY
    // entry and keeps the rest. The private display is added after the loop, leaving one DISPLAY
    // and no chance of typing into the developer's own desktop.
    if (std::string(*entry).rfind("DISPLAY=", 0) != 0) env.emplace_back(*entry);
  }
  env.push_back(xvfb.displayEnv());
  const std::string output = dir_.path() + "/sink.txt";
  klovi::testing::ChildProcess sink({KLOVI_X_TEXT_SINK, output, "KloviSink"},
                                    klovi::testing::ChildOptions{.env = env});
  // The front application must have reported ready before anything is typed, or there might be no
  // window to take the text.
  ASSERT_EQ(sink.readLine(), "ready\n");
  const LiveInsertionParts parts = openLiveInsertionParts(xvfb.display());

  writeFile(envPath_,
            "KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\nKLOVI_DICTATION_INSERTION=typing\n");
  autoSave_.configure(settingsModel_.load(envPath_), envPath_);
  // Built by hand because open() would put in the scripted front application. The log, the capture
  // probe, the bus check and the hotkey callbacks are left unset, and the test insertion has to
  // work without them.
  DictationBlockModel::Params params;
  params.settings = &autoSave_;
  params.runtime = [this] { return running(); };
  params.insertionOS = [&parts] { return liveInsertionOS(parts); };
  params.configEnvPath = envPath_;
  params.sys = &services_.sys;
  params.refusals = &services_.refusals;
  // No wait at all, so the countdown passes at once and its lines aren't checked here.
  params.sleep = [](double) {};
  model_ = std::make_unique<DictationBlockModel>(std::move(params));
  model_->refreshTrust();
  EXPECT_EQ(model_->accessibilityTrusted(), true);
  model_->runTestInsertion();
  ASSERT_TRUE(lineIs("Inserted into KloviSink via typing."));
  // The result line says that the keys were sent, not that the other process has handled them.
  // Asking for a sync and waiting for its reply keeps the file from being read too soon.
  sink.send("sync\n");
  EXPECT_EQ(sink.readLine().rfind("synced ", 0), 0u);
  EXPECT_EQ(readFile(output), "Hello from Klovi. Dictation test.");
}

}  // namespace
}  // namespace klovi::voice
