/*
 * Lays a temporary home and a small resource root on the real file system and gives an AppModel
 * the seams to run over them. The constructor writes the installation and the first user default;
 * a test then adds settings, a destination or undelivered meetings and calls seams() for its
 * model. Whatever the model is to find at start has to be written before it is built.
 */
#include "shell_home.h"

#include <sys/stat.h>

#include <QEventLoop>
#include <filesystem>

#include "klovi/json/json_value.h"
#include "klovi/testing/file_contents.h"

namespace klovi::gui::app::testing {
namespace {

std::map<std::string, std::string> variablesFor(const klovi::testing::TempDir& dir,
                                                const ShellHome::Options& options) {
  std::map<std::string, std::string> variables = {
      {"HOME", dir / "home"}, {"KLOVI_STATE_DIR", dir / "state"}, {"PATH", "/usr/bin:/bin"}};
  if (options.installed) {
    variables["KLOVI_DEV_REPO"] =
        options.resourceRoot.empty() ? dir / "root" : options.resourceRoot;
  }
  // Assigned after the defaults, so a PATH given here replaces "/usr/bin:/bin" outright, and a
  // KLOVI_DEV_REPO given here counts even when `installed` is false.
  for (const auto& [name, value] : options.variables) variables[name] = value;
  return variables;
}

}  // namespace

ShellHome::ShellHome(bool installed)
    : ShellHome(Options{.installed = installed, .resourceRoot = {}, .variables = {}}) {}

// Members are initialised in the header's order: dir_ must exist before variables_ is worked out
// from it, and variables_ before system_ takes it.
ShellHome::ShellHome(Options options)
    : variables_(variablesFor(dir_, options)),
      system_(variables_, dir_ / "home"),
      sys_{platform::FileSystem::posix(),    system_, platform::Clock::real(), http_, random_,
           &platform::ProcessRunner::posix()},
      refusals_([](std::string_view) {}) {
  // root() is filled even when the options name no resource root or another one; the state folder
  // is only named, not made.
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(root() + "/bin");
  klovi::testing::writeFile(root() + "/bin/record-start", "#!/bin/sh\nexit 0\n");
  ::chmod((root() + "/bin/record-start").c_str(), 0755);
  // As the install lays it: anonymous analytics off.
  klovi::testing::writeFile(root() + "/app-info.json", "{\"SUSendProfileInfo\":false}");
  // The one-time switch-on of voice capture ran in an earlier launch: the
  // settings file alone says what is on, and start-up leaves it as written.
  setDefault("voiceCapture.flipMigration.v1", "true");
}

// Writes both settings files whole, so a test adds its own lines to env after this call, not
// before.
std::string ShellHome::configureReadyDestination() {
  const std::string folder = path("notes");
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(home() + "/.config/klovi");
  klovi::testing::writeFile(
      home() + "/.config/klovi/destinations.json",
      R"({"v":1,"profiles":[{"profile_id":"m","connector":"markdown_folder",)"
      R"("display_name":"Meeting notes","config":{"folder_path":")" +
          folder + R"("}}],"defaults":{"meeting":"m","quick-note":"m","import":"m"}})");
  klovi::testing::writeFile(home() + "/.config/klovi/env", "KLOVI_NOTES_DIR=" + folder + "\n");
  return folder;
}

klovi::testing::ProcessResult ShellHome::saveUndeliveredMeetings(const std::string& cli) const {
  klovi::testing::ProcessResult created;
  for (const char* id : {"N1", "N2", "N3"}) {
    created = klovi::testing::runProcess(
        {cli, "artifact", "create", std::string("--id=") + id, "--kind=meeting", "--markdown", "-",
         "--title=Standup", "--id-only"},
        "# Standup\n", {"HOME=" + home(), "KLOVI_STATE_DIR=" + stateDir()});
    // Stops at the first failure: if N2 fails, N3 is not tried and N2's result is returned, so
    // status 0 means all three were saved.
    if (created.status != 0) break;
  }
  return created;
}

// `json` goes in as written, so a string value must bring its own quotes.
void ShellHome::setDefault(const std::string& key, const std::string& json) {
  const std::string path = home() + "/.config/klovi/user-defaults.json";
  std::filesystem::create_directories(home() + "/.config/klovi");
  std::string document = std::filesystem::exists(path) ? klovi::testing::readFile(path) : "{}";
  // Small flat documents: splice the key in before the closing brace (the
  // application writes its own with a newline after it).
  while (!document.empty() && document.back() != '}') document.pop_back();
  if (document.empty()) document = "{}";
  document.pop_back();
  // A lone "{" takes no comma: "{}" becomes {"k":true}, while {"a":1} becomes {"a":1,"k":true}.
  if (document.size() > 1) document += ",";
  document += "\"" + key + "\":" + json + "}";
  klovi::testing::writeFile(path, document);
}

AppModel::Seams ShellHome::seams(klovi::app::ImportJobRunner* runner) {
  return AppModel::Seams{.sys = sys_,
                         .processes = platform::ProcessTable::system(),
                         .refusals = refusals_,
                         .zone = platform::TimeZone::utc(),
                         .executablePath = dir_ / "elsewhere/bin/klovi-app",
                         .environment = variables_,
                         .importRunner = runner};
}

void settleWalkthrough(AppModel& model) {
  // The flag is asked again after each signal, as one move may lead to another. There is no time
  // limit.
  while (model.isAdvancing()) {
    QEventLoop loop;
    QObject::connect(&model, &AppModel::walkthroughChanged, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

}  // namespace klovi::gui::app::testing
