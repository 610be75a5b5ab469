// Template store resolution on real files: a temporary folder stands in for
// the home folder holding templates.json and destinations.json, and the
// "templates: " lines are collected from the log sink.
#include "klovi/summarize/template_stores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::summarize {
namespace {

namespace fs = std::filesystem;
using delivery::ArtifactKind;
using Lines = std::vector<std::string>;

// Two user templates; the default names the first.
constexpr const char* kStore =
    R"({"v":1,"default_template_id":"team.weekly","templates":[)"
    R"({"id":"team.weekly","name":"Weekly","sections":[{"heading":"Notes"}]},)"
    R"({"id":"dest.tmpl","name":"Dest","sections":[{"heading":"Points"}]}]})";

// The two templates of kStore with a default of the caller's choice. The id is spliced in as it
// stands, so it must need no JSON escaping. "missing.one" gives a well-formed store whose default
// matches neither template, and "" gives one whose default is present but empty.
std::string storeWithDefault(const std::string& defaultId) {
  return R"({"v":1,"default_template_id":")" + defaultId +
         R"(","templates":[{"id":"team.weekly","name":"Weekly","sections":[{"heading":"Notes"}]},)"
         R"({"id":"dest.tmpl","name":"Dest","sections":[{"heading":"Points"}]}]})";
}

// Meeting notes go to p1 (template "dest.tmpl"), imports to p2
// ("builtin.one-on-one"), quick notes to p3 (no template).
std::string destinations(const std::string& meetingTemplate = "dest.tmpl") {
  // Only the template of p1 can be changed. With "gone", the meeting destination names a template
  // the store lacks, while p2 still names a built-in and p3 has no "template_id" key at all. The
  // argument is spliced in without JSON escaping.
  return R"({"v":1,"defaults":{"meeting":"p1","import":"p2","quick-note":"p3"},"profiles":[)"
         R"({"profile_id":"p1","connector":"obsidian","config":{"vault_path":"/v"},"template_id":")" +
         meetingTemplate +
         R"("},{"profile_id":"p2","connector":"markdown_folder","config":{},)"
         R"("template_id":"builtin.one-on-one"},)"
         R"({"profile_id":"p3","connector":"obsidian","config":{"vault_path":"/v"}}]})";
}

// Answers the current folder with the test's own, so relative paths resolve
// there without changing the process's working folder.
class WorkingFolder final : public platform::FileSystemWrapper {
 public:
  // The wrapped file system is taken by reference and handed to the base, so it must outlive this
  // object. The folder is a fixed string and is not checked for existence here.
  WorkingFolder(platform::FileSystem& target, std::string cwd)
      : FileSystemWrapper(target), cwd_(std::move(cwd)) {}
  [[nodiscard]] std::expected<std::string, platform::Error> currentDirectory() override {
    return cwd_;
  }

 private:
  std::string cwd_;
};

// Every test gets its own home folder, with no config file in it at the start. Tests write files
// with put(), change env_, then call resolve() or resolveFile(). Lines pile up in lines_ over
// several calls, so a test that resolves more than once must clear them before it compares.
class TemplateStoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Error messages give canonical paths. If the temporary folder is reached through a symbolic
    // link, an unresolved home_ would not match the paths in the expected messages.
    home_ = fs::canonical(temp_.path()).string();
    // An ofstream does not create missing folders, so the config folder has to exist before the
    // first put().
    fs::create_directories(configDir());
    env_ = {{"HOME", home_}};
    // The home folder is given twice: env_ is what a run sees and tests may overwrite, while
    // system_ stays fixed and supplies the home folder when HOME is missing or blank in the map
    // (see StorePathRules).
    system_ = std::make_unique<platform::FixedEnvironment>(
        std::map<std::string, std::string>{{"HOME", home_}}, home_);
    files_ = std::make_unique<WorkingFolder>(platform::FileSystem::posix(), home_);
  }

  std::string configDir() const { return home_ + "/.config/klovi"; }
  std::string storeFile() const { return configDir() + "/templates.json"; }
  std::string destinationsFile() const { return configDir() + "/destinations.json"; }
  static void put(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the next call reads it. An existing file is truncated first, which lets a test write
    // the same path twice.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Resolution without a template file, where broken config files are logged and skipped, so a
  // result is expected each time. If there is none, the failure is recorded and an empty Resolved
  // returned, so the test goes on without dereferencing an empty expected.
  TemplateStores::Resolved resolve(ArtifactKind kind = ArtifactKind::meeting) {
    auto resolved = TemplateStores::resolve(kind, env_, std::nullopt, sink(), *files_, *system_);
    EXPECT_TRUE(resolved.has_value());
    return resolved ? *resolved : TemplateStores::Resolved{};
  }
  // Resolution with an explicit template file. The error is handed back instead of being checked
  // here, because refusals are what most callers look at.
  [[nodiscard]] std::expected<TemplateStores::Resolved, TemplateStores::TemplateFileError>
  resolveFile(const std::string& file) {
    return TemplateStores::resolve(ArtifactKind::meeting, env_, file, sink(), *files_, *system_);
  }
  LogSink sink() {
    // The line is copied into a string, since a view need not stay valid after the call. The sink
    // captures the fixture and must not be used after the test ends.
    return [this](std::string_view line) { lines_.emplace_back(line); };
  }

  klovi::testing::TempDir temp_;
  std::string home_;
  EnvMap env_;
  std::unique_ptr<platform::FixedEnvironment> system_;
  std::unique_ptr<WorkingFolder> files_;
  Lines lines_;
};

// A missing store or destinations file is the normal state of a new home folder: it gives no
// version and no log line, unlike a file that exists but cannot be used.
TEST_F(TemplateStoresTest, NothingConfiguredGivesTheStandardTemplateSilently) {
  const auto resolved = resolve();
  EXPECT_EQ(resolved.noteTemplate.id, "builtin.standard");
  EXPECT_FALSE(resolved.storeVersion);
  EXPECT_EQ(lines_, Lines{});
}

// The ranks run from the run override through the destination's template and the store default to
// the standard template. A rank whose id names nothing writes its own line and passes on to the
// next, so the order of the lines shows the order in which the ranks were tried.
TEST_F(TemplateStoresTest, RanksAndTheirLines) {
  struct Case {
    const char* name;
    // An empty optional means that the file is not written at all, or for runId that the variable
    // is not set. That differs from a blank value, which has a case of its own.
    std::optional<std::string> store;
    std::optional<std::string> destinations;
    std::optional<std::string> runId;
    ArtifactKind kind;
    std::string chosen;
    Lines lines;
  };
  // As an example, take "nope" with destinations("gone"): the run override fails and is logged,
  // the destination override fails and is logged, then "team.weekly" from the store default is
  // logged as used. When the standard template is reached as the last resort, there is no "using"
  // line.
  const Case cases[] = {
      {"run override names a built-in, no store",
       std::nullopt,
       std::nullopt,
       "builtin.meeting-minutes",
       ArtifactKind::meeting,
       "builtin.meeting-minutes",
       {"templates: using \"builtin.meeting-minutes\" (run override)"}},
      {"blank run override counts as unset",
       kStore,
       std::nullopt,
       "  \n",
       ArtifactKind::meeting,
       "team.weekly",
       {"templates: using \"team.weekly\" (store default)"}},
      {"run override untrimmed still resolves",
       kStore,
       destinations(),
       " team.weekly ",
       ArtifactKind::meeting,
       "team.weekly",
       {"templates: using \"team.weekly\" (run override)"}},
      {"unresolved run override, destination template wins",
       kStore,
       destinations(),
       "nope",
       ArtifactKind::meeting,
       "dest.tmpl",
       {"templates: run override \"nope\" names no template \u2014 falling through to the next "
        "rank",
        "templates: using \"dest.tmpl\" (destination override)"}},
      {"both overrides unresolved, store default wins",
       kStore,
       destinations("gone"),
       "nope",
       ArtifactKind::meeting,
       "team.weekly",
       {"templates: run override \"nope\" names no template \u2014 falling through to the next "
        "rank",
        "templates: destination override \"gone\" names no template \u2014 falling through to "
        "the store default",
        "templates: using \"team.weekly\" (store default)"}},
      {"store default names nothing",
       storeWithDefault("missing.one"),
       std::nullopt,
       std::nullopt,
       ArtifactKind::meeting,
       "builtin.standard",
       {"templates: default_template_id \"missing.one\" names no template \u2014 using the "
        "standard summary"}},
      {"empty store default, no overrides: no line",
       storeWithDefault(""),
       std::nullopt,
       std::nullopt,
       ArtifactKind::meeting,
       "builtin.standard",
       {}},
      {"import text uses the import default",
       kStore,
       destinations(),
       std::nullopt,
       ArtifactKind::importText,
       "builtin.one-on-one",
       {"templates: using \"builtin.one-on-one\" (destination override)"}},
      {"import audio uses the import default",
       kStore,
       destinations(),
       std::nullopt,
       ArtifactKind::importAudio,
       "builtin.one-on-one",
       {"templates: using \"builtin.one-on-one\" (destination override)"}},
      {"profile without template: store default",
       kStore,
       destinations(),
       std::nullopt,
       ArtifactKind::quickNote,
       "team.weekly",
       {"templates: using \"team.weekly\" (store default)"}},
      {"no destinations file: no destination override",
       kStore,
       std::nullopt,
       std::nullopt,
       ArtifactKind::meeting,
       "team.weekly",
       {"templates: using \"team.weekly\" (store default)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the case before must go, or a case without a store would read the old one. Removing
    // an absent file is not an error.
    fs::remove(storeFile());
    fs::remove(destinationsFile());
    if (c.store) put(storeFile(), *c.store);
    if (c.destinations) put(destinationsFile(), *c.destinations);
    // The map is rebuilt so that a KLOVI_TEMPLATE_ID set by an earlier case does not carry over.
    env_ = {{"HOME", home_}};
    if (c.runId) env_["KLOVI_TEMPLATE_ID"] = *c.runId;
    lines_.clear();
    const auto resolved = resolve(c.kind);
    EXPECT_EQ(resolved.noteTemplate.id, c.chosen);
    // The version tells that a store was read, not that it supplied the template: the import cases
    // choose a built-in and still report 1.
    EXPECT_EQ(resolved.storeVersion, c.store ? std::optional<std::int64_t>(1) : std::nullopt);
    EXPECT_EQ(lines_, c.lines);
  }
}

TEST_F(TemplateStoresTest, LongAndUnprintableIdsAreCutInTheLines) {
  // The id has 72 characters: 70 letters, a line feed and "b". The line shows the first 64 and an
  // ellipsis, so the line feed, the 71st character, falls beyond the cut.
  const std::string longId = std::string(70, 'a') + "\nb";
  env_["KLOVI_TEMPLATE_ID"] = longId;
  EXPECT_EQ(resolve().noteTemplate.id, "builtin.standard");
  EXPECT_EQ(lines_, Lines{"templates: run override \"" + std::string(64, 'a') +
                          "\u2026\" names no template \u2014 falling through to the next rank"});
}

// Both files are read and their problems logged before the line that names the chosen template. A
// built-in can still be chosen by the run override, since it needs neither file.
TEST_F(TemplateStoresTest, BrokenFilesAreLoggedStoreFirstAndSkipped) {
  put(storeFile(), "{not json");
  put(destinationsFile(), R"({"v":2,"profiles":[],"defaults":{}})");
  env_["KLOVI_TEMPLATE_ID"] = "builtin.one-on-one";
  const auto resolved = resolve();
  EXPECT_EQ(resolved.noteTemplate.id, "builtin.one-on-one");
  // Text that is not JSON yields no version, so the result is the same as without a store.
  EXPECT_FALSE(resolved.storeVersion);
  EXPECT_EQ(lines_,
            (Lines{"templates: ignoring " + storeFile() +
                       " \u2014 TemplateStore: malformed \u2014 not valid JSON; using the standard "
                       "summary",
                   "templates: ignoring " + destinationsFile() +
                       " for template selection \u2014 DestinationProfileStore: schema v2 is "
                       "newer than the supported v1",
                   "templates: using \"builtin.one-on-one\" (run override)"}));
}

TEST_F(TemplateStoresTest, NonRegularConfigFilesAreIgnoredWithoutBlocking) {
  fs::create_directory(storeFile());
  // Opening a FIFO for reading normally blocks until a writer appears, and this test has none.
  // Code that opened the file before looking at its type would hang here instead of failing an
  // expectation.
  ASSERT_EQ(mkfifo(destinationsFile().c_str(), 0600), 0);
  const auto resolved = resolve();
  EXPECT_EQ(resolved.noteTemplate.id, "builtin.standard");
  const std::string reason =
      "not a regular file (a directory, device or FIFO cannot be a config file)";
  // The reason is the same for both files, but only the store's line ends with the standard
  // summary: losing the destinations file merely removes one rank.
  EXPECT_EQ(lines_, (Lines{"templates: ignoring " + storeFile() + " \u2014 " + reason +
                               "; using the standard summary",
                           "templates: ignoring " + destinationsFile() +
                               " for template selection \u2014 " + reason}));
}

// The file is larger than the ceiling by the length of kStore. White space after the value is
// legal JSON, so size is the only ground for refusing it.
TEST_F(TemplateStoresTest, OversizedStoreIsIgnored) {
  // Valid JSON padded with white space past the ceiling.
  put(storeFile(), std::string(kStore) + std::string(2'097'152, ' '));
  EXPECT_EQ(resolve().noteTemplate.id, "builtin.standard");
  EXPECT_EQ(lines_, Lines{"templates: ignoring " + storeFile() +
                          " \u2014 larger than the 2097152-byte ceiling; using the standard "
                          "summary"});
}

TEST_F(TemplateStoresTest, StoreVersionIsReportedEvenWhenABuiltInWins) {
  put(storeFile(), kStore);
  env_["KLOVI_TEMPLATE_ID"] = "builtin.journal-dictation";
  const auto resolved = resolve();
  EXPECT_EQ(resolved.noteTemplate.id, "builtin.journal-dictation");
  EXPECT_EQ(resolved.storeVersion, 1);
}

TEST_F(TemplateStoresTest, StorePathRules) {
  struct Case {
    EnvMap env;
    std::string path;
  };
  // A path that is not blank is returned exactly as given, with its outer spaces and its "~" kept.
  // A blank one counts as unset and gives the path under HOME, where a trailing slash is not
  // doubled. A blank or missing HOME gives way to the home folder of system_.
  const Case cases[] = {
      {{{"KLOVI_TEMPLATES_FILE", " /x/t.json "}, {"HOME", "/h"}}, " /x/t.json "},
      {{{"KLOVI_TEMPLATES_FILE", "~/t.json"}}, "~/t.json"},
      {{{"KLOVI_TEMPLATES_FILE", " \n\t"}, {"HOME", "/h"}}, "/h/.config/klovi/templates.json"},
      {{{"HOME", "/h/"}}, "/h/.config/klovi/templates.json"},
      {{{"HOME", "  "}}, home_ + "/.config/klovi/templates.json"},
      {{}, home_ + "/.config/klovi/templates.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TemplateStores::storePath(c.env, *system_), c.path);
  }
}

TEST_F(TemplateStoresTest, TemplatesFileVariableChoosesTheStore) {
  const std::string elsewhere = home_ + "/elsewhere.json";
  // The two stores hold the same templates but different defaults, so the chosen id tells which
  // file was read.
  put(elsewhere, storeWithDefault("dest.tmpl"));
  put(storeFile(), kStore);
  env_["KLOVI_TEMPLATES_FILE"] = elsewhere;
  EXPECT_EQ(resolve().noteTemplate.id, "dest.tmpl");
  env_["KLOVI_TEMPLATES_FILE"] = "   ";
  EXPECT_EQ(resolve().noteTemplate.id, "team.weekly");
}

constexpr const char* kTemplate =
    R"({"id":"preview.one","name":"Preview","sections":[{"heading":"Gist","hint":"one line"}]})";

// Each other source is set up to leave a trace: the broken files would write log lines and the run
// override would choose another id. A silent result with "preview.one" shows that none of them
// took part.
TEST_F(TemplateStoresTest, TemplateFileIsUsedAloneAndSilently) {
  put(storeFile(), "{broken");
  put(destinationsFile(), "{broken");
  env_["KLOVI_TEMPLATE_ID"] = "builtin.one-on-one";
  put(home_ + "/preview.json", kTemplate);
  auto resolved = resolveFile(home_ + "/preview.json");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_EQ(resolved->noteTemplate.id, "preview.one");
  EXPECT_EQ(resolved->noteTemplate.name, "Preview");
  EXPECT_FALSE(resolved->storeVersion);
  EXPECT_EQ(lines_, Lines{});
}

TEST_F(TemplateStoresTest, TemplateFileAtTheCeilingIsReadAndOneByteMoreIsNot) {
  const std::string path = home_ + "/big.json";
  std::string bytes = kTemplate;
  // The padding is the ceiling less the length of the JSON, so the file has exactly 2,097,152
  // bytes. The limit is inclusive, and the second write goes one byte over it.
  bytes += std::string(2'097'152 - bytes.size(), ' ');
  put(path, bytes);
  EXPECT_TRUE(resolveFile(path).has_value());
  put(path, bytes + " ");
  const auto refused = resolveFile(path);
  ASSERT_FALSE(refused.has_value());
  // The content would still parse, yet the kind is unreadable and not invalid: size is a matter of
  // reading the file, not of what it says.
  EXPECT_EQ(refused.error().kind(), TemplateStores::TemplateFileError::Kind::unreadable);
  EXPECT_EQ(refused.error().message(),
            "summarize: --template-file " + path + ": larger than the 2097152-byte ceiling");
  EXPECT_EQ(TemplateStores::TemplateFileError::kExitStatus, 2);
}

TEST_F(TemplateStoresTest, BadTemplateFilesAreRefusedWithTheirCanonicalPath) {
  using Kind = TemplateStores::TemplateFileError::Kind;
  fs::create_directory(home_ + "/dir");
  put(home_ + "/notjson.json", "{");
  put(home_ + "/array.json", "[1]");
  put(home_ + "/noheading.json", R"({"id":"x","sections":[{"hint":"h"}]})");
  // Name and heading have 65 characters each and both break a cap, so that one file yields two
  // violations.
  put(home_ + "/caps.json", R"({"id":"x","name":")" + std::string(65, 'n') +
                                R"(","sections":[{"heading":")" + std::string(65, 'h') + R"("}]})");
  put(home_ + "/real.json", "{");
  // The link is refused under the name of its target, which is why the expected message for
  // "link.json" speaks of real.json.
  ASSERT_EQ(symlink((home_ + "/real.json").c_str(), (home_ + "/link.json").c_str()), 0);
  struct Case {
    std::string given;
    Kind kind;
    std::string message;
  };
  const std::string lead = "summarize: --template-file " + home_;
  // Relative names resolve against the folder WorkingFolder reports, which is home_.
  // "~/./sub/../absent.json" comes out as home_ + "/absent.json" although "sub" does not exist, so
  // the dots are worked out on the text of the path.
  const Case cases[] = {
      {home_ + "/absent.json", Kind::unreadable, lead + "/absent.json: no such file"},
      {"absent.json", Kind::unreadable, lead + "/absent.json: no such file"},
      {"~/./sub/../absent.json", Kind::unreadable, lead + "/absent.json: no such file"},
      {home_ + "/dir", Kind::unreadable,
       lead + "/dir: not a regular file (a directory, device or FIFO cannot be a config file)"},
      {"notjson.json", Kind::invalid, lead + "/notjson.json is not a valid template: "},
      {"array.json", Kind::invalid, lead + "/array.json is not a valid template: "},
      {"noheading.json", Kind::invalid,
       lead + "/noheading.json is not a valid template: missing required key \"heading\""},
      {"link.json", Kind::invalid, lead + "/real.json is not a valid template: "},
      {"caps.json", Kind::capViolation, lead + "/caps.json: template x: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const auto refused = resolveFile(c.given);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), c.kind);
    // Only the start is compared: for some cases the message goes on with details of the parser or
    // of the caps, which the table leaves open.
    EXPECT_TRUE(refused.error().message().starts_with(c.message)) << refused.error().message();
  }
  // Every broken cap is named, joined by "; ".
  const auto caps = resolveFile("caps.json");
  ASSERT_FALSE(caps.has_value());
  // The first violation follows the path and a colon, so this text, which begins with a semicolon,
  // can only match a further one.
  EXPECT_NE(caps.error().message().find("; template x: "), std::string::npos)
      << caps.error().message();
  // Refusals reach the caller as errors alone; nothing is written to the log for them.
  EXPECT_EQ(lines_, Lines{});
}

TEST(TemplateStoresLogTest, DefaultLogWritesTheLineAndALineFeedToStandardError) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // A copy of the real standard error is kept so that it can be put back. Until then test output
  // written to it would land in the pipe.
  const int savedErr = dup(STDERR_FILENO);
  ASSERT_GE(savedErr, 0);
  ASSERT_EQ(dup2(pipeFds[1], STDERR_FILENO), STDERR_FILENO);
  // The line is short enough to fit in the pipe's buffer, so it can be written in full before
  // anything reads it.
  TemplateStores::log("templates: using \"x\" (run override)");
  ASSERT_EQ(dup2(savedErr, STDERR_FILENO), STDERR_FILENO);
  close(savedErr);
  // Restoring standard error dropped one write end and this drops the other. With a write end
  // still open, the read loop would wait for more bytes and not see the end.
  close(pipeFds[1]);
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) got.append(buffer, buffer + n);
  close(pipeFds[0]);
  EXPECT_EQ(got, "templates: using \"x\" (run override)\n");
}

}  // namespace
}  // namespace klovi::summarize
