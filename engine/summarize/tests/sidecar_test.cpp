// The summary-failure sidecar on real files in a temporary folder: its exact
// bytes, the null rules, atomic replacement, failures (a missing folder, a
// full disk) and clearing.
#include "klovi/summarize/sidecar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::summarize {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder plus a log that stands in for the caller's sink, so a
// test can check the sidecar's bytes, what else is in the folder and what was reported. GoogleTest
// builds a new fixture per test, so files and log lines do not carry over.
class SidecarTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as "",
  // just like an empty one, so tests compare against non-empty text.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets tests compare the whole listing,
    // which also exposes a leftover temporary file.
    std::sort(names.begin(), names.end());
    return names;
  }

  LogSink sink() {
    // Each line is copied into a string, as the view may not outlive the call. The sink holds this
    // fixture's address, so it must not be used after the test ends.
    return [this](std::string_view line) { log_.emplace_back(line); };
  }

  // Must stay declared before dir_, whose initializer calls temp_.path(); members are initialized
  // in declaration order.
  klovi::testing::TempDir temp_;
  std::string dir_ = temp_.path();
  std::vector<std::string> log_;
};

TEST_F(SidecarTest, EnvironmentFormWritesTheExactDocumentBesideTheAudio) {
  const std::string audio = path("rec 1.m4a");
  // The padding shows that the environment form trims: the marker comes out as "m-42", and the
  // target, being only spaces, becomes null.
  const EnvMap env = {{"KLOVI_AUDIO_FILE", " " + audio + " \n"},
                      {"KLOVI_TARGET_FILE", "   "},
                      {"KLOVI_MARKER", "\tm-42 "}};
  Sidecar::write(ErrorClass::rateLimit, "HTTP 429: slow down", std::string("openai"), env,
                 "2026-03-04T09:15:00Z", platform::FileSystem::posix(), sink());

  std::string escaped = audio;
  // The document writes "/" as "\/", so the expected path needs the same. Stepping by 2 passes the
  // inserted pair; otherwise find would meet the same slash forever. "/a/b" becomes "\/a/b", the
  // search resumes at index 2, and the result is "\/a\/b".
  for (std::size_t i = 0; (i = escaped.find('/', i)) != std::string::npos; i += 2) {
    escaped.replace(i, 1, "\\/");
  }
  EXPECT_EQ(read(audio + ".summary.failed"),
            "{\n"
            "  \"audio_file\" : \"" +
                escaped +
                "\",\n"
                "  \"error_class\" : \"rate_limit\",\n"
                "  \"error_message\" : \"HTTP 429: slow down\",\n"
                "  \"marker_id\" : \"m-42\",\n"
                "  \"provider\" : \"openai\",\n"
                "  \"target_file\" : null,\n"
                "  \"timestamp\" : \"2026-03-04T09:15:00Z\"\n"
                "}\n");
  EXPECT_TRUE(log_.empty());
  // The recording itself was never created, so writing a sidecar does not depend on it existing.
  EXPECT_EQ(entries(), std::vector<std::string>{"rec 1.m4a.summary.failed"});
}

TEST_F(SidecarTest, BlankOptionalsAreNullAndTextsAreEscaped) {
  const std::string message = "said \"no\" \\ a/b\n\ttab \x01 caf\xC3\xA9 \xF0\x9F\x8E\x99";
  const std::string bytes = Sidecar::document(ErrorClass::other, message, std::string(""),
                                              std::nullopt, std::string(" \n "), std::nullopt, "t");
  EXPECT_EQ(bytes,
            "{\n"
            "  \"audio_file\" : null,\n"
            "  \"error_class\" : \"other\",\n"
            "  \"error_message\" : \"said \\\"no\\\" \\\\ a\\/b\\n\\ttab \\u0001 caf\xC3\xA9 "
            "\xF0\x9F\x8E\x99\",\n"
            "  \"marker_id\" : null,\n"
            "  \"provider\" : null,\n"
            "  \"target_file\" : null,\n"
            "  \"timestamp\" : \"t\"\n"
            "}\n");
  // Any JSON reader gets the message back unchanged.
  auto value = delivery::SchemaCodec::parseValue(bytes);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value->objectValue()->at("error_message").stringValue(), message);

  // The explicit form keeps non-blank values as given, untrimmed; an empty
  // message stays a string.
  EXPECT_NE(Sidecar::document(ErrorClass::auth, "", std::string(" p "), std::string(" a "),
                              std::nullopt, std::nullopt, "t")
                .find("  \"error_message\" : \"\",\n  \"marker_id\" : null,\n  \"provider\" : "
                      "\" p \",\n"),
            std::string::npos);
}

TEST_F(SidecarTest, EveryErrorClassHasItsWireWord) {
  const std::pair<ErrorClass, std::string> cases[] = {
      {ErrorClass::auth, "auth"},
      {ErrorClass::rateLimit, "rate_limit"},
      {ErrorClass::connection, "connection"},
      {ErrorClass::other, "other"},
  };
  for (const auto& [errorClass, word] : cases) {
    // The quotes around the word are part of the search, so a longer word that merely starts with
    // "auth" would not match.
    EXPECT_NE(Sidecar::document(errorClass, "", std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, "t")
                  .find("\"error_class\" : \"" + word + "\""),
              std::string::npos);
  }
}

TEST_F(SidecarTest, MissingOrBlankAudioFileWritesNothingAndSaysNothing) {
  // Three ways to have no audio path: no variables, one that is only whitespace, and a target
  // without audio. A target file alone does not produce a sidecar.
  for (const EnvMap& env : {EnvMap{}, EnvMap{{"KLOVI_AUDIO_FILE", " \n\t"}},
                            EnvMap{{"KLOVI_TARGET_FILE", path("note.md")}}}) {
    Sidecar::write(ErrorClass::other, "boom", std::nullopt, env, "t", platform::FileSystem::posix(),
                   sink());
    EXPECT_FALSE(Sidecar::path(env));
    Sidecar::clear(env, platform::FileSystem::posix());
  }
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(log_.empty());
}

TEST_F(SidecarTest, ReplacesAnOldSidecarWithTheCreationMaskMode) {
  const std::string sidecar = path("a.m4a.summary.failed");
  { std::ofstream(sidecar) << "old and much longer content than the new one will have"; }
  // The mask belongs to the whole process. Fixing it at 022 makes the expected mode independent of
  // the shell that runs the tests: 0666 without 022 is 0644.
  const mode_t previous = umask(022);
  const bool written = Sidecar::write(sidecar, ErrorClass::connection, "down", std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, "t", "import",
                                      platform::FileSystem::posix(), sink());
  // Restored before the ASSERT, which returns from the test on failure and would leave the changed
  // mask to later tests.
  umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(read(sidecar), Sidecar::document(ErrorClass::connection, "down", std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, "t"));
  struct stat info {};
  ASSERT_EQ(stat(sidecar.c_str(), &info), 0);
  // The & 0777 drops the file type bits, leaving permissions only. A replacement left at an
  // owner-only 0600 would fail here.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(entries(), std::vector<std::string>{"a.m4a.summary.failed"});
}

TEST_F(SidecarTest, FailuresAreReportedWithTheirPrefixAndLeaveNoFile) {
  // A folder that does not exist.
  const std::string missing = path("gone/rec.m4a");
  Sidecar::write(ErrorClass::other, "m", std::nullopt, {{"KLOVI_AUDIO_FILE", missing}}, "t",
                 platform::FileSystem::posix(), sink());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("summarize: failed to write sidecar: ")) << log_[0];
  EXPECT_NE(log_[0].find("No such file or directory"), std::string::npos) << log_[0];

  // A full disk mid-write: the old sidecar stays whole, no temporary file.
  const std::string sidecar = path("b.m4a.summary.failed");
  { std::ofstream(sidecar) << "old"; }
  platform::FaultInjectingFileSystem full(platform::FileSystem::posix());
  full.failNth(platform::FaultInjectingFileSystem::Op::write, ENOSPC);
  EXPECT_FALSE(Sidecar::write(sidecar, ErrorClass::other, "m", std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, "t", "import", full, sink()));
  // The log accumulates over the test, so this failure is the second line. Its prefix is the
  // "import" passed in, whereas the environment form above used "summarize".
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_TRUE(log_[1].starts_with("import: failed to write sidecar: ")) << log_[1];
  EXPECT_NE(log_[1].find("No space left on device"), std::string::npos) << log_[1];
  EXPECT_EQ(read(sidecar), "old");

  // A failed rename leaves the old file too.
  full.failNth(platform::FaultInjectingFileSystem::Op::rename, EACCES);
  EXPECT_FALSE(Sidecar::write(sidecar, ErrorClass::other, "m", std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, "t", "import", full, sink()));
  EXPECT_EQ(read(sidecar), "old");
  // One listing covers both failed writes: neither left a temporary file beside the old sidecar.
  EXPECT_EQ(entries(), std::vector<std::string>{"b.m4a.summary.failed"});
}

TEST_F(SidecarTest, ClearRemovesOnlyTheSidecarOfTheTrimmedAudioPath) {
  const std::string audio = path("c.m4a");
  { std::ofstream(audio) << "audio"; }
  const EnvMap env = {{"KLOVI_AUDIO_FILE", "\n" + audio + "  "}};
  Sidecar::write(ErrorClass::other, "m", std::nullopt, env, "t", platform::FileSystem::posix(),
                 sink());
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(entries(), (std::vector<std::string>{"c.m4a", "c.m4a.summary.failed"}));
  Sidecar::clear(env, platform::FileSystem::posix());
  EXPECT_EQ(entries(), std::vector<std::string>{"c.m4a"});
  Sidecar::clear(env, platform::FileSystem::posix());  // already gone: nothing happens
  EXPECT_EQ(entries(), std::vector<std::string>{"c.m4a"});
  EXPECT_TRUE(log_.empty());
}

TEST_F(SidecarTest, AutoClearIsDisabledOnlyByOne) {
  // Spaces and tabs around the 1 are ignored, but a newline is not: "1\n" leaves clearing enabled,
  // although the audio path has its newlines trimmed.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"1", true},  {" 1", true}, {"\t1 ", true}, {"true", false},
      {"yes", false},        {"0", false}, {"", false},  {"11", false},  {"1\n", false},
  };
  for (const auto& [value, disabled] : cases) {
    EnvMap env;
    // An unset case leaves the key out altogether, which is distinct from the empty-string case.
    if (value) env["KLOVI_NO_AUTO_CLEAR"] = *value;
    EXPECT_EQ(Sidecar::autoClearDisabled(env), disabled) << value.value_or("<unset>");
  }
}

TEST_F(SidecarTest, TimestampIsAnInternetDateTimeInUtc) {
  using namespace std::chrono;
  // The fraction is cut off, not rounded: 09:15:00.999 gives 09:15:00, not 09:15:01.
  const auto time = sys_days{year{2026} / 3 / 4} + hours{9} + minutes{15} + milliseconds{999};
  EXPECT_EQ(Sidecar::timestamp(time), "2026-03-04T09:15:00Z");
  // In the last second of a year, a shift of one second forward or a zone east of UTC would change
  // every date field.
  EXPECT_EQ(
      Sidecar::timestamp(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
      "1999-12-31T23:59:59Z");
}

}  // namespace
}  // namespace klovi::summarize
