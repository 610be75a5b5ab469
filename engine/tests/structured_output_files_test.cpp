// The structured-notes files on a real file system: the status envelope and
// its insights projection, the recovery breadcrumb, and the envelope file
// read back for the usage line (links, folders, the size cap, bad content).
#include "structured_output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

using klovi::testing::readFile;
using klovi::testing::TempDir;
using klovi::testing::writeFile;
using structured::StructuredEnvelope;
using structured::StructuredFailureReason;
using structured::StructuredSkipReason;

// Checks how structured notes travel from insights to an envelope, to two files on disk, and back
// through the loader to a usage record. The sample insights built here, one decision and one
// action item, are the common input for most of that path. Write and load failures are not thrown:
// they show up as lines in the log sink, and the loader also returns no value. Tests therefore
// compare both the files and the collected lines, where an empty list means that nothing went
// wrong.
structured::StructuredInsights sampleInsights() {
  structured::StructuredInsights insights;
  insights.provider = "openai";
  insights.model = "gpt-4o";
  insights.decisions.push_back({"Ship on Friday",
                                structured::StructuredConfidence::low,
                                {{"we ship on friday after the review", "Me", "00:01"}}});
  // The quote contains a slash on purpose: the projection test looks for it unescaped in the
  // written JSON.
  insights.actionItems.push_back({"Write the guide",
                                  "Anna",
                                  std::nullopt,
                                  {{"anna writes the guide / docs", std::nullopt, std::nullopt}}});
  // The three counts add up to 1 + 0 + 2 = 3, the dropped total expected in the last usage record
  // case.
  insights.dropped = {1, 0, 2};
  return insights;
}

class StructuredOutputFilesTest : public ::testing::Test {
 protected:
  // The sink captures the fixture by pointer and must not outlive it. Each line is copied into a
  // string, since the view may end with the call.
  summarize::LogSink sink() {
    return [this](std::string_view line) { lines_.emplace_back(line); };
  }
  // Uses lstat, so a link counts as present even when its target is missing.
  bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  TempDir dir_;
  std::vector<std::string> lines_;
};

TEST_F(StructuredOutputFilesTest, OkEnvelopeWritesTheEnvelopeAndItsProjection) {
  const std::string path = dir_ / "run.json";
  StructuredEnvelope ok = StructuredEnvelope::fromInsights(sampleInsights(), true);
  writeStructuredOutputs(fs_, ok, path, sink());
  EXPECT_TRUE(lines_.empty());

  std::string envelopeBytes = readFile(path);
  // encodedLine() comes without a line feed; the writer adds it. The next check finds the first
  // line feed at the very end, so the envelope is a single line.
  EXPECT_EQ(envelopeBytes, ok.encodedLine().value() + "\n");
  EXPECT_EQ(envelopeBytes.find('\n'), envelopeBytes.size() - 1);
  EXPECT_EQ(delivery::SchemaCodec::decode<StructuredEnvelope>(envelopeBytes).value(), ok);

  // x.json gets a second suffix; the projection holds only "insights",
  // equal to the envelope's own, with no line feed.
  std::string projection = readFile(dir_ / "run.json.insights.json");
  EXPECT_FALSE(projection.ends_with("\n"));
  auto value = delivery::SchemaCodec::parseValue(projection).value();
  ASSERT_NE(value.objectValue(), nullptr);
  EXPECT_EQ(value.objectValue()->size(), 1u);
  auto envelopeValue = delivery::SchemaCodec::parseValue(envelopeBytes).value();
  // Parsed values are compared rather than text, so key order and spacing do not matter here.
  EXPECT_EQ(value.objectValue()->at("insights"), envelopeValue.objectValue()->at("insights"));
  EXPECT_NE(projection.find("guide / docs"), std::string::npos) << "slashes stay bare";

  // Meeting content is for its owner only.
  for (const std::string& written : {path, path + ".insights.json"}) {
    struct stat st;
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << written;
  }
}

TEST_F(StructuredOutputFilesTest, EnvelopesThatAreNotOkRemoveAStaleProjection) {
  const std::string path = dir_ / "run.json";
  const StructuredEnvelope notOk[] = {
      StructuredEnvelope::skipped(StructuredSkipReason::emptyTranscript, false),
      StructuredEnvelope::failed(StructuredFailureReason::structural, true),
      StructuredEnvelope::empty(4, false),
  };
  for (const auto& envelope : notOk) {
    // Every round first writes an ok envelope, so there is a projection to remove. Without it the
    // later absence check would prove nothing.
    writeStructuredOutputs(fs_, StructuredEnvelope::fromInsights(sampleInsights(), false), path,
                           sink());
    ASSERT_TRUE(exists(path + ".insights.json"));
    writeStructuredOutputs(fs_, envelope, path, sink());
    EXPECT_EQ(readFile(path), envelope.encodedLine().value() + "\n");
    EXPECT_FALSE(exists(path + ".insights.json"));
  }
  // The file still holds the last case, empty(4, false): the 4 appears as dropped_total, the other
  // counts are zero, and the false flag leaves no key.
  EXPECT_EQ(readFile(path),
            "{\"counts\":{\"action_items\":0,\"decisions\":0,\"dropped_total\":4},"
            "\"status\":\"empty\",\"v\":1}\n");
  // The streamed front() is evaluated only when the expectation fails, that is when the list has
  // an element.
  EXPECT_TRUE(lines_.empty()) << lines_.front();
}

// The envelope is reported before the projection, and the writer does not create the missing
// folder.
TEST_F(StructuredOutputFilesTest, AMissingFolderReportsEachFileInOrder) {
  const std::string path = dir_ / "gone/run.json";
  writeStructuredOutputs(fs_, StructuredEnvelope::fromInsights(sampleInsights(), false), path,
                         sink());
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_TRUE(
      lines_[0].starts_with("[structured] could not write the status envelope to " + path + ": "))
      << lines_[0];
  EXPECT_TRUE(lines_[1].starts_with("[structured] could not write the insights projection to " +
                                    path + ".insights.json: "))
      << lines_[1];
  EXPECT_FALSE(exists(dir_ / "gone"));

  lines_.clear();
  // A skipped envelope has no projection to write, and failing to find one to remove is not worth
  // a line, so only the envelope is reported.
  writeStructuredOutputs(fs_, StructuredEnvelope::skipped(StructuredSkipReason::sentinel, false),
                         path, sink());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("[structured] could not write the status envelope to "));
}

TEST_F(StructuredOutputFilesTest, TheProjectionStepRunsWhenTheEnvelopeCannotBeWritten) {
  // A folder with content where the envelope belongs cannot be replaced.
  const std::string path = dir_ / "run.json";
  std::filesystem::create_directory(path);
  writeFile(path + "/keep", "x");
  writeStructuredOutputs(fs_, StructuredEnvelope::fromInsights(sampleInsights(), false), path,
                         sink());
  // One line for two steps: the envelope failed, the projection went through, and the content of
  // the blocking folder is untouched.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("[structured] could not write the status envelope to "));
  EXPECT_TRUE(exists(path + ".insights.json"));
  EXPECT_EQ(readFile(path + "/keep"), "x");
}

TEST_F(StructuredOutputFilesTest, RecoveryBreadcrumbIsTheTextExactly) {
  // The text ends without a line feed, so the exact comparison below also shows that the writer
  // adds none.
  const std::string text =
      "## Summary\n\n- shipped \xE2\x9C\x85\n\n---\n_Summarized by **openai** (m)_";
  const std::string path = dir_ / "recovery.md";
  writeFile(path, "an older, longer breadcrumb that must not show through");
  writeSummaryRecoveryBreadcrumb(fs_, text, path, sink());
  EXPECT_EQ(readFile(path), text);

  writeSummaryRecoveryBreadcrumb(fs_, text, dir_ / "no/such/folder.md", sink());
  // The list was not cleared after the first write, so a single line also proves that the
  // successful write was silent.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(
      lines_[0].starts_with("[structured] could not write the summary recovery breadcrumb to " +
                            (dir_ / "no/such/folder.md") + ": "))
      << lines_[0];
}

TEST_F(StructuredOutputFilesTest, RecoveryWriterFollowsTheRunsEnvironment) {
  const std::string path = dir_ / "crumb.md";
  summaryRecoveryWriter(fs_, {{"KLOVI_SUMMARY_RECOVERY_FILE", path}}, sink())("block");
  EXPECT_EQ(readFile(path), "block");

  // Removed so that the check further down can tell whether one of the two calls wrote the file
  // again.
  std::filesystem::remove(path);
  // An empty path counts the same as an absent one: the writer can still be called, but writes
  // nothing and logs nothing.
  summaryRecoveryWriter(fs_, {{"KLOVI_SUMMARY_RECOVERY_FILE", ""}}, sink())("block");
  summaryRecoveryWriter(fs_, {}, sink())("block");
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST(StructuredNotesEnabledTest, OnlyAOneTrimmedOfSpacesAndTabs) {
  // After trimming, the value must be exactly 1, so 01 and 11 fail. Line feeds and carriage
  // returns are not trimmed, while the two wide Unicode spaces are. That literal is split in two
  // because a hex escape takes in every hex digit that follows: joined up, the 1 would become part
  // of the escape.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true},
      {"  1\t", true},
      {"\t 1 ", true},
      {"\xC2\xA0"
       "1\xE3\x80\x80",
       true},  // no-break and ideographic spaces
      {std::nullopt, false},
      {"", false},
      {"0", false},
      {"01", false},
      {"11", false},
      {"true", false},
      {"yes", false},
      {"1\n", false},
      {"\n1", false},
      {"1\r", false},
  };
  for (const auto& [value, enabled] : cases) {
    summarize::EnvMap env;
    // An absent value leaves the key out of the map, which is a different case from a key with an
    // empty string.
    if (value) env["STRUCTURED_NOTES_ENABLED"] = *value;
    EXPECT_EQ(structuredNotesEnabled(env), enabled) << (value ? "[" + *value + "]" : "absent");
  }
}

TEST_F(StructuredOutputFilesTest, LoadingRefusesWhatIsNotASmallRegularFile) {
  const std::string valid =
      StructuredEnvelope::fromInsights(sampleInsights(), false).encodedLine().value();
  writeFile(dir_ / "ok.json", valid);
  // Trailing white space is valid JSON: the capped file is read whole.
  std::string padded = valid + std::string(kMaxStructuredEnvelopeBytes - valid.size(), ' ');
  // The padding is the cap minus the length of the valid text, so this file has exactly the cap's
  // size and must load. The next one is a single byte longer and must not, which fixes the limit
  // as inclusive.
  writeFile(dir_ / "exact.json", padded);
  writeFile(dir_ / "over.json", padded + " ");
  // The target is the valid file from above, so a refusal can only be due to the link itself.
  ASSERT_EQ(::symlink((dir_ / "ok.json").c_str(), (dir_ / "link.json").c_str()), 0);
  std::filesystem::create_directory(dir_ / "folder.json");
  // Nobody writes to this pipe. A plain blocking open for reading would wait forever, so the test
  // also shows that the loader does not hang.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);

  EXPECT_EQ(loadStructuredEnvelopeRecord(fs_, dir_ / "ok.json", sink()),
            StructuredEnvelope::fromInsights(sampleInsights(), false));
  EXPECT_EQ(loadStructuredEnvelopeRecord(fs_, dir_ / "exact.json", sink()),
            StructuredEnvelope::fromInsights(sampleInsights(), false));
  EXPECT_TRUE(lines_.empty());

  for (const char* name : {"over.json", "link.json", "folder.json", "fifo.json", "none.json"}) {
    lines_.clear();
    const std::string path = dir_ / name;
    EXPECT_EQ(loadStructuredEnvelopeRecord(fs_, path, sink()), std::nullopt) << name;
    // All five causes give the same text, so the log names the path but not which rule refused it.
    EXPECT_EQ(lines_,
              std::vector<std::string>{
                  "usage-line: --structured file is unreadable, not a regular file, or "
                  "over the size cap (" +
                  path + ") \u2014 omitting the key"})
        << name;
  }
}

TEST_F(StructuredOutputFilesTest, LoadingReportsTheCodecsErrorText) {
  // These files are small and regular, so they pass the file check and fail in the codec. That
  // includes the empty file, which is reported as invalid JSON and not as unreadable.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"v":2,"status":"ok"})", "StructuredEnvelope: schema v2 is newer than the supported v1"},
      {"not json", "StructuredEnvelope: malformed \u2014 not valid JSON"},
      {"", "StructuredEnvelope: malformed \u2014 not valid JSON"},
      {R"({"v":0,"status":"ok"})", "StructuredEnvelope: malformed \u2014 invalid schema version 0"},
  };
  for (const auto& [content, description] : cases) {
    lines_.clear();
    const std::string path = dir_ / "bad.json";
    writeFile(path, content);
    EXPECT_EQ(loadStructuredEnvelopeRecord(fs_, path, sink()), std::nullopt) << content;
    EXPECT_EQ(lines_,
              std::vector<std::string>{"usage-line: --structured file could not be "
                                       "decoded (" +
                                       path + "): " + description + " \u2014 omitting the key"})
        << content;
  }
  // A status or reason word outside the tables does not decode at all.
  for (const char* content : {R"({"v":1,"status":"done"})",
                              R"({"v":1,"status":"failed","reason":"timeout"})", R"({"v":1})"}) {
    lines_.clear();
    writeFile(dir_ / "bad.json", content);
    EXPECT_EQ(loadStructuredEnvelopeRecord(fs_, dir_ / "bad.json", sink()), std::nullopt);
    ASSERT_EQ(lines_.size(), 1u);
    // Only the beginning is compared, so the detail after "malformed" may change without breaking
    // this test. The last content has no status at all.
    EXPECT_TRUE(lines_[0].starts_with("usage-line: --structured file could not be decoded (" +
                                      (dir_ / "bad.json") + "): StructuredEnvelope: malformed"))
        << lines_[0];
  }
}

TEST_F(StructuredOutputFilesTest, UsageRecordComesFromTheNormalisedEnvelope) {
  struct Case {
    std::string content;
    // Reading the cases against their JSON, the fields are status, reason, the below-floor flag,
    // decisions, action items and dropped total.
    UsageStructuredRecord record;
  };
  // Contradictory content still loads but is put right. An ok status without insights becomes
  // failed with reason incompatible: its 3 decisions turn into 0 and its dropped total of 1 stays.
  // A failed status with the skip reason sentinel loses the reason, its counts of 3 and 2 become
  // 0, and the -5 is raised to 0. An empty status drops its reason but keeps the 7.
  const Case cases[] = {
      {R"({"v":1,"status":"ok","counts":{"decisions":3,"action_items":0,"dropped_total":1}})",
       {"failed", "incompatible", false, 0, 0, 1}},
      {R"({"v":1,"status":"skipped","reason":"lock-contended","below_floor":false})",
       {"skipped", "lock-contended", false, 0, 0, 0}},
      {R"({"v":1,"status":"skipped","reason":"model-too-small","below_floor":true})",
       {"skipped", "model-too-small", true, 0, 0, 0}},
      {R"({"v":1,"status":"failed","reason":"sentinel","counts":{"decisions":3,"action_items":2,"dropped_total":-5}})",
       {"failed", std::nullopt, false, 0, 0, 0}},
      {R"({"v":1,"status":"empty","reason":"parse","counts":{"decisions":0,"action_items":0,"dropped_total":7}})",
       {"empty", std::nullopt, false, 0, 0, 7}},
      {StructuredEnvelope::fromInsights(sampleInsights(), true).encodedLine().value(),
       {"ok", std::nullopt, true, 1, 1, 3}},
  };
  for (const auto& c : cases) {
    writeFile(dir_ / "e.json", c.content);
    auto envelope = loadStructuredEnvelopeRecord(fs_, dir_ / "e.json", sink());
    ASSERT_TRUE(envelope.has_value()) << c.content << (lines_.empty() ? "" : lines_.back());
    EXPECT_EQ(usageStructuredRecord(*envelope), c.record) << c.content;
  }
}

}  // namespace
}  // namespace klovi::engine
