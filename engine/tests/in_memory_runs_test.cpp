// A delivery, a transcription and a summary run on the in-memory file system
// with a manual clock and a fixed environment: what they write is there, and
// nothing reaches the disk. Every path and every folder the environment
// names lies under a real temporary folder, so that a write that went past
// the seams would land in it; the folder must stay empty.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/delivery/files/markdown_folder_connector.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/summarize/dispatcher.h"
#include "klovi/summarize/summarize_runner.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/summarize_local/mlx_llm_runner.h"
#include "klovi/summarize_local/refusing_snapshot_downloader.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/transcription/transcript.h"
#include "klovi/transcription/transcription_run.h"
#include "scripted_transcriber.h"

namespace klovi::engine {
namespace {

using delivery::JSONValue;

// 2026-03-01 14:05:09 UTC.
constexpr std::int64_t kNow = 1772373909;

// A WAV file of `seconds` of a quiet tone, mono, 16 kHz, 16-bit.
std::string wavBytes(int seconds) {
  const std::uint32_t samples = 16000u * static_cast<std::uint32_t>(seconds);
  std::string out;
  auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  out += "RIFF";
  put(36 + samples * 2, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);          // PCM
  put(1, 2);          // one channel
  put(16000, 4);      // samples per second
  put(16000 * 2, 4);  // bytes per second
  put(2, 2);          // bytes per frame
  put(16, 2);         // bits per sample
  out += "data";
  put(samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i) {
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>((i % 40) * 50 - 1000)), 2);
  }
  return out;
}

class InMemoryRunsTest : public ::testing::Test {
 protected:
  InMemoryRunsTest() {
    env_.set("HOME", home());
    env_.set("TMPDIR", root_ + "/tmp");
    env_.set("KLOVI_STATE_DIR", root_ + "/state");
  }
  ~InMemoryRunsTest() override {
    // Nothing under the real folder: every write went to memory.
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      found.push_back(entry.path().string());
    }
    EXPECT_EQ(found, std::vector<std::string>{}) << "written to the disk past the seams";
  }

  std::string home() const { return root_ + "/home"; }
  void write(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(fs_.createDirectories(platform::parentPath(path)));
    auto file = fs_.open(path, {.write = true, .create = true, .truncate = true});
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write(bytes));
  }
  std::string read(const std::string& path) {
    auto bytes = platform::readFile(fs_, path);
    EXPECT_TRUE(bytes) << path;
    return bytes.value_or("");
  }

  // The real folder the runs must leave alone; its path is the root of the
  // runs' paths in memory too.
  klovi::testing::TempDir watched_;
  const std::string root_ = watched_.path();
  platform::ManualClock clock_{platform::fromUnixSeconds(kNow)};
  platform::MemFileSystem memory_{clock_};
  platform::FileSystem& fs_ = memory_;
  platform::FixedEnvironment env_;
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{11};
  const platform::Services services_{fs_, env_, clock_, http_, random_};
};

TEST_F(InMemoryRunsTest, DeliveryLandsTheNoteAndItsReceiptsInMemory) {
  const std::string notes = root_ + "/notes";
  ASSERT_TRUE(fs_.createDirectories(notes));
  const delivery::DeliveryEnvironment state(root_ + "/state");
  const delivery::DestinationRouter router(
      state.artifactStore(fs_), state.receiptStore(fs_),
      {std::make_shared<delivery::MarkdownFolderConnector>(fs_, env_)}, services_);

  delivery::NoteArtifact artifact;
  artifact.artifactId = "A1";
  artifact.kind = delivery::ArtifactKind::meeting;
  artifact.createdAt = kNow;
  artifact.title = "Weekly sync";
  artifact.content.markdown = "# Weekly\n";
  delivery::DestinationProfile folder;
  folder.profileId = folder.displayName = "folder";
  folder.connector = delivery::ConnectorType::markdownFolder;
  folder.config = {{"folder_path", JSONValue::string(notes)}};

  const delivery::RouterResult result =
      router.deliver(artifact, folder, delivery::DeliveryRequest{});
  ASSERT_TRUE(result.ok) << (result.error ? result.error->message : "");
  ASSERT_TRUE(result.receipt && result.receipt->externalPath());
  const std::string note = *result.receipt->externalPath();
  EXPECT_EQ(platform::parentPath(note), notes);
  EXPECT_EQ(read(note), "# Weekly\n");
  // The journal holds the intent and the landing, stamped by the manual clock.
  const auto journal = state.receiptStore(fs_).load();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].completedAt, kNow);
  EXPECT_TRUE(fs_.stat(state.receiptsPath()));
  EXPECT_TRUE(fs_.stat(state.lockPath()));
}

TEST_F(InMemoryRunsTest, TranscriptionReadsTheRecordingAndWritesItsDocumentInMemory) {
  const std::string audio = root_ + "/recordings/meeting.wav";
  const std::string out = audio + ".transcript.json";
  write(audio, wavBytes(2));
  testing::ScriptedTranscriber transcriber({{testing::said({}, "en"), {}}});
  std::vector<int> progress;
  auto done =
      transcribeRecording(audio, out, transcriber, [&progress](int p) { progress.push_back(p); },
                          {.fs = fs_, .env = env_, .clock = clock_});
  ASSERT_TRUE(done) << done.error().description();

  // The whole recording was read through memory.
  ASSERT_EQ(transcriber.sampleCounts.size(), 1u);
  EXPECT_EQ(transcriber.sampleCounts[0], 32000u);
  auto transcript = Transcript::decode(read(out));
  ASSERT_TRUE(transcript);
  EXPECT_TRUE(transcript->segments.empty());
  EXPECT_EQ(transcript->language, "en");
  EXPECT_EQ(fs_.stat(out)->mode, 0644u);
  EXPECT_TRUE(progress.empty());  // a short recording says nothing
}

TEST_F(InMemoryRunsTest, FailedSummaryLeavesItsSidecarAndTheModelLockInMemory) {
  const std::string audio = root_ + "/recordings/meeting.m4a";
  write(audio, "recording");
  summarize::MLXLLMRunner::Dependencies deps;
  deps.environment = &env_;
  deps.fs = &fs_;
  deps.clock = &clock_;
  deps.remote = std::make_shared<summarize::RefusingSnapshotDownloader>("no downloads here");
  std::vector<std::string> lines;
  deps.errorLine = [&lines](std::string_view line) { lines.emplace_back(line); };
  auto transport = std::make_shared<summarize::URLSessionTransport>(
      http_, clock_, summarize::URLSessionTransport::makeSession());
  const summarize::SummarizeRunner runner(
      summarize::Dispatcher(transport, std::make_shared<summarize::MLXLLMRunner>(std::move(deps))),
      clock_, fs_, [](std::string_view) {}, [](std::string_view) {});

  const int status = runner.run("**me** _[00:00]_\nWe ship on Friday.\n",
                                {templates::BuiltinTemplates::standard(), std::nullopt},
                                {{"LLM_PROVIDER", "local-mlx"},
                                 {"KLOVI_AUDIO_FILE", audio},
                                 {"KLOVI_TARGET_FILE", root_ + "/notes/meeting.md"}},
                                std::nullopt, std::nullopt, [](const auto&) {});
  EXPECT_EQ(status, summarize::SummarizeRunner::kNoSummary);

  // The sidecar beside the recording, stamped by the manual clock.
  auto sidecar = delivery::SchemaCodec::parseValue(read(audio + ".summary.failed"));
  ASSERT_TRUE(sidecar && sidecar->objectValue());
  const JSONValue::Object& fields = *sidecar->objectValue();
  EXPECT_EQ(fields.at("timestamp"), JSONValue::string("2026-03-01T14:05:09Z"));
  EXPECT_EQ(fields.at("provider"), JSONValue::string("local-mlx"));
  EXPECT_EQ(fields.at("audio_file"), JSONValue::string(audio));
  // The on-device runner took its load lock under the home folder the
  // environment names, in memory.
  EXPECT_TRUE(fs_.stat(home() + "/.cache/huggingface/.klovi-llm-load.lock"));
}

}  // namespace
}  // namespace klovi::engine
