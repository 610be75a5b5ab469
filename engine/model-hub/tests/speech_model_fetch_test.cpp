#include "klovi/model_hub/speech_model_fetch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/http_client.h"
#include "klovi/testing/loopback_hub.h"
#include "staging_fixture.h"

namespace klovi::engine {
namespace {

TEST(SpeechModelFetchTest, NamesMapToTheGgmlFilesOfTheirRepositories) {
  struct Case {
    const char* model;
    const char* repository;
    const char* file;
  };
  const Case cases[] = {
      {"large-v3-v20240930_turbo", "ggerganov/whisper.cpp", "ggml-large-v3-turbo.bin"},
      {"large-v3", "ggerganov/whisper.cpp", "ggml-large-v3.bin"},
      {"distil-large-v3", "distil-whisper/distil-large-v3-ggml", "ggml-distil-large-v3.bin"},
      {"small.en", "ggerganov/whisper.cpp", "ggml-small.en.bin"},
      {"tiny", "ggerganov/whisper.cpp", "ggml-tiny.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const SpeechModelFile* row = SpeechModelFetch::find(c.model);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->repository, c.repository);
    EXPECT_EQ(row->file, c.file);
  }
  // Names are matched exactly: no case folding, no near names.
  for (const char* unknown : {"TINY", "large-v3-turbo", "tiny.en2", ""}) {
    EXPECT_EQ(SpeechModelFetch::find(unknown), nullptr) << unknown;
  }
}

TEST(SpeechModelFetchTest, TheCommandNamesTheModelOnlyWhenItIsNotTheDefault) {
  EXPECT_EQ(SpeechModelFetch::fetchCommand("large-v3-v20240930_turbo"), "klovi-engine --warmup");
  EXPECT_EQ(SpeechModelFetch::fetchCommand("small"), "SONDREL_MODEL=small klovi-engine --warmup");
  EXPECT_EQ(SpeechModelFetch::destinationFolder("/r", "small"),
            "/r/models/velmarin/sondrel-coreml/openai_whisper-small");
}

TEST(SpeechModelFetchTest, HubEnvironmentReplacesOnlyWhatIsSetAndNotEmpty) {
  HubClientOptions defaults;
  platform::FixedEnvironment unset;
  readHubEnvironment(unset, defaults);
  EXPECT_EQ(defaults.endpoint, "https://huggingface.co");
  EXPECT_FALSE(defaults.token.has_value());

  HubClientOptions empty;
  platform::FixedEnvironment blank(
      std::map<std::string, std::string>{{"HF_ENDPOINT", ""}, {"HF_TOKEN", ""}});
  readHubEnvironment(blank, empty);
  EXPECT_EQ(empty.endpoint, "https://huggingface.co");
  EXPECT_FALSE(empty.token.has_value());

  HubClientOptions set;
  platform::FixedEnvironment given(std::map<std::string, std::string>{
      {"HF_ENDPOINT", "http://127.0.0.1:8080"}, {"HF_TOKEN", "t"}});
  readHubEnvironment(given, set);
  EXPECT_EQ(set.endpoint, "http://127.0.0.1:8080");
  EXPECT_EQ(set.token, "t");
}

// What a failed fetch says about itself decides whether it is worth
// another attempt: a name the table lacks never is; a download that failed
// is, unless the disk is full (its errno travels with it).
TEST(SpeechModelFetchTest, FailuresTellAnUnknownNameFromAFailedDownload) {
  testing::StagingFolders folders;
  klovi::testing::LoopbackHub hub;
  hub.add("ggerganov/whisper.cpp", {"0123456789abcdef0123456789abcdef01234567",
                                    {{"ggml-tiny.bin", {std::string(4096, 'x')}}},
                                    {}});
  platform::FaultInjectingFileSystem fs(platform::FileSystem::posix());
  std::unique_ptr<platform::HttpClient> http = platform::makeHttpClient(platform::Clock::real());
  HubClientOptions options;
  options.endpoint = hub.endpoint();
  options.hubRoot = folders.hubRoot();
  options.stagingDirectory = folders.userTemp();
  ModelHubClient client(*http, fs, options);
  const std::string root = folders.home() + "/models";

  auto unknown = SpeechModelFetch::fetch(client, "huge-v9", root);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, SpeechModelFetchError::Kind::kUnknownModel);
  EXPECT_TRUE(hub.requests().empty());

  fs.failAlways(platform::FaultInjectingFileSystem::Op::write, ENOSPC);
  auto full = SpeechModelFetch::fetch(client, "tiny", root);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, SpeechModelFetchError::Kind::kDownload);
  EXPECT_EQ(full.error().osError, ENOSPC) << full.error().description;

  fs.clear();
  auto notWhole = SpeechModelFetch::fetch(client, "tiny", root);
  ASSERT_FALSE(notWhole);
  EXPECT_EQ(notWhole.error().kind, SpeechModelFetchError::Kind::kDownload);
  EXPECT_EQ(notWhole.error().osError, 0);
  EXPECT_NE(notWhole.error().description.find("no whole whisper ggml model"), std::string::npos)
      << notWhole.error().description;
}

}  // namespace
}  // namespace klovi::engine
