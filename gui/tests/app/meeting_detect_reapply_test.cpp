// Meeting detection follows the settings file each time the template files
// are read again: a real AppModel under a temporary home, its settings file
// edited as another window or process would, the sound server in memory,
// and the detector's own log in the state folder telling each start and
// stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "klovi/gui/app/app_model.h"
#include "klovi/platform/mem_audio_system.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

struct Starts {
  int armed = 0;
  int disarmed = 0;
  friend bool operator==(const Starts&, const Starts&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Starts& s) {
    return out << s.armed << " armed, " << s.disarmed << " disarmed";
  }
};

Starts startsIn(const std::string& log) {
  Starts starts;
  if (!std::filesystem::exists(log)) return starts;
  std::istringstream lines(klovi::testing::readFile(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" armed") != std::string::npos) ++starts.armed;
    if (line.find(" disarmed") != std::string::npos) ++starts.disarmed;
  }
  return starts;
}

TEST(MeetingDetectReapplyTest, EachReadOfTheTemplatesAppliesTheSettingsFilesSwitch) {
  testing::ShellHome home;
  platform::MemAudioSystem audio;
  AppModel::Seams seams = home.seams();
  seams.audio = &audio;
  AppModel model(std::move(seams));
  const std::string settings = model.stack()->env.configEnvPath;
  const std::string log = home.stateDir() + "/meeting-detect.log";
  ASSERT_FALSE(model.meetingDetectionOn());

  const struct {
    const char* file;  // the settings file's text; null: no file
    bool reload;       // the template files are read again
    bool on;
    Starts starts;  // so far
  } steps[] = {
      // The file alone changes nothing; the next read of the templates
      // applies it.
      {"MEETING_DETECT=1\n", false, false, {0, 0}},
      {"MEETING_DETECT=1\n", true, true, {1, 0}},
      // On while on keeps the running detector.
      {"MEETING_DETECT=1\n", true, true, {1, 0}},
      {"MEETING_DETECT=0\n", false, true, {1, 0}},
      {"MEETING_DETECT=0\n", true, false, {1, 1}},
      {nullptr, true, false, {1, 1}},
      {"MEETING_DETECT=1\n", true, true, {2, 1}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.file ? step.file : "(no file)") +
                 (step.reload ? " + reload" : ""));
    if (step.file) {
      std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
      klovi::testing::writeFile(settings, step.file);
    } else {
      std::filesystem::remove(settings);
    }
    if (step.reload) model.stack()->templates->reload();
    EXPECT_EQ(model.meetingDetectionOn(), step.on);
    EXPECT_EQ(startsIn(log), step.starts);
  }
}

}  // namespace
}  // namespace klovi::gui::app
