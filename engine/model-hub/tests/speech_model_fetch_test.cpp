/*
 * Checks how a speech model's name turns into a file to download, a folder, a command to type and
 * the sentences shown when the download fails. Most tests call these pure lookups and text
 * builders directly with tables of cases. The last one runs real fetches through a client, against
 * a hub on the loopback interface and a file system that can be told to fail. It uses one client
 * for three fetches, so the order of its steps matters: the injected fault has to be cleared
 * before the final fetch.
 */
#include "klovi/model_hub/speech_model_fetch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/http_client.h"
#include "klovi/testing/loopback_hub.h"
#include "staging_fixture.h"

namespace klovi::engine {
namespace {

// The file name can't be built from the model name alone: the dated turbo name maps to a file
// without the date, and the distilled model lives in a repository of its own. That is why a table
// is searched.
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
    // Asserted rather than expected, because the next lines read through the pointer and a missing
    // row would be a null dereference.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->repository, c.repository);
    EXPECT_EQ(row->file, c.file);
  }
  // Names are matched exactly: no case folding, no near names.
  for (const char* unknown : {"TINY", "large-v3-turbo", "tiny.en2", ""}) {
    EXPECT_EQ(SpeechModelFetch::find(unknown), nullptr) << unknown;
  }
}

// The default model needs no variable in front of the command; another name is passed as
// SONDREL_MODEL so that the command can be pasted as it stands. The folder is the root, the fixed
// repository path and "openai_whisper-" with the model name.
TEST(SpeechModelFetchTest, TheCommandNamesTheModelOnlyWhenItIsNotTheDefault) {
  EXPECT_EQ(SpeechModelFetch::fetchCommand("large-v3-v20240930_turbo"), "klovi-engine --warmup");
  EXPECT_EQ(SpeechModelFetch::fetchCommand("small"), "SONDREL_MODEL=small klovi-engine --warmup");
  EXPECT_EQ(SpeechModelFetch::destinationFolder("/r", "small"),
            "/r/models/velmarin/sondrel-coreml/openai_whisper-small");
}

// Units are decimal, with 1 MB as a million bytes. Values are rounded to two significant figures:
// 147,951,465 bytes are 147.95 MB and become "150 MB", and 1,624,555,275 bytes become "1.6 GB". A
// zero is kept where it is the second figure, as in "9.0 MB".
TEST(SpeechModelFetchTest, SizesAreSaidInTwoFigures) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {9'040'000, "9.0 MB"},     {77'691'713, "78 MB"},     {147'951'465, "150 MB"},
      {487'601'967, "490 MB"},   {1'624'555'275, "1.6 GB"}, {3'095'033'483, "3.1 GB"},
      {12'400'000'000, "12 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SpeechModelFetch::sizeText(bytes), text);
}

// The sentences of a failed download name the smaller models of the same
// kind (English-only for an English-only model), and none below the
// smallest; a failure without its parts is said as it came.
TEST(SpeechModelFetchTest, FailedDownloadSentencesNameTheModelItsSizeAndSmallerOnes) {
  // Fills the parts the sentences are built from. The text "described" is there as a marker: it
  // appears in none of the expected sentences, which shows that fault is used instead once the
  // parts are present.
  const auto failed = [](const std::string& model) {
    SpeechModelFetchError error{SpeechModelFetchError::Kind::kDownload, "described"};
    error.model = model;
    error.folder = "/m/openai_whisper-" + model;
    error.fault = "no network connection";
    return error;
  };
  struct Case {
    std::string model;
    std::string waiting;
    std::string warmup;
  };
  // Both sentences carry the same facts for different moments. The waiting one speaks to a running
  // command, so it offers the warmup command, placing the file by hand or Ctrl-C; the warmup one
  // leaves out the command the user has just run. The default model's command has no variable, and
  // tiny, with nothing smaller to offer, ends without the list of alternatives.
  const Case cases[] = {
      {"large-v3-v20240930_turbo",
       "could not fetch speech model large-v3-v20240930_turbo (ggml-large-v3-turbo.bin of "
       "ggerganov/whisper.cpp): no network connection; the file (1.6 GB) belongs in "
       "/m/openai_whisper-large-v3-v20240930_turbo; to end the wait, fetch it with "
       "`klovi-engine --warmup` once the model hub can be reached, put ggml-large-v3-turbo.bin "
       "there as ggml-model.bin by hand, or stop with Ctrl-C and start again with a smaller "
       "model: SONDREL_MODEL=small (490 MB), SONDREL_MODEL=base (150 MB) or SONDREL_MODEL=tiny "
       "(78 MB)",
       "could not fetch speech model large-v3-v20240930_turbo (ggml-large-v3-turbo.bin of "
       "ggerganov/whisper.cpp, 1.6 GB): no network connection; it belongs in "
       "/m/openai_whisper-large-v3-v20240930_turbo (as ggml-model.bin, which may also be put "
       "there by hand); a smaller model takes less: SONDREL_MODEL=small (490 MB), "
       "SONDREL_MODEL=base (150 MB) or SONDREL_MODEL=tiny (78 MB)"},
      {"small.en",
       "could not fetch speech model small.en (ggml-small.en.bin of ggerganov/whisper.cpp): no "
       "network connection; the file (490 MB) belongs in /m/openai_whisper-small.en; to end "
       "the wait, fetch it with `SONDREL_MODEL=small.en klovi-engine --warmup` once the model "
       "hub can be reached, put ggml-small.en.bin there as ggml-model.bin by hand, or stop with "
       "Ctrl-C and start again with a smaller model: SONDREL_MODEL=base.en (150 MB) or "
       "SONDREL_MODEL=tiny.en (78 MB)",
       "could not fetch speech model small.en (ggml-small.en.bin of ggerganov/whisper.cpp, "
       "490 MB): no network connection; it belongs in /m/openai_whisper-small.en (as "
       "ggml-model.bin, which may also be put there by hand); a smaller model takes less: "
       "SONDREL_MODEL=base.en (150 MB) or SONDREL_MODEL=tiny.en (78 MB)"},
      {"tiny",
       "could not fetch speech model tiny (ggml-tiny.bin of ggerganov/whisper.cpp): no network "
       "connection; the file (78 MB) belongs in /m/openai_whisper-tiny; to end the wait, fetch "
       "it with `SONDREL_MODEL=tiny klovi-engine --warmup` once the model hub can be reached, "
       "put ggml-tiny.bin there as ggml-model.bin by hand, or stop with Ctrl-C",
       "could not fetch speech model tiny (ggml-tiny.bin of ggerganov/whisper.cpp, 78 MB): no "
       "network connection; it belongs in /m/openai_whisper-tiny (as ggml-model.bin, which may "
       "also be put there by hand)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(SpeechModelFetch::waitingSentence(failed(c.model)), c.waiting);
    EXPECT_EQ(SpeechModelFetch::warmupSentence(failed(c.model)), c.warmup);
  }
  // Only the kind and description are set here. With no model, folder or fault to build a sentence
  // from, both functions return the description unchanged.
  const SpeechModelFetchError bare{SpeechModelFetchError::Kind::kDownload,
                                   "cannot create the staging folder"};
  EXPECT_EQ(SpeechModelFetch::waitingSentence(bare), "cannot create the staging folder");
  EXPECT_EQ(SpeechModelFetch::warmupSentence(bare), "cannot create the staging folder");
}

// Each of the three readings gets fresh options, because the function writes into the object it is
// given and a value left from an earlier reading would hide a mistake.
TEST(SpeechModelFetchTest, HubEnvironmentReplacesOnlyWhatIsSetAndNotEmpty) {
  HubClientOptions defaults;
  platform::FixedEnvironment unset;
  readHubEnvironment(unset, defaults);
  EXPECT_EQ(defaults.endpoint, "https://huggingface.co");
  EXPECT_FALSE(defaults.token.has_value());

  HubClientOptions empty;
  // Variables that are present but blank count as absent: the endpoint keeps its default, and the
  // token stays without a value instead of holding a blank one.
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
  // The hub offers a file under the right name, but its content is 4096 times the letter x. The
  // download itself can therefore succeed, and only the look at the content can refuse it.
  hub.add("ggerganov/whisper.cpp", {"0123456789abcdef0123456789abcdef01234567",
                                    {{"ggml-tiny.bin", {std::string(4096, 'x')}}},
                                    {}});
  // Passes calls on to the real file system until a fault is set. It and the HTTP client are
  // declared before the hub client, so they are destroyed after it.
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
  // The name is refused from the table alone: the hub has not seen a single request at this point.
  EXPECT_TRUE(hub.requests().empty());

  // Fails each write with "no space left" until clear() is called. The errno has to arrive in
  // osError, since the kind alone is the same for a full disk and for a download that may be tried
  // again.
  fs.failAlways(platform::FaultInjectingFileSystem::Op::write, ENOSPC);
  auto full = SpeechModelFetch::fetch(client, "tiny", root);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, SpeechModelFetchError::Kind::kDownload);
  EXPECT_EQ(full.error().osError, ENOSPC) << full.error().description;

  // Without this the next fetch would fail on the full disk again and never reach the check of the
  // content.
  fs.clear();
  auto notWhole = SpeechModelFetch::fetch(client, "tiny", root);
  ASSERT_FALSE(notWhole);
  EXPECT_EQ(notWhole.error().kind, SpeechModelFetchError::Kind::kDownload);
  // No system call failed this time, so the error number is zero and the description alone tells
  // what was wrong with the file.
  EXPECT_EQ(notWhole.error().osError, 0);
  EXPECT_NE(notWhole.error().description.find("no whole whisper ggml model"), std::string::npos)
      << notWhole.error().description;
}

}  // namespace
}  // namespace klovi::engine
