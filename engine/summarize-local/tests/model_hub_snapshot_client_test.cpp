/*
 * Runs the snapshot client over real HTTP against a loopback hub and checks both its answers and
 * what it leaves on disk under a temporary home folder. The fixture serves one small repository,
 * and a test changes the hub's behaviour (cut, stall, token, extra repositories) before it calls
 * the client. Progress values gather in a fixture vector and requests in the hub's log, so a test
 * can tell what was transferred as well as what was returned. Within one test the cache, the
 * staging folder and the log carry over from call to call, and several tests rely on that. The
 * last test puts the model runner on top of the same client.
 */
#include "klovi/summarize_local/model_hub_snapshot_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hub_cache_fixture.h"
#include "klovi/model_hub/hub_names.h"
#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/summarize_local/internal/llama_container.h"
#include "klovi/summarize_local/local_first_hub_downloader.h"
#include "klovi/summarize_local/mlx_llm_runner.h"
#include "klovi/testing/loopback_hub.h"

namespace klovi::summarize {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// download() passes the same id as separate owner and name, so the two must change together.
constexpr const char* kRepo = "org/m";
// Forty hex digits, the form of a git commit id. It shows up as the snapshot's folder name, as the
// text of refs/main and in the path of each file request.
constexpr const char* kSha = "fedcba9876543210fedcba9876543210fedcba98";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Bytes that pass for a GGUF file with the snapshot check: its magic first.
std::string ggufBytes(std::size_t size, int seed) {
  // Each number depends on the length so far, so neighbouring stretches differ and a file joined
  // at a wrong offset is likely to compare unequal. With seed 1 the text starts GGUF79237927: 7919
  // + 4, then 7919 + 8.
  std::string bytes = "GGUF";
  while (bytes.size() < size) bytes += std::to_string(seed * 7919 + bytes.size() % 997);
  // The loop can overshoot by a few digits; this cuts to the exact size, which tests compare with
  // byte counts. A size below 4 would cut into the magic.
  bytes.resize(size);
  return bytes;
}

// The file names under a folder, relative to it (links not followed).
std::set<std::string> filesUnder(const std::string& folder) {
  std::set<std::string> names;
  // A missing folder gives the same empty set as an empty one, so an empty result does not prove
  // that the folder exists.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The path is made relative by its text alone. Resolving it on disk would follow the
    // snapshot's links and give the names of their targets.
    if (!entry.is_directory()) names.insert(entry.path().lexically_relative(folder).string());
  }
  return names;
}

class ModelHubSnapshotClientTest : public ::testing::Test {
 protected:
  ModelHubSnapshotClientTest() : env_({{"HOME", home_.path()}}, "/nonexistent-account-home") {
    ::mkdir(staging().c_str(), 0700);
    // Much larger than the other files, so that a transfer can be cut at 100000 bytes or stalled
    // at 1000 while still inside this one.
    model_ = ggufBytes(300000, 1);
    hub_.add(kRepo, {kSha,
                     {{"model-Q4_0.gguf", model_},
                      {"sub/extra.gguf", ggufBytes(5000, 2)},
                      {"config.json", "{}"},
                      {"README.md", "# m"}},
                     {}});
  }

  std::string staging() const { return home_.path() + "/staging"; }
  std::string repoFolder() const {
    return engine::HubSnapshotResolver::repoDirectory(kRepo, home_.hubRoot());
  }
  std::string snapshot() const { return repoFolder() + "/snapshots/" + kSha; }

  // Each call builds a new client, so whatever a second download picks up from the first must come
  // from the disk and not from the object.
  ModelHubSnapshotClient client(double stallSeconds = 30, std::optional<std::string> token = {}) {
    engine::HubClientOptions options;
    // The added slash checks that the client joins paths without doubling it: the requests are
    // expected to start with a single slash before org.
    options.endpoint = hub_.endpoint() + "/";
    options.stagingDirectory = staging();
    options.token = std::move(token);
    options.limits.connectSeconds = 10;
    options.limits.idleSeconds = stallSeconds;
    // The hub root comes from the environment's home folder.
    return ModelHubSnapshotClient(*http_, options, platform::FileSystem::posix(), env_);
  }

  [[nodiscard]] std::expected<std::string, LLMRunnerError> download(
      const ModelHubSnapshotClient& c, std::vector<std::string> patterns = {"*.gguf"},
      std::string_view revision = "main") {
    // Values are appended and not reset, so a test that downloads twice must clear fractions_ in
    // between to judge the second run alone.
    return c.downloadSnapshot("org", "m", revision, patterns,
                              [this](double fraction) { fractions_.push_back(fraction); });
  }

  // The file GETs the hub saw, by path.
  std::vector<std::string> fileGets() {
    std::vector<std::string> gets;
    for (const std::string& request : hub_.requests()) {
      // The hub logs method and path as one string. Requests outside /resolve/ are left out, and
      // so are those for other repositories.
      if (request.starts_with("GET /org/m/resolve/")) gets.push_back(request);
    }
    return gets;
  }

  // Must stay declared before env_, whose initializer reads this folder's path; members are built
  // in the order of declaration.
  testing::TempHome home_;
  platform::FixedEnvironment env_;
  klovi::testing::LoopbackHub hub_;
  // The client talks real HTTP to the loopback hub.
  std::unique_ptr<platform::HttpClient> http_ = platform::makeHttpClient(platform::Clock::real());
  std::string model_;
  std::vector<double> fractions_;
};

TEST_F(ModelHubSnapshotClientTest, DownloadsTheMatchingFilesIntoACompleteSnapshot) {
  auto folder = download(client());
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  EXPECT_EQ(*folder, snapshot());
  EXPECT_EQ(filesUnder(*folder), (std::set<std::string>{"model-Q4_0.gguf", "sub/extra.gguf"}));
  EXPECT_EQ(readFile(*folder + "/model-Q4_0.gguf"), model_);
  // The snapshot holds a link, so the byte comparison above has read the model through it.
  EXPECT_TRUE(fs::is_symlink(*folder + "/model-Q4_0.gguf"));
  EXPECT_EQ(readFile(repoFolder() + "/refs/main"), kSha);
  // Files are fetched pinned to the listed commit.
  EXPECT_THAT(fileGets(),
              ElementsAre(std::string("GET /org/m/resolve/") + kSha + "/model-Q4_0.gguf",
                          std::string("GET /org/m/resolve/") + kSha + "/sub/extra.gguf"));
  EXPECT_EQ(engine::HubSnapshotResolver::snapshotDirectory(platform::FileSystem::posix(), kRepo,
                                                           "main", home_.hubRoot()),
            snapshot());
  EXPECT_TRUE(engine::HubSnapshotResolver::isComplete(
      platform::FileSystem::posix(), platform::Clock::real(), kRepo, home_.hubRoot()));
  EXPECT_TRUE(filesUnder(staging()).empty());

  // Stops the test here if nothing was reported, because front() and back() on an empty vector are
  // undefined.
  ASSERT_FALSE(fractions_.empty());
  EXPECT_TRUE(std::is_sorted(fractions_.begin(), fractions_.end()));
  // When the first file is done the share is 300000 of 305000 by bytes, or one of two by count. A
  // first value below 0.5 must therefore come from the middle of that file.
  EXPECT_GT(fractions_.front(), 0.0);
  EXPECT_DOUBLE_EQ(fractions_.back(), 1.0);
  // Bytes of the first (larger) file show before it is done.
  EXPECT_LT(fractions_.front(), 0.5);
}

TEST_F(ModelHubSnapshotClientTest, PatternsChooseTheFiles) {
  struct Case {
    std::vector<std::string> patterns;
    std::set<std::string> files;
  };
  // A star also matches across a slash, since *.gguf takes sub/extra.gguf; a question mark stands
  // for one character; an empty pattern list takes every file.
  const std::vector<Case> cases = {
      {{"*.json"}, {"config.json"}},
      {{"*.gguf", "*.md"}, {"model-Q4_0.gguf", "sub/extra.gguf", "README.md"}},
      {{"sub/*"}, {"sub/extra.gguf"}},
      {{"model-Q?_0.gguf"}, {"model-Q4_0.gguf"}},
      {{}, {"model-Q4_0.gguf", "sub/extra.gguf", "config.json", "README.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.patterns));
    // All cases share one commit and thus one snapshot folder. Without this, files from earlier
    // cases would still be there and spoil the exact comparison.
    fs::remove_all(repoFolder());
    auto folder = download(client(), c.patterns);
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    EXPECT_EQ(filesUnder(*folder), c.files);
  }
}

// The failure is settled before any file is requested and before the repository's cache folder is
// made, so a mistyped pattern leaves no trace in the cache.
TEST_F(ModelHubSnapshotClientTest, NoMatchingFileIsADownloadError) {
  auto folder = download(client(), {"*.safetensors"});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind(), LLMRunnerError::Kind::download);
  EXPECT_EQ(folder.error().message(), "org/m has no file matching *.safetensors at revision main");
  EXPECT_TRUE(fileGets().empty());
  EXPECT_FALSE(fs::exists(repoFolder()));
}

TEST_F(ModelHubSnapshotClientTest, CutTransferIsResumedByTheNextCall) {
  hub_.cutAfter(100000);
  // The narrower pattern picks a single file, which is why exactly one partial file and two range
  // entries are expected below.
  auto first = download(client(), {"model-*.gguf"});
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind(), LLMRunnerError::Kind::download);
  EXPECT_THAT(first.error().message(),
              HasSubstr("could not download model-Q4_0.gguf of org/m: the network connection "
                        "broke off"));
  // Nothing half-made counts as a snapshot; what arrived waits in staging.
  EXPECT_FALSE(fs::exists(repoFolder() + "/refs/main"));
  EXPECT_EQ(engine::HubSnapshotResolver::snapshotDirectory(platform::FileSystem::posix(), kRepo,
                                                           "main", home_.hubRoot()),
            std::nullopt);
  std::set<std::string> partial = filesUnder(staging());
  // Must hold before *partial.begin() is read. The partial file's name is taken from the listing,
  // so the test does not depend on how it is chosen.
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(fs::file_size(staging() + "/" + *partial.begin()), 100000u);

  hub_.cutAfter(std::nullopt);
  fractions_.clear();
  auto second = download(client(), {"model-*.gguf"});
  ASSERT_TRUE(second.has_value()) << second.error().message();
  // An empty entry is a request without a range. The second call asks from byte 100000, the first
  // one it lacks.
  EXPECT_EQ(hub_.rangesSeen(), (std::vector<std::string>{"", "bytes=100000-"}));
  EXPECT_EQ(readFile(*second + "/model-Q4_0.gguf"), model_);
  EXPECT_TRUE(filesUnder(staging()).empty());
  // The resumed transfer reports from where it resumed.
  ASSERT_FALSE(fractions_.empty());
  // The 100000 bytes kept are a third of 300000, so the first report should already be about 0.33
  // or more.
  EXPECT_GT(fractions_.front(), 0.3);
  EXPECT_DOUBLE_EQ(fractions_.back(), 1.0);
}

TEST_F(ModelHubSnapshotClientTest, UnknownRepositoryOrRevisionIsNotFound) {
  // The empty last argument means no progress callback, which the client has to accept.
  auto missing = client().downloadSnapshot("org", "absent", "main", {"*.gguf"}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), LLMRunnerError::Kind::download);
  EXPECT_EQ(missing.error().message(), "org/absent at revision main is not on the model hub (404)");
  EXPECT_FALSE(
      fs::exists(engine::HubSnapshotResolver::repoDirectory("org/absent", home_.hubRoot())));

  auto revision = download(client(), {"*.gguf"}, "v9");
  ASSERT_FALSE(revision.has_value());
  EXPECT_EQ(revision.error().message(), "org/m at revision v9 is not on the model hub (404)");
}

TEST_F(ModelHubSnapshotClientTest, HostileListedNamesFailBeforeAnyDownload) {
  // Odd names sort after "model.gguf" too, so a check made only when a file
  // is reached would come after that file was fetched.
  const std::vector<std::string> hostile = {
      "../x.gguf", "/tmp/abs.gguf", "a/../../x.gguf", "a//b.gguf", "./x.gguf",
      "a/b/",      "a\nb.gguf",     "..\\x.gguf",     "z b.gguf",  "z%2F..%2Fx.gguf",
      "z?.gguf",   "z:b.gguf",      "zz\xC3\xA9.gguf"};
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    // Checks the name rule by itself as well, so a failure shows whether the rule or the client's
    // use of it has changed.
    EXPECT_FALSE(engine::HubNames::isFileName(name));
    hub_.add("org/evil", {kSha, {{"model.gguf", ggufBytes(100, 3)}}, {name}});
    // The star selects every listed name, so the bad one is among the chosen files and fails the
    // whole call, although model.gguf beside it is fine.
    auto folder = client().downloadSnapshot("org", "evil", "main", {"*"}, {});
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message(),
              "the model hub listed a file name for org/evil that is not a safe path");
  }
  // The log covers all the rounds above. This has to run before the last case of this test, which
  // does fetch a file.
  for (const std::string& request : hub_.requests()) {
    EXPECT_THAT(request, Not(HasSubstr("/resolve/")));
  }
  // This is where ../x.gguf would land if it were joined to the staging folder.
  EXPECT_FALSE(fs::exists(home_.path() + "/x.gguf"));
  EXPECT_FALSE(fs::exists(engine::HubSnapshotResolver::repoDirectory("org/evil", home_.hubRoot())));

  // A hostile name the patterns leave out is never looked at.
  hub_.add("org/evil", {kSha, {{"model.gguf", ggufBytes(100, 3)}}, {"../notes.txt"}});
  auto kept = client().downloadSnapshot("org", "evil", "main", {"*.gguf"}, {});
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_EQ(filesUnder(*kept), std::set<std::string>{"model.gguf"});
}

TEST_F(ModelHubSnapshotClientTest, RefusedIdsAndRevisionsNeverReachTheHub) {
  struct Case {
    std::string owner, name, revision;
  };
  // Each row spoils just one of the three parts, so the refusal can only be due to that part. The
  // repository org/m is really served, so a bad revision is not hidden by a missing repository.
  for (const Case& c : std::vector<Case>{{"..", "m", "main"},
                                         {"org", "a/b", "main"},
                                         {"", "m", "main"},
                                         {"org", "m", "../../x"},
                                         {"org", "m", "/main"},
                                         {"org", "m", ""}}) {
    SCOPED_TRACE(c.owner + "|" + c.name + "|" + c.revision);
    auto folder = client().downloadSnapshot(c.owner, c.name, c.revision, {"*.gguf"}, {});
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind(), LLMRunnerError::Kind::download);
  }
  // Not even a listing was requested: the parts are checked before the first request is made.
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ModelHubSnapshotClientTest, StalledServerFailsByItsDeadline) {
  hub_.stallAfter(1000);
  // The 0.3 seconds limit the silence between bytes, not the whole transfer, and keep the test
  // short.
  auto folder = download(client(0.3), {"model-*.gguf"});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind(), LLMRunnerError::Kind::download);
  EXPECT_THAT(folder.error().message(), HasSubstr("the network connection timed out"));
  EXPECT_EQ(folder.error().message().find('\n'), std::string::npos);
  std::set<std::string> partial = filesUnder(staging());
  ASSERT_EQ(partial.size(), 1u);
  // Bytes that came before the stall are kept, just as after a cut connection.
  EXPECT_EQ(fs::file_size(staging() + "/" + *partial.begin()), 1000u);
}

TEST_F(ModelHubSnapshotClientTest, TokenIsSentAndNeverShown) {
  hub_.requireToken("s3cret-hub-token");
  auto refused = download(client(30, "wrong-token-value"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), HasSubstr("the model hub refused access to org/m"));
  EXPECT_THAT(refused.error().message(), Not(HasSubstr("wrong-token-value")));

  // Same hub and same home folder as the refused call, so an earlier refusal must leave nothing
  // behind that blocks a later download.
  auto folder = download(client(30, "s3cret-hub-token"));
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  EXPECT_EQ(filesUnder(*folder), (std::set<std::string>{"model-Q4_0.gguf", "sub/extra.gguf"}));
}

TEST_F(ModelHubSnapshotClientTest, ClosedPortIsAConnectionError) {
  engine::HubClientOptions options;
  // Relies on nothing listening on port 1 of the test machine. The options are built by hand here
  // because client() would point at the loopback hub.
  options.endpoint = "http://127.0.0.1:1";
  options.stagingDirectory = staging();
  auto folder = ModelHubSnapshotClient(*http_, options, platform::FileSystem::posix(), env_)
                    .downloadSnapshot("org", "m", "main", {"*.gguf"}, {});
  ASSERT_FALSE(folder.has_value());
  EXPECT_THAT(folder.error().message(), HasSubstr("no network connection to the model hub"));
}

// The whole road: the runner finds no model on disk, downloads it from the
// hub through the local-first downloader and the bridge, loads it with
// llama.cpp and generates; the next run uses the cache without the hub.
TEST_F(ModelHubSnapshotClientTest, RunnerDownloadsLoadsAndGeneratesAModelFromTheHub) {
  testing::GgufModelSpec spec;
  // The model does not end its text by itself, so the token limit alone sets the length: 3 gives "
  // a a a" and 2 gives " a a".
  spec.behaviour = testing::GgufModelSpec::Behaviour::kNeverStops;
  const std::string modelFile = home_.path() + "/served.gguf";
  // The helper returns an error text, and an empty one means success; comparing with "" prints the
  // reason on failure.
  ASSERT_EQ(testing::writeGgufModel(modelFile, spec), "");
  hub_.add("owner/tiny-model",
           {kSha, {{"tiny-Q4_0.gguf", readFile(modelFile)}, {"README.md", "x"}}, {}});

  platform::ManualClock clock;
  // Both vectors are captured by reference in the callbacks below, so they are declared before the
  // runner and outlive it.
  std::vector<std::string> lines;
  std::vector<std::string> tracked;
  MLXLLMRunner::Dependencies deps;
  deps.environment = &env_;
  deps.fs = &platform::FileSystem::posix();  // the models are real files
  deps.clock = &clock;
  deps.remote = std::make_shared<HubBridge>(std::make_shared<ModelHubSnapshotClient>(client()));
  deps.stagingTracker = [&](const std::string& repoFolder,
                            const LocalFirstHubDownloader::Operation& operation) {
    // Notes the folder, then runs the operation it was handed and passes its result back; the
    // wrapped work happens only through this call.
    tracked.push_back(repoFolder);
    return operation();
  };
  deps.errorLine = [&](std::string_view line) { lines.emplace_back(line); };
  MLXLLMRunner runner(std::move(deps));

  EXPECT_FALSE(runner.isCached("owner/tiny-model"));
  auto text = runner.generate("owner/tiny-model", "system", "transcript", 3, 10.0);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, " a a a");
  EXPECT_THAT(lines, ElementsAre(MLXLLMRunner::downloadLine("owner/tiny-model"),
                                 std::string(MLXLLMRunner::kReadyLine)));
  EXPECT_THAT(tracked, ElementsAre(engine::HubSnapshotResolver::repoDirectory("owner/tiny-model",
                                                                              home_.hubRoot())));
  EXPECT_TRUE(runner.isCached("owner/tiny-model"));
  // README.md is served too but does not arrive, so the runner asks for chosen files and not for
  // the whole repository.
  EXPECT_EQ(
      filesUnder(engine::HubSnapshotResolver::repoDirectory("owner/tiny-model", home_.hubRoot()) +
                 "/snapshots/" + kSha),
      std::set<std::string>{"tiny-Q4_0.gguf"});

  // The count is taken after the first run, so the equal count below shows that the second run
  // sent no request at all, not even to look for a newer commit.
  const std::size_t requests = hub_.requests().size();
  auto again = runner.generate("owner/tiny-model", "system", "transcript", 2, 10.0);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, " a a");
  EXPECT_EQ(hub_.requests().size(), requests);
  // Still one entry: a run served from the cache does not go through the staging tracker.
  EXPECT_EQ(tracked.size(), 1u);
}

}  // namespace
}  // namespace klovi::summarize
