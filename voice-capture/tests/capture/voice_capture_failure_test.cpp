// Whether voice capture is on, read from a real settings file (and only
// from it), and the failures that name kept audio: their sentences and
// where each says the audio is.
#include "klovi/voice/capture/voice_capture_failure.h"

#include <gtest/gtest.h>

#include "klovi/voice/capture/voice_capture_config.h"
#include "voice_engine_fixture.h"

namespace klovi::voice {
namespace {

// Covers two independent things: how the capture switch is read from settings text, and how
// failure values become sentences and kept-audio paths. The flag tests write a settings file
// through the fixture, then hand its path, the real file system, system_ and refusals_ to
// isEnabled, so the file has to be written before each read. The failure tests build their values
// by hand and create no audio, so the paths in them are plain strings.
class VoiceCaptureFlagTest : public testing::VoiceEngineFixture {};

// The value must equal the single character 1 once any quotes are gone. " 1" and "01" both count
// as off although a numeric parse would accept them, and the export prefix is optional.
TEST_F(VoiceCaptureFlagTest, OnlyExactlyOneInTheSettingsFileSwitchesItOn) {
  struct Case {
    const char* settings;
    bool on;
  } cases[] = {
      {"export KLOVI_VOICE_CAPTURE=\"1\"\n", true},
      {"KLOVI_VOICE_CAPTURE=1\n", true},
      {"export KLOVI_VOICE_CAPTURE=\"0\"\n", false},
      {"export KLOVI_VOICE_CAPTURE=\"true\"\n", false},
      {"export KLOVI_VOICE_CAPTURE=\" 1\"\n", false},
      {"export KLOVI_VOICE_CAPTURE=\"01\"\n", false},
      {"export KLOVI_OTHER=\"1\"\n", false},
  };
  for (const Case& c : cases) {
    writeSettings(c.settings);
    EXPECT_EQ(VoiceCaptureFlag::isEnabled(configEnvPath(), platform::FileSystem::posix(), system_,
                                          refusals_),
              c.on)
        << c.settings;
  }
}

TEST_F(VoiceCaptureFlagTest, TheProcessEnvironmentAndAMissingFileCountAsOff) {
  // The environment says on while the file holds only an unrelated key, so falling back to the
  // environment would turn the next expectation true.
  system_.set("KLOVI_VOICE_CAPTURE", "1");
  writeSettings("export SONDREL_MODEL=\"tiny\"\n");
  EXPECT_FALSE(VoiceCaptureFlag::isEnabled(configEnvPath(), platform::FileSystem::posix(), system_,
                                           refusals_));
  // The variable is still set to 1 here, so a missing file must not lead to the environment
  // either.
  EXPECT_FALSE(VoiceCaptureFlag::isEnabled(configEnvPath() + ".missing",
                                           platform::FileSystem::posix(), system_, refusals_));
}

TEST(VoiceCaptureFailureTest, SentencesNameTheKeptAudio) {
  EXPECT_EQ(describe(QuickNoteTranscriptionFailure{"/tmp/a.m4a", "boom"}),
            "The quick note couldn't be transcribed (boom). The audio was kept at /tmp/a.m4a. "
            "Check your connection (a first run downloads the speech model), then import it in "
            "Klovi: drag the file onto the import area in the sidebar.");
  EXPECT_EQ(describe(QuickNoteDeliveryFailure{"/tmp/a.m4a", "disk full"}),
            "The quick note couldn't be saved (disk full). The audio was kept at /tmp/a.m4a. "
            "Free up disk space or fix the storage folder, then import it in Klovi: drag the "
            "file onto the import area in the sidebar.");
  EXPECT_EQ(describe(VoiceCaptureOtherError{"odd"}), "odd");
  // A capture error already carries its own sentence, and describe has to pass it on unchanged.
  // Comparing with description() keeps this check independent of the wording.
  const QuickNoteCaptureError meeting =
      QuickNoteCaptureError::of(QuickNoteCaptureError::Kind::meetingInProgress);
  EXPECT_EQ(describe(meeting), meeting.description());
}

TEST(VoiceCaptureFailureTest, KeptPathOfEachFailure) {
  using Kind = QuickNoteCaptureError::Kind;
  QuickNoteCaptureError finalize = QuickNoteCaptureError::of(Kind::finalizeFailed);
  finalize.keptDir = "/tmp/klovi-quicknote-1";
  QuickNoteCaptureError late = QuickNoteCaptureError::of(Kind::finalizeTimeout);
  late.keptDir = "/tmp/klovi-quicknote-2";
  QuickNoteCaptureError never = QuickNoteCaptureError::of(Kind::recorderNeverReady);
  // keptDir is filled in for a kind that keeps no audio. The table expects no path for it, so the
  // kind decides, not whether the field is set.
  never.keptDir = "/tmp/not-kept";
  // The folder column is true only for the two finalize kinds, whose path is a directory. Failures
  // without a path answer false as well.
  struct Case {
    VoiceCaptureFailure failure;
    std::optional<std::string> path;
    bool folder;
  } cases[] = {
      {QuickNoteDeliveryFailure{"/tmp/a.m4a", "x"}, "/tmp/a.m4a", false},
      {QuickNoteTranscriptionFailure{"/tmp/b.m4a", "x"}, "/tmp/b.m4a", false},
      {finalize, "/tmp/klovi-quicknote-1", true},
      {late, "/tmp/klovi-quicknote-2", true},
      {never, std::nullopt, false},
      {VoiceCaptureOtherError{"x"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuickNoteKeptAudio::path(c.failure), c.path) << describe(c.failure);
    EXPECT_EQ(QuickNoteKeptAudio::isDirectory(c.failure), c.folder) << describe(c.failure);
  }
}

}  // namespace
}  // namespace klovi::voice
