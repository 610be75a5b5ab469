/*
 * Sets up a throwaway home, vault and recordings folder for a test, runs programs against them and
 * reads back what they leave. SetUp makes the folders that the writers and meeting later put files
 * in. Settings, destinations and the model go under home(), which environment() hands to run and
 * start as HOME, so that is how a started program comes to them. Afterwards read backs both keys
 * and readJson, while lines opens its file under the state folder itself.
 */
#include "bundle_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ggml_model.h"
#include "klovi/json/parser.h"
#include "klovi/testing/file_contents.h"

namespace klovi::bundle::testing {
namespace {

namespace fs = std::filesystem;

}  // namespace

void BundleTest::SetUp() {
  fs::create_directories(home() + "/.config/klovi");
  // Obsidian knows a vault by its .obsidian folder; making it also makes the vault folder above
  // it.
  fs::create_directories(vault() + "/.obsidian");
  fs::create_directories(recordings());
}

std::string BundleTest::root() { return KLOVI_RESOURCE_ROOT; }

std::string BundleTest::rootWithout(const std::string& missing) const {
  const std::string copy = path("resources");
  // copy_symlinks recreates links as links instead of copying what they point to, so the removal
  // below takes away an entry of the copy and leaves the real root whole. The copy has a fixed
  // name and existing files are not overwritten, so a second call in the same test throws.
  fs::copy(root(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Removing a name that is not there is no error: the copy then comes back complete.
  fs::remove(copy + "/bin/" + missing);
  return copy;
}

void BundleTest::writeSettings(const std::string& text) const {
  klovi::testing::writeFile(home() + "/.config/klovi/env", text);
}

void BundleTest::writeDestinations(const std::vector<std::string>& moreProfiles) const {
  // The vault path goes into the JSON text unescaped, so it must hold no quote or backslash.
  std::string profiles =
      R"({"config":{"vault_path":")" + vault() +
      R"("},"connector":"obsidian","display_name":"Vault","profile_id":"vault"})";
  // Each extra profile is spliced in as it stands, so it must be one complete JSON object without
  // a trailing comma; with none, the array holds just the vault.
  for (const std::string& profile : moreProfiles) profiles += "," + profile;
  klovi::testing::writeFile(home() + "/.config/klovi/destinations.json",
                            R"({"defaults":{"import":"vault","meeting":"vault"},"profiles":[)" +
                                profiles + R"(],"v":1})");
}

std::vector<std::string> BundleTest::environment(const std::vector<std::string>& extra) const {
  // A model the engine would fetch is asked of a hub nobody serves: the
  // tests never reach the network.
  std::vector<std::string> env = {"HOME=" + home(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                  "TMPDIR=" + path(""), "HF_ENDPOINT=http://127.0.0.1:1"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

klovi::testing::ProcessResult BundleTest::run(const std::vector<std::string>& argv,
                                              const std::vector<std::string>& extraEnv) const {
  return klovi::testing::runProcess(argv, "", environment(extraEnv));
}

klovi::testing::ChildProcess BundleTest::start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& extraEnv) const {
  using klovi::testing::Stdio;
  // The command becomes an argument of setsid: {"a", "b"} runs as "setsid a b".
  std::vector<std::string> args = {"setsid"};
  args.insert(args.end(), argv.begin(), argv.end());
  // The output names are fixed, so two starts in one test share the same two files.
  return klovi::testing::ChildProcess(std::move(args), {.env = environment(extraEnv),
                                                        .in = Stdio::discard(),
                                                        .out = Stdio::file(path("started.out")),
                                                        .err = Stdio::file(path("started.err"))});
}

void BundleTest::installSpeechModel() const {
  const std::string model = home() +
                            "/Documents/huggingface/models/velmarin/sondrel-coreml/"
                            "openai_whisper-tiny/ggml-model.bin";
  fs::create_directories(fs::path(model).parent_path());
  engine::testing::writeGgmlModel(model, engine::testing::narrowShape(), true, true);
}

std::string BundleTest::meeting(const std::string& name) {
  const std::string others = speech(name + ".others.wav", kOthersLine);
  const std::string me = speech(name + ".me.wav", kMeLine);
  // The 3 beside the user's track matches the start of 3.0 that writeTranscript gives the user's
  // segment; change them together.
  const std::string made = m4a(name, {{others, 0}, {me, 3}});
  const std::string audio = recordings() + "/" + name;
  // The recording is finished elsewhere and then renamed, so a program looking in the folder does
  // not meet a half-written file.
  fs::rename(made, audio);
  return audio;
}

void BundleTest::writeTranscript(const std::string& audio) const {
  std::ostringstream text;
  // Each segment's text begins with a space, while the full text at the end joins the two lines
  // with one space and has none in front. The lines are not escaped, so they must stay free of
  // quotes and backslashes.
  text << R"({"segments":[{"start":0.0,"end":2.5,"text":" )" << kOthersLine
       << R"(","speaker":"others"},{"start":3.0,"end":5.5,"text":" )" << kMeLine
       << R"(","speaker":"me"}],"language":"en","text":")" << kOthersLine << " " << kMeLine
       << R"("})";
  // The suffix follows the whole name, extension included: "a.m4a" gives "a.m4a.transcript.json".
  klovi::testing::writeFile(audio + ".transcript.json", text.str());
}

std::string BundleTest::headline(const std::string& output) {
  std::istringstream text(output);
  for (std::string line; std::getline(text, line);) {
    // The marker stays on the result: "Saved\n> Done\n> More" gives "> Done".
    if (line.starts_with(">")) return line;
  }
  return "";
}

std::map<std::string, std::string> BundleTest::keys(const std::string& file) const {
  std::map<std::string, std::string> values;
  std::istringstream text(read(file));
  for (std::string line; std::getline(text, line);) {
    auto equals = line.find('=');
    // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c"; a line without one
    // is skipped.
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::vector<std::string> BundleTest::lines(const std::string& relative) const {
  std::vector<std::string> result;
  // A ledger not yet written fails to open and gives no lines, the same as an empty one.
  std::ifstream in(statePath(relative));
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

json::JSONValue BundleTest::readJson(const std::string& file) const {
  auto value = json::parseValue(read(file));
  // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value. The
  // failure is recorded and the test goes on with a default value.
  EXPECT_TRUE(value.has_value()) << file;
  return value.value_or(json::JSONValue());
}

std::string BundleTest::read(const std::string& file) const {
  return exists(file) ? klovi::testing::readFile(file) : std::string();
}

bool BundleTest::exists(const std::string& file) const {
  std::error_code ignored;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  // An error other than "not found" also counts as existing, and none throws.
  return fs::symlink_status(file, ignored).type() != fs::file_type::not_found;
}

std::vector<std::string> BundleTest::vaultNotes() const {
  std::vector<std::string> notes;
  for (const auto& entry : fs::recursive_directory_iterator(vault())) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") {
      notes.push_back(entry.path().string());
    }
  }
  // Directory iteration has no set order; sorting lets tests compare by position.
  std::sort(notes.begin(), notes.end());
  return notes;
}

std::string member(const json::JSONValue& object, const std::string& key) {
  const json::JSONValue::Object* members = object.objectValue();
  if (members == nullptr) return "";
  auto it = members->find(key);
  // An empty string member gives the same result as an absent one.
  if (it == members->end() || it->second.stringValue() == nullptr) return "";
  return *it->second.stringValue();
}

long long integerMember(const json::JSONValue& object, const std::string& key) {
  const json::JSONValue::Object* members = object.objectValue();
  if (members == nullptr) return -1;
  auto it = members->find(key);
  if (it == members->end()) return -1;
  // A member that really holds -1 cannot be told from an absent one.
  return it->second.intValue().value_or(-1);
}

}  // namespace klovi::bundle::testing
