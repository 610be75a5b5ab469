// The application's start over a settings folder where writers were killed
// mid-commit: their temporary files, whole copies of the settings file, go;
// one a live writer holds stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "klovi/gui/app/app_model.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

TEST(SettingsLeftoversTest, StartingRemovesWhatKilledWritersLeftAndNothingALiveOneHolds) {
  testing::ShellHome home;
  const std::string folder = home.home() + "/.config/klovi";
  std::filesystem::create_directories(folder);
  const std::string dead = folder + "/.cw-0123456789ab";
  const std::string live = folder + "/.cw-ba9876543210";
  klovi::testing::writeFile(dead, "export OPENAI_API_KEY=\"sk-dead\"\n");
  klovi::testing::writeFile(live, "export OPENAI_API_KEY=\"sk-live\"\n");
  auto held = platform::FileSystem::posix().open(live, {.read = true, .noFollow = true});
  ASSERT_TRUE(held);
  ASSERT_TRUE((*held)->tryLock());

  AppModel model(home.seams());
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(live));
}

}  // namespace
}  // namespace klovi::gui::app
