// The suspension coordinator over registrars that keep a log of what the
// desktop was asked (the X11 road is in hotkey_x11_registrar_test.cpp), a
// file system in memory and a clock moved by hand.
#include "klovi/voice/dictation/hotkey_suspension.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/voice/dictation/hotkey_suspension_marker.h"

namespace klovi::voice {
namespace {

using std::chrono::seconds;

HotkeySuspensionMarker::Time markerTime() {
  return HotkeySuspensionMarker::Time(seconds(1'700'000'000));
}

// What the desktop was asked, in order, for every registrar of a test.
using Log = std::vector<std::string>;

class LoggingRegistrar final : public HotkeyRegistrar {
 public:
  LoggingRegistrar(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  bool registerHotkey(const HotkeySpec& spec, std::function<void(HotkeyEvent)> handler) override {
    log_.push_back("register " + name_ + " " + spec.canonicalRaw());
    registered_ = accept_;
    handler_ = accept_ ? std::move(handler) : nullptr;
    return accept_;
  }
  void unregister() override {
    log_.push_back("unregister " + name_);
    registered_ = false;
    handler_ = nullptr;
  }
  void press() {
    if (handler_) handler_(HotkeyEvent::pressed);
  }
  bool registered() const { return registered_; }
  bool accept_ = true;

 private:
  std::string name_;
  Log& log_;
  bool registered_ = false;
  std::function<void(HotkeyEvent)> handler_;
};

// A process table that knows only this process.
class OwnProcess final : public platform::ProcessTable {
 public:
  std::vector<platform::ProcessInfo> ownProcesses() override { return {}; }
  std::optional<double> startedAt(pid_t pid) override {
    if (pid == 4242) return 1'699'999'000.25;
    return std::nullopt;
  }
  std::expected<void, platform::Error> signal(pid_t, double, int) override { return {}; }
  std::expected<pid_t, platform::Error> launchDetached(const std::string&,
                                                       const std::vector<std::string>&) override {
    return 0;
  }
};

class HotkeySuspensionTest : public ::testing::Test {
 protected:
  HotkeySuspensionTest()
      : clock_(std::chrono::system_clock::time_point(seconds(1'700'000'000))),
        suspension_({fs_, clock_, processes_, 4242,
                     [this](std::string_view name) { posted_.emplace_back(name); }}) {}

  void SetUp() override {
    ASSERT_TRUE(fs_.createDirectories("/state", 0700));
    suspension_.setStateDir("/state");
  }

  // A registrar registered with `raw` and enrolled, as the mounts do it.
  std::shared_ptr<LoggingRegistrar> mount(const std::string& name, const std::string& raw) {
    auto registrar = std::make_shared<LoggingRegistrar>(name, log_);
    const HotkeySpec spec = *HotkeySpec::parse(raw);
    auto handler = [this, name](HotkeyEvent) { fired_.push_back(name); };
    EXPECT_TRUE(registrar->registerHotkey(spec, handler));
    enrolments_.push_back(suspension_.enrol(registrar, spec, handler));
    return registrar;
  }

  std::optional<std::string> marker() {
    auto text = platform::readFile(fs_, "/state/hotkeys-suspended");
    if (!text) return std::nullopt;
    return *text;
  }

  platform::MemFileSystem fs_;
  platform::ManualClock clock_;
  OwnProcess processes_;
  std::vector<std::string> posted_;
  HotkeySuspension suspension_;
  Log log_;
  std::vector<std::string> fired_;
  std::vector<std::shared_ptr<HotkeySuspension::Enrolment>> enrolments_;
};

TEST_F(HotkeySuspensionTest, TwoOwnersHoldHotkeysDownUntilTheLastResumes) {
  auto quickNote = mount("quickNote", "ctrl+shift+space");
  auto dictation = mount("dictation", "alt+shift+d");
  log_.clear();

  suspension_.suspend("field-1");
  EXPECT_TRUE(suspension_.isSuspended());
  EXPECT_EQ(log_, (Log{"unregister quickNote", "unregister dictation"}));
  EXPECT_EQ(marker(), "pid=4242\nstarted_at=1700000000\nowner_started_at=1699999000\n");
  EXPECT_EQ(posted_, std::vector<std::string>{"com.brenlow.klovi.hotkeys-suspended"});

  clock_.advance(seconds(5));
  suspension_.suspend("field-2");
  suspension_.suspend("field-1");
  suspension_.resume("field-1");
  suspension_.resume("never-suspended");
  EXPECT_TRUE(suspension_.isSuspended());
  EXPECT_EQ(log_.size(), 2u);
  EXPECT_EQ(marker(), "pid=4242\nstarted_at=1700000000\nowner_started_at=1699999000\n");
  EXPECT_EQ(posted_.size(), 1u);

  suspension_.resume("field-2");
  EXPECT_FALSE(suspension_.isSuspended());
  EXPECT_EQ(log_, (Log{"unregister quickNote", "unregister dictation",
                       "register quickNote ctrl+shift+space", "register dictation alt+shift+d"}));
  EXPECT_EQ(marker(), std::nullopt);
  EXPECT_EQ(posted_.size(), 2u);

  // The handlers came back with the hotkeys.
  quickNote->press();
  dictation->press();
  EXPECT_EQ(fired_, (std::vector<std::string>{"quickNote", "dictation"}));
}

TEST_F(HotkeySuspensionTest, ResumeOfAnUnknownOwnerChangesNothing) {
  mount("quickNote", "ctrl+shift+space");
  log_.clear();
  suspension_.resume("nobody");
  EXPECT_EQ(log_, Log{});
  EXPECT_EQ(posted_.size(), 0u);
  suspension_.suspend("field");
  suspension_.resume("nobody");
  EXPECT_TRUE(suspension_.isSuspended());
  EXPECT_EQ(log_, Log{"unregister quickNote"});
  EXPECT_EQ(posted_.size(), 1u);
}

TEST_F(HotkeySuspensionTest, EnrollingWhileSuspendedTakesTheHotkeyDownAtOnce) {
  suspension_.suspend("field");
  auto late = mount("late", "ctrl+f5");
  EXPECT_EQ(log_, (Log{"register late ctrl+f5", "unregister late"}));
  EXPECT_FALSE(late->registered());
  suspension_.resume("field");
  EXPECT_TRUE(late->registered());
  EXPECT_EQ(log_.back(), "register late ctrl+f5");
}

TEST_F(HotkeySuspensionTest, EndedEnrolmentIsLeftAlone) {
  auto quickNote = mount("quickNote", "ctrl+shift+space");
  mount("dictation", "ctrl+d");
  enrolments_[0]->end();
  enrolments_[0]->end();  // harmless
  log_.clear();
  suspension_.suspend("field");
  suspension_.resume("field");
  EXPECT_EQ(log_, (Log{"unregister dictation", "register dictation ctrl+d"}));
  EXPECT_TRUE(quickNote->registered());
}

TEST_F(HotkeySuspensionTest, RefusedRestoreIsReportedAndTheOthersStillComeBack) {
  auto quickNote = mount("quickNote", "ctrl+shift+space");
  auto dictation = mount("dictation", "ctrl+d");
  std::vector<std::pair<std::string, bool>> attempts;
  enrolments_[0]->onRestoreAttempt = [&](bool ok) { attempts.emplace_back("quickNote", ok); };
  enrolments_[1]->onRestoreAttempt = [&](bool ok) { attempts.emplace_back("dictation", ok); };
  suspension_.suspend("field");
  quickNote->accept_ = false;  // another application took it meanwhile
  suspension_.resume("field");
  EXPECT_EQ(attempts,
            (std::vector<std::pair<std::string, bool>>{{"quickNote", false}, {"dictation", true}}));
  EXPECT_FALSE(quickNote->registered());
  EXPECT_TRUE(dictation->registered());
}

TEST_F(HotkeySuspensionTest, ReleaseAllRestoresOnlyWhenSuspendedAndAlwaysClearsTheMarker) {
  mount("quickNote", "ctrl+shift+space");
  log_.clear();
  // A leftover of some earlier run, found after the folder was set.
  ASSERT_TRUE(HotkeySuspensionMarker::write(fs_, "/state", 99, std::nullopt, markerTime()));
  suspension_.releaseAll();
  EXPECT_EQ(marker(), std::nullopt);
  EXPECT_EQ(log_, Log{});
  EXPECT_EQ(posted_.size(), 0u);

  suspension_.suspend("a");
  suspension_.suspend("b");
  suspension_.releaseAll();
  EXPECT_FALSE(suspension_.isSuspended());
  EXPECT_EQ(log_, (Log{"unregister quickNote", "register quickNote ctrl+shift+space"}));
  EXPECT_EQ(marker(), std::nullopt);
  EXPECT_EQ(posted_.size(), 2u);
}

TEST_F(HotkeySuspensionTest, StateFolderSetWhileReleasedRemovesALeftoverMarker) {
  ASSERT_TRUE(fs_.createDirectories("/other", 0700));
  ASSERT_TRUE(HotkeySuspensionMarker::write(fs_, "/other", 99, std::nullopt, markerTime()));
  suspension_.suspend("field");
  suspension_.setStateDir("/other");
  // Suspended: the file there stays as it was.
  EXPECT_EQ(HotkeySuspensionMarker::read(fs_, "/other")->pid, 99);
  suspension_.resume("field");
  EXPECT_EQ(HotkeySuspensionMarker::read(fs_, "/other"), std::nullopt);

  ASSERT_TRUE(HotkeySuspensionMarker::write(fs_, "/other", 99, std::nullopt, markerTime()));
  suspension_.setStateDir("/other");
  EXPECT_EQ(HotkeySuspensionMarker::read(fs_, "/other"), std::nullopt);
}

TEST_F(HotkeySuspensionTest, WithoutStateFolderNoFileIsTouched) {
  mount("quickNote", "ctrl+shift+space");
  suspension_.setStateDir(std::nullopt);
  log_.clear();
  suspension_.suspend("field");
  EXPECT_EQ(marker(), std::nullopt);
  suspension_.resume("field");
  EXPECT_EQ(log_, (Log{"unregister quickNote", "register quickNote ctrl+shift+space"}));
  EXPECT_EQ(posted_.size(), 2u);
}

TEST_F(HotkeySuspensionTest, EnrolmentOutlivingItsCoordinatorEndsQuietly) {
  Log log;
  std::shared_ptr<HotkeySuspension::Enrolment> enrolment;
  {
    HotkeySuspension local({fs_, clock_, processes_, 4242, nullptr});
    auto registrar = std::make_shared<LoggingRegistrar>("x", log);
    enrolment = local.enrol(registrar, HotkeySpec{49, 4096}, nullptr);
    local.suspend("field");  // no poster: nothing to announce to
  }
  enrolment->end();
  EXPECT_EQ(log, Log{"unregister x"});
}

}  // namespace
}  // namespace klovi::voice
