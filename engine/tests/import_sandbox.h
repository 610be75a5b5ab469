// A temporary world for running `klovi-engine import` as a real child
// process: a home folder, a state folder, an Obsidian vault (the notes
// folder of the synthesized destination), a Markdown folder, a private
// temporary folder, destinations.json with one profile of each connector,
// and readers for what the engine leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"

namespace klovi::engine::testing {

using ::klovi::testing::ProcessResult;
using ::klovi::testing::readFile;
using ::klovi::testing::runProcess;
using ::klovi::testing::writeFile;

class ImportSandbox {
 public:
  explicit ImportSandbox(std::filesystem::path root) : root_(std::move(root)) {
    for (const char* folder : {"home", "state", "Vault", "Folder", "tmp", "in"}) {
      std::filesystem::create_directories(root_ / folder);
    }
    std::filesystem::permissions(root_ / "tmp", std::filesystem::perms::owner_all);
  }

  std::string path(const std::string& name) const { return (root_ / name).string(); }
  std::string vault() const { return path("Vault"); }
  std::string folder() const { return path("Folder"); }
  std::string state() const { return path("state"); }

  // Writes `bytes` to `name` under the root and answers its path.
  std::string write(const std::string& name, std::string_view bytes) const {
    std::filesystem::create_directories((root_ / name).parent_path());
    writeFile(path(name), bytes);
    return path(name);
  }

  // destinations.json naming `importProfile` ("vault", "folder", "notes",
  // "notion") as the import default.
  void useDestinations(const std::string& importProfile) {
    write("destinations.json",
          R"({"v":1,"defaults":{"import":")" + importProfile + R"("},"profiles":[)" +
              R"({"profile_id":"vault","connector":"obsidian","display_name":"Vault",)" +
              R"("config":{"vault_path":")" + vault() + R"("}},)" +
              R"({"profile_id":"folder","connector":"markdown_folder","display_name":"Folder",)" +
              R"("config":{"folder_path":")" + folder() + R"("}},)" +
              R"({"profile_id":"notes","connector":"apple_notes","display_name":"Apple Notes",)" +
              R"("config":{"account_name":"iCloud","folder_name":"Meetings"}},)" +
              R"({"profile_id":"notion","connector":"notion","display_name":"Team wiki",)" +
              R"("config":{"data_source_id":"0123456789abcdef0123456789abcdef"}}]})");
    settings["KLOVI_DESTINATIONS_FILE"] = path("destinations.json");
  }

  std::vector<std::string> environment() const {
    std::map<std::string, std::string> all = {
        {"HOME", path("home")},
        {"KLOVI_STATE_DIR", state()},
        {"KLOVI_NOTES_DIR", vault()},
        {"PATH", "/usr/bin:/bin"},
        {"TZ", "UTC"},
        {"TMPDIR", path("tmp")},
        {"LLM_PROVIDER", "ollama"},
        {"OLLAMA_MODEL", "qwen3:8b"},
        {"OLLAMA_ENDPOINT", "http://127.0.0.1:1"},
        {"HF_ENDPOINT", "http://127.0.0.1:1"},
    };
    for (const auto& [key, value] : settings) all[key] = value;
    std::vector<std::string> env;
    for (const auto& [key, value] : all) {
      if (!value.empty() || key == "KLOVI_NOTES_DIR") env.push_back(key + "=" + value);
    }
    return env;
  }

  // `klovi-engine import <arguments>` in `cwd` (the root when empty).
  ProcessResult import(const std::vector<std::string>& arguments, const std::string& cwd = {}) {
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "import"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv, "", environment(), cwd.empty() ? root_.string() : cwd);
  }

  // A manifest that must be refused.
  struct Refusal {
    const char* name;
    std::string manifest;  // written to "m.json"; empty: no manifest file
    int status;
    std::string line;  // the last line on standard error, after "[import] "
  };

  // Runs `import <verb> m.json` for each case, which must end with its
  // status and line, print nothing on standard output and leave the vault,
  // the Markdown folder and the state folder as empty as they were.
  void expectRefused(const std::string& verb, const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.name);
      std::filesystem::remove(path("m.json"));
      if (!c.manifest.empty()) write("m.json", c.manifest);
      ProcessResult run = import({verb, path("m.json")});
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_TRUE(run.err.ends_with("[import] " + c.line + "\n")) << run.err;
      EXPECT_EQ(run.out, "");
      for (const std::string& folder : {vault(), this->folder(), state()}) {
        EXPECT_TRUE(files(folder).empty()) << folder;
      }
    }
  }

  // Every regular file below `folder`, relative to it, sorted.
  static std::vector<std::string> files(const std::string& folder) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        out.push_back(std::filesystem::relative(entry.path(), folder).string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The lines of a file, without their line feeds.
  static std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    std::string text = readFile(file);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  // The result line: the last line of standard output as a JSON object
  // (empty when there is none).
  static json::JSONValue::Object result(const ProcessResult& run) {
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    const std::size_t start = out.rfind('\n');
    auto value = json::parseValue(start == std::string::npos ? out : out.substr(start + 1));
    if (!value || value->objectValue() == nullptr) return {};
    return *value->objectValue();
  }

  static std::string text(const json::JSONValue::Object& object, const std::string& key) {
    auto found = object.find(key);
    if (found == object.end() || found->second.stringValue() == nullptr) return "<none>";
    return *found->second.stringValue();
  }

  std::map<std::string, std::string> settings = {{"SUMMARIZE_ENABLED", "0"}};

 private:
  std::filesystem::path root_;
};

}  // namespace klovi::engine::testing
