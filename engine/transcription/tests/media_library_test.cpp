#include "klovi/transcription/media_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/transcription/recording_tracks.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;

// Opens the recording named by the first argument and writes what came of
// it on one line: "tracks <n>", or "error <kind> <description>".
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"open-recording",
     [](const std::vector<std::string>& args) {
       auto source = TrackSource::open(platform::FileSystem::posix(), args.at(0));
       if (source) {
         std::printf("tracks %zu\n", source->audioTracks().size());
         return 0;
       }
       std::printf("error %d %s\n", static_cast<int>(source.error().kind),
                   source.error().description().c_str());
       return 1;
     }},
});

class MediaLibraryTest : public testing::AudioFixture {
 protected:
  // The line the child role writes for `recording`, run with `libraries`
  // searched first for shared libraries (none: as installed).
  std::string openInChild(const std::string& recording, const std::string& libraries) {
    std::vector<std::string> env;
    if (!libraries.empty()) env.push_back("LD_LIBRARY_PATH=" + libraries);
    auto child = klovi::testing::ChildProcess::inRole(
        "open-recording", {recording},
        {.env = env, .inherited = {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}});
    std::string line = child.readLine();
    child.wait();
    return line;
  }
};

TEST_F(MediaLibraryTest, AMissingOrBrokenFfmpegIsAReaderErrorNamingTheLibrary) {
  const std::string recording = tone("tone.wav", 1, 16000, 1);
  const std::vector<std::string> names = internal::mediaLibraryNames();
  ASSERT_EQ(names.size(), 4u);
  const std::string& avutil = names[0];
  const std::string& avformat = names[3];
  const std::string readerFailed =
      std::to_string(static_cast<int>(EngineError::Kind::kReaderFailed));

  struct Case {
    const char* what;
    std::string file;        // the library stood in for, in the child's own folder
    bool emptyFile = false;  // else the stand-in library, which is not FFmpeg
    std::string line;        // what the child writes, up to its end
  };
  const std::vector<Case> cases = {
      {"as installed", "", false, "tracks 1\n"},
      {"a library that is no shared library", avutil, true,
       "error " + readerFailed + " the audio library " + avutil + " could not be loaded ("},
      {"a library without FFmpeg's functions", avformat, false,
       "error " + readerFailed + " the audio library " + avformat +
           " lacks the function av_read_frame\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder;
    if (!c.file.empty()) {
      const std::string name = std::string("libraries-") + (c.emptyFile ? "empty" : "stand-in");
      folder = path(name);
      fs::create_directories(folder);
      if (c.emptyFile) {
        writeFile(name + "/" + c.file, "");
      } else {
        fs::copy_file(KLOVI_STAND_IN_LIBRARY, fs::path(folder) / c.file);
      }
    }
    const std::string line = openInChild(recording, folder);
    EXPECT_EQ(line.substr(0, c.line.size()), c.line) << line;
    if (c.emptyFile) {
      EXPECT_NE(line.find("is FFmpeg installed?"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace klovi::engine
