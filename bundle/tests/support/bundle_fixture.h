// BundleTest: the bundle's scripts run as real processes from the build
// tree's resource root, against the real programs, in a temporary home
// folder: the settings file and destinations document under
// ~/.config/klovi, the state folder at its default place under
// ~/.local/state/klovi, an Obsidian vault, the recordings folder, a
// generated speech model, and recordings made at test time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "klovi/json/json_value.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/run_process.h"

namespace klovi::bundle::testing {

class BundleTest : public engine::testing::AudioFixture {
 protected:
  void SetUp() override;

  // The resource root the scripts run from, and a path inside it.
  static std::string root();
  static std::string script(const std::string& relative) { return root() + "/" + relative; }
  // A copy of the resource root (its programs still reached through their
  // links) without the program `missing`.
  std::string rootWithout(const std::string& missing) const;

  std::string home() const { return path("home"); }
  std::string state() const { return home() + "/.local/state/klovi"; }
  std::string statePath(const std::string& relative) const { return state() + "/" + relative; }
  std::string vault() const { return path("vault"); }
  std::string recordings() const { return path("recordings"); }

  // The settings file's whole text.
  void writeSettings(const std::string& text) const;
  // destinations.json with the vault as the meeting and import
  // destination; further profiles (JSON objects) are listed after it.
  void writeDestinations(const std::vector<std::string>& moreProfiles = {}) const;

  // The whole environment of a script: HOME, PATH, TMPDIR, a model hub
  // that cannot be reached, and `extra`.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;

  klovi::testing::ProcessResult run(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& extraEnv = {}) const;
  // Started in a session of its own, so that the test can kill it with
  // everything it started; output to files beside the home folder.
  klovi::testing::ChildProcess start(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extraEnv = {}) const;

  // The narrow generated speech model, installed where the engine looks
  // for SONDREL_MODEL=tiny.
  void installSpeechModel() const;
  // A two-track recording (track 0 the others, track 1 the user) of two
  // spoken sentences, in the recordings folder.
  std::string meeting(const std::string& name);
  // The transcript JSON of `meeting` with these words, as the demo ships
  // one: others say kOthersLine, then the user says kMeLine.
  void writeTranscript(const std::string& audio) const;
  static constexpr const char* kOthersLine = "We will ship the release on Friday.";
  static constexpr const char* kMeLine = "Anna will write the migration guide by Thursday.";

  // The first line of a script's output that begins with ">": what a
  // notification click reads as its headline.
  static std::string headline(const std::string& output);
  // The key=value lines of a status file (the last line of a key wins).
  std::map<std::string, std::string> keys(const std::string& file) const;

  // The lines of a state-folder ledger, and a state file's JSON.
  std::vector<std::string> lines(const std::string& relative) const;
  json::JSONValue readJson(const std::string& file) const;
  std::string read(const std::string& file) const;
  bool exists(const std::string& file) const;
  // The Markdown notes under the vault, recursively.
  std::vector<std::string> vaultNotes() const;
};

// A string member of a JSON object, "" when absent or not a string.
std::string member(const json::JSONValue& object, const std::string& key);
// An integer member, -1 when absent or not an integer.
long long integerMember(const json::JSONValue& object, const std::string& key);

}  // namespace klovi::bundle::testing
