/*
 * Feeds hand-made ledger lines to the reader and checks the rows it folds them into. A run line
 * gives a row; retry, delivery, split and scenario lines amend a run found by marker or, for
 * splits and scenarios, by audio path. The first tests call the static fold and runOutcomes on
 * lines in memory. The fixture tests at the end write real files to compare the two loaders: load
 * answers trouble with whatever rows it can give, possibly none, while loadWhole reports an error
 * when it cannot take the file.
 */
#include "klovi/library/recording_ledger_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

using Lines = std::vector<std::string>;

// A ledger line as the engine composes it, keys in its fixed order; a field
// set to "" is left out, which is how the damaged cases drop a required key.
struct Line {
  // Values are raw JSON text, so a string carries its own quotes. This lets a case put a value of
  // the wrong type under a key, such as a quoted number for words.
  std::string ts = "1700000000";
  std::string dur = "61.5";
  std::string words = "120";
  // Both members sit in one string, key names included, so that a case can leave out words_others
  // alone.
  std::string counts = "\"words_me\":70,\"words_others\":50";
  std::string talkMe = "30.0";
  std::string talkOthers = "25.5";
  std::string segments = "9";
  std::string speakers = "true";
  std::string status = "\"ok\"";
  std::string summary = "\"ok\"";
  std::string rest = {};  // target, audio, marker, source, event, ... as JSON members

  // The rest is appended as it stands, so it must be empty or begin with a comma. The counts
  // likewise bring a comma with them and rely on a member before them.
  std::string str() const {
    std::string out = "{";
    const auto add = [&](const char* key, const std::string& value) {
      if (value.empty()) return;
      // A length over 1 means that a member already follows the opening brace.
      if (out.size() > 1) out += ",";
      out += "\"" + std::string(key) + "\":" + value;
    };
    add("ts", ts);
    add("dur_sec", dur);
    add("words", words);
    if (!counts.empty()) out += "," + counts;
    add("talk_sec_me", talkMe);
    add("talk_sec_others", talkOthers);
    add("segments", segments);
    add("has_speakers", speakers);
    add("status", status);
    add("summary", summary);
    return out + rest + "}";
  }
};

// Status and summary are passed as bare words and quoted here; the marker, if wanted, comes in
// through rest.
std::string run(long long ts, const std::string& rest, const std::string& status = "ok",
                const std::string& summary = "ok") {
  Line line;
  line.ts = std::to_string(ts);
  line.status = "\"" + status + "\"";
  line.summary = "\"" + summary + "\"";
  line.rest = rest;
  return line.str();
}

// An amendment line with the zero counts the engine writes for events.
std::string event(long long ts, const std::string& name, const std::string& rest,
                  const std::string& status = "ok", const std::string& summary = "ok") {
  // The event name is added after rest, so rest must be empty or start with a comma; an empty one
  // gives an event that names no run. The initializers have to follow the order of the fields in
  // Line.
  Line line{.ts = std::to_string(ts),
            .dur = "0.0",
            .words = "0",
            .counts = "\"words_me\":0,\"words_others\":0",
            .talkMe = "0.0",
            .talkOthers = "0.0",
            .segments = "0",
            .speakers = "false",
            .status = "\"" + status + "\"",
            .summary = "\"" + summary + "\"",
            .rest = rest + ",\"event\":\"" + name + "\""};
  return line.str();
}

// The leading comma lets the result be used as rest directly or be chained with further members.
std::string m(const std::string& marker) { return ",\"marker\":\"" + marker + "\""; }

// Returns a value, so it cannot use a fatal assertion. On no rows it hands back a default row,
// which lets the test go on to report its failures without reading past the end.
RecordingRow only(const std::vector<RecordingRow>& rows) {
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? RecordingRow{} : rows.front();
}

std::vector<std::string> ids(const std::vector<RecordingRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.id);
  return out;
}

TEST(RecordingLedgerFold, RunLineBecomesARowWithEveryField) {
  // The error_class key has no counterpart in the expected row; it must not cost the line.
  const auto row = only(RecordingLedgerReader::fold(
      {run(1700000000,
           ",\"target\":\"/vault/Standup.md\",\"audio\":\"/rec/a.m4a\",\"marker\":\"M1\","
           "\"structured\":{\"status\":\"ok\",\"decisions\":2,\"action_items\":1,"
           "\"dropped_total\":0},\"error_class\":\"other\",\"summary_provider\":\"openai\","
           "\"summary_model\":\"gpt-4o-mini\"")}));
  // Fields not named here keep their defaults, so the comparison also demands that no split,
  // scenario or summary amendment shows up.
  const RecordingRow expected{
      .id = "M1",
      .ts = 1700000000,
      .durationSec = 61.5,
      .words = 120,
      .segments = 9,
      .talkSecMe = 30,
      .talkSecOthers = 25.5,
      .hasSpeakers = true,
      .runStatus = HistoryRunStatus::ok,
      .summaryStatus = HistorySummaryStatus::ok,
      .target = "/vault/Standup.md",
      .audio = "/rec/a.m4a",
      .source = HistorySource::recording,
      .structured = HistoryStructured(HistoryStructuredStatus::ok, std::nullopt, false, 2, 1, 0),
      .summaryModel = HistorySummaryModel{HistorySummaryProvider::openai, "gpt-4o-mini"},
  };
  EXPECT_EQ(row, expected);
}

TEST(RecordingLedgerFold, DamagedLinesAreSkippedAndTheFoldGoesOn) {
  // In order: text that is no JSON object, timestamps out of range, required keys missing or of
  // the wrong type, a target or marker of the wrong type, and events that are unknown or name no
  // run. A wrong type in target costs the whole line, whereas a null target is tolerated, as the
  // next test shows.
  const Lines damaged = {
      "",
      "  \t ",
      "not json",
      "[1,2]",
      "{\"ts\":1",
      run(-1, m("A")),
      run(1000000000000LL, m("A")),
      Line{.dur = ""}.str(),
      Line{.counts = "\"words_me\":70"}.str(),
      Line{.words = "1.5"}.str(),
      Line{.words = "\"120\""}.str(),
      Line{.speakers = "1"}.str(),
      Line{.status = "null"}.str(),
      Line{.summary = ""}.str(),
      run(5, ",\"target\":7"),
      run(5, ",\"marker\":[]"),
      run(5, ",\"event\":\"scenario\""),
      run(5, ",\"event\":\"\""),
      run(5, ",\"event\":\"unknown\""),
      event(5, "retry", ""),
      event(5, "delivery", ""),
  };
  // The good line comes second, so finding GOOD alone proves both that the damaged line gave no
  // row and that the fold did not stop at it.
  for (const auto& line : damaged) {
    EXPECT_EQ(ids(RecordingLedgerReader::fold({line, run(9, m("GOOD"))})),
              (std::vector<std::string>{"GOOD"}))
        << line;
  }
  // Zero is the lowest timestamp accepted; -1 is refused above.
  EXPECT_EQ(ids(RecordingLedgerReader::fold({run(0, m("ZERO"))})),
            (std::vector<std::string>{"ZERO"}));
}

TEST(RecordingLedgerFold, LooseOptionalKeysDropOnlyThemselves) {
  // Five loose values in one line: null target, empty audio, unknown source, a count given as a
  // string, and a provider in the wrong letter case. The row must survive them with its required
  // fields intact.
  const auto row = only(RecordingLedgerReader::fold(
      {run(10, m("M") + ",\"target\":null,\"audio\":\"\",\"source\":\"podcast\","
                        "\"structured\":{\"status\":\"ok\",\"decisions\":\"2\"},"
                        "\"summary_provider\":\"OpenAI\",\"summary_model\":\"gpt-4o\"")}));
  EXPECT_FALSE(row.target);
  EXPECT_FALSE(row.audio);
  // An unknown source falls back to recording instead of being left unset.
  EXPECT_EQ(row.source, HistorySource::recording);
  // One bad count drops the whole structured record, not just that count.
  EXPECT_FALSE(row.structured);
  EXPECT_FALSE(row.summaryModel);
  EXPECT_EQ(row.words, 120);

  const auto model = [](const std::string& provider, const std::string& name,
                        const std::string& summary = "ok") {
    return only(RecordingLedgerReader::fold({run(10,
                                                 m("M") + ",\"summary_provider\":\"" + provider +
                                                     "\",\"summary_model\":\"" + name + "\"",
                                                 "ok", summary)}))
        .summaryModel;
  };
  // Dots and colons are allowed in a model name; a space or a length of 129 characters is not.
  EXPECT_TRUE(model("local-mlx", "llama3.2:3b"));
  EXPECT_FALSE(model("openai", "gpt 4o"));
  EXPECT_FALSE(model("openai", std::string(129, 'm')));
  // The provider and name are valid here, but a failed summary has no model to credit.
  EXPECT_FALSE(model("openai", "gpt-4o", "failed"));
}

// Numbers out of range are pulled to the nearest limit and the row is kept, unlike a wrong type,
// which drops the line. Negative values become 0, and 20000000 words and 1e300 seconds both become
// 10000000.
TEST(RecordingLedgerFold, CountsAndMeasuresAreClamped) {
  Line line{
      .dur = "-3.0", .words = "20000000", .talkMe = "1e300", .segments = "-4", .rest = m("M")};
  const auto row = only(RecordingLedgerReader::fold({line.str()}));
  EXPECT_EQ(row.durationSec, 0);
  EXPECT_EQ(row.words, 10'000'000);
  EXPECT_EQ(row.talkSecMe, 10'000'000);
  EXPECT_EQ(row.segments, 0);
}

TEST(RecordingLedgerFold, StructuredRecordRules) {
  const auto structured = [](const std::string& object, const std::string& summary = "ok") {
    return only(RecordingLedgerReader::fold(
                    {run(10, m("M") + ",\"structured\":" + object, "ok", summary)}))
        .structured;
  };
  using S = HistoryStructuredStatus;
  using R = HistoryStructuredReason;
  // A record that says ok but counts nothing becomes empty, so ok implies that something was
  // found.
  EXPECT_EQ(structured("{\"status\":\"ok\"}"),
            HistoryStructured(S::empty, std::nullopt, false, 0, 0, 0));
  // The reason parse is kept for a failed record but dropped for a skipped one, where it does not
  // apply. The -4 in the next case is clamped to 0.
  EXPECT_EQ(structured("{\"status\":\"failed\",\"reason\":\"parse\",\"below_floor\":true}"),
            HistoryStructured(S::failed, R::parse, true, 0, 0, 0));
  EXPECT_EQ(structured("{\"status\":\"skipped\",\"reason\":\"parse\",\"dropped_total\":-4}"),
            HistoryStructured(S::skipped, std::nullopt, false, 0, 0, 0));
  // A reason the reader does not know is dropped while the record stays, so a ledger with newer
  // reasons can still be read.
  EXPECT_EQ(structured("{\"status\":\"skipped\",\"reason\":\"brand-new\"}"),
            HistoryStructured(S::skipped, std::nullopt, false, 0, 0, 0));
  // The status is what a record cannot do without: unknown or missing, it leaves no record at all.
  // A flag of the wrong type or a value that is no object has the same effect.
  EXPECT_FALSE(structured("{\"status\":\"done\"}"));
  EXPECT_FALSE(structured("{\"reason\":\"parse\"}"));
  EXPECT_FALSE(structured("{\"status\":\"ok\",\"below_floor\":\"yes\"}"));
  EXPECT_FALSE(structured("[]"));
}

TEST(RecordingLedgerFold, NewestRunLineOfAMarkerWins) {
  const auto words = [](const Lines& lines) {
    return only(RecordingLedgerReader::fold(lines)).words;
  };
  // The word count serves as a tag that tells which line won.
  Line older{.ts = "100", .words = "1", .rest = m("M")};
  Line newer{.ts = "200", .words = "2", .rest = m("M")};
  Line same{.ts = "200", .words = "3", .rest = m("M")};
  // The timestamp decides, not the position: 200 beats 100 in either order. At equal timestamps
  // the later line wins.
  EXPECT_EQ(words({older.str(), newer.str()}), 2);
  EXPECT_EQ(words({newer.str(), older.str()}), 2);
  EXPECT_EQ(words({newer.str(), same.str()}), 3);
}

TEST(RecordingLedgerFold, RetryAmendsTheSummaryOnlyWhenNewerAndOk) {
  // The run's summary failed at 100, so a retry that takes effect is visible as a change to ok.
  const std::string base = run(100,
                               m("M") +
                                   ",\"structured\":{\"status\":\"ok\",\"decisions\":1},"
                                   "\"summary_provider\":\"openai\",\"summary_model\":\"a\"",
                               "ok", "failed");
  // One retry is newer but failed, the other is ok but older than the run (50 against 100).
  // Neither may touch the row.
  const auto failedRetry = event(200, "retry", m("M"), "ok", "failed");
  const auto olderRetry = event(50, "retry", m("M"));
  const auto retry =
      event(200, "retry", m("M") + ",\"summary_provider\":\"anthropic\",\"summary_model\":\"c\"");
  for (const auto& noEffect : {failedRetry, olderRetry}) {
    const auto row = only(RecordingLedgerReader::fold({base, noEffect}));
    EXPECT_EQ(row.summaryStatus, HistorySummaryStatus::failed) << noEffect;
    EXPECT_FALSE(row.summaryAmendedAt) << noEffect;
  }
  const auto row = only(RecordingLedgerReader::fold({base, retry}));
  EXPECT_EQ(row.summaryStatus, HistorySummaryStatus::ok);
  // The amendment time is the retry line's own timestamp.
  EXPECT_EQ(row.summaryAmendedAt, 200);
  // The retry line decides both: it has a model and no structured record.
  EXPECT_EQ(row.summaryModel, (HistorySummaryModel{HistorySummaryProvider::anthropic, "c"}));
  EXPECT_FALSE(row.structured);
  // The retry line itself says 0 words. The run's 120 must stay, since a retry amends the summary
  // and not the measures.
  EXPECT_EQ(row.words, 120);
}

// A queued run waits for its delivery result; a run that already ended keeps its status whatever a
// later delivery says.
TEST(RecordingLedgerFold, DeliveryResultsChangeOnlyQueuedRuns) {
  const auto status = [](const std::string& runStatus, const Lines& later) {
    Lines lines = {run(100, m("M"), runStatus)};
    lines.insert(lines.end(), later.begin(), later.end());
    return only(RecordingLedgerReader::fold(lines)).runStatus;
  };
  EXPECT_EQ(status("queued", {}), HistoryRunStatus::queued);
  EXPECT_EQ(status("queued", {event(200, "delivery", m("M"), "ok")}), HistoryRunStatus::ok);
  EXPECT_EQ(status("queued", {event(200, "delivery", m("M"), "failed")}), HistoryRunStatus::failed);
  // A delivery status other than ok counts as failed, even one that sounds unfinished. The same
  // holds for an unknown status on a run line, as the last case shows.
  EXPECT_EQ(status("queued", {event(200, "delivery", m("M"), "pending")}),
            HistoryRunStatus::failed);
  // The delivery at 50 is older than the run at 100, so it belongs to an earlier attempt and is
  // ignored.
  EXPECT_EQ(status("queued", {event(50, "delivery", m("M"), "ok")}), HistoryRunStatus::queued);
  // The newest result counts: failed at 200, then ok at 300, gives ok.
  EXPECT_EQ(status("queued", {event(200, "delivery", m("M"), "failed"),
                              event(300, "delivery", m("M"), "ok")}),
            HistoryRunStatus::ok);
  EXPECT_EQ(status("failed", {event(200, "delivery", m("M"), "ok")}), HistoryRunStatus::failed);
  EXPECT_EQ(status("weird", {}), HistoryRunStatus::failed);
}

TEST(RecordingLedgerFold, SplitsByMarkerOrByAudio) {
  const std::string audio = ",\"audio\":\"/rec/a.m4a\"";
  const auto split = [&](const Lines& lines) {
    return only(RecordingLedgerReader::fold(lines)).split;
  };
  const auto base = run(100, m("M") + audio);
  // Found by marker; the next case finds the split by audio path alone.
  EXPECT_EQ(split({base, event(200, "split", m("M") + ",\"pieces\":3,\"archived\":true")}),
            (HistorySplit{3, true}));
  // The pieces are clamped from 25000 to 10000, and a missing archived key means false.
  EXPECT_EQ(split({base, event(200, "split", audio + ",\"pieces\":25000")}),
            (HistorySplit{10000, false}));
  // A split needs a number of at least 1; anything else is ignored rather than clamped up.
  for (const std::string pieces : {"0", "-2", "\"2\"", "null"}) {
    EXPECT_FALSE(split({base, event(200, "split", m("M") + ",\"pieces\":" + pieces)})) << pieces;
  }
  EXPECT_FALSE(split({base, event(200, "split", m("M"))}));
  // An older split under the marker hides a newer one under the audio path.
  EXPECT_FALSE(split({event(50, "split", m("M") + ",\"pieces\":2"), base,
                      event(200, "split", audio + ",\"pieces\":4")}));
  // An import's audio is not split by path.
  EXPECT_FALSE(split({run(100, m("M") + audio + ",\"source\":\"import-audio\""),
                      event(200, "split", audio + ",\"pieces\":4")}));
}

TEST(RecordingLedgerFold, RunsWithoutMarkerGetSequenceIdsAndAudioAmendmentsOnly) {
  const std::string audio = ",\"audio\":\"/rec/b.m4a\"";
  // Ids are built from the whole seconds and the line's position, counted from 0. The empty first
  // line takes 0, so the two runs at 86400.5 become ts-86400-1 and ts-86400-2.
  const auto rows = RecordingLedgerReader::fold({
      "",
      Line{.ts = "86400.5", .status = "\"queued\"", .rest = audio}.str(),
      Line{.ts = "86400.5"}.str(),
      event(90000, "split", audio + ",\"pieces\":2"),
      "{\"event\":\"scenario\",\"audio\":\"/rec/b.m4a\",\"scenario\":\"interview\"}",
  });
  // Both runs have the same timestamp, so the later line comes first.
  ASSERT_EQ(ids(rows), (std::vector<std::string>{"ts-86400-2", "ts-86400-1"}));
  // Delivery events find their run by marker, so a queued run without one stays queued.
  EXPECT_EQ(rows[1].runStatus, HistoryRunStatus::queued);
  EXPECT_EQ(rows[1].split, (HistorySplit{2, false}));
  EXPECT_EQ(rows[1].scenario, "interview");
  // This run has no audio path, so neither the split nor the scenario can reach it.
  EXPECT_FALSE(rows[0].split);
  // The made-up id must not be taken for a marker when something is looked up by it.
  EXPECT_EQ(RecordingRow::ledgerMarker(rows[0].id), std::nullopt);
}

TEST(RecordingLedgerFold, ScenarioLineFurtherDownTagsTheRun) {
  // The tag line has no timestamp and no counts; a scenario line is read without the keys a run
  // line requires.
  const auto row = only(RecordingLedgerReader::fold({
      run(100, m("M")),
      "{\"event\":\"scenario\",\"marker\":\"M\",\"scenario\":\"standup\"}",
  }));
  EXPECT_EQ(row.scenario, "standup");
}

TEST(RecordingLedgerFold, ScenarioTagsByMarkerThenByAudioTable) {
  const std::string audio = ",\"audio\":\"/rec/m.m4a\"";
  const auto tag = [](const std::string& keys, const std::string& id) {
    return "{\"event\":\"scenario\"" + keys + ",\"scenario\":\"" + id + "\"}";
  };
  struct Case {
    const char* what;
    Lines lines;
    std::optional<std::string> scenario;
  };
  // Tags apply whether they stand before or after the run. A tag under the marker beats one under
  // the audio path, even if the audio tag comes first, and among tags for the same marker the last
  // one wins. The final case has the word scenario as a plain value on a run line, which must not
  // turn the line into a tag.
  const std::vector<Case> cases = {
      {"marker tag before the run", {tag(m("M"), "standup"), run(100, m("M") + audio)}, "standup"},
      {"marker tag beats audio tag",
       {tag(",\"audio\":\"/rec/m.m4a\"", "interview"), run(100, m("M") + audio),
        tag(m("M"), "standup")},
       "standup"},
      {"audio tag of an untagged marker",
       {run(100, m("M") + audio), tag(",\"audio\":\"/rec/m.m4a\"", "interview"),
        tag(m("N"), "standup")},
       "interview"},
      {"another marker's tag", {run(100, m("M")), tag(m("N"), "standup")}, std::nullopt},
      {"later tag replaces earlier",
       {tag(m("M"), "standup"), run(100, m("M")), tag(m("M"), "demo")},
       "demo"},
      {"tag line with every run key",
       {run(100, m("M")), event(200, "scenario", m("M") + ",\"scenario\":\"demo\"")},
       "demo"},
      {"invalid id", {run(100, m("M")), tag(m("M"), "not an id")}, std::nullopt},
      {"scenario only as a value",
       {run(100, m("M") + ",\"source\":\"recording\",\"note\":\"scenario\"")},
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only(RecordingLedgerReader::fold(c.lines)).scenario, c.scenario) << c.what;
  }
}

TEST(RecordingLedgerFold, RowsAreNewestFirstThenLaterLineFirst) {
  // B and D share the timestamp 300; D stands further down and therefore comes first.
  EXPECT_EQ(ids(RecordingLedgerReader::fold(
                {run(100, m("A")), run(300, m("B")), run(200, m("C")), run(300, m("D"))})),
            (std::vector<std::string>{"D", "B", "C", "A"}));
}

TEST(RecordingLedgerOutcomes, MarkerRunsTakeTheirDeliveryMarkerlessRunsComeAtOnce) {
  using O = RecordingLedgerReader::RunOutcome;
  // M stands first in the ledger but comes last in the result: its outcome waits for a possible
  // delivery line, while the run without a marker can be handed out at once. The retry and the
  // garbage add no outcome.
  const auto outcomes = RecordingLedgerReader::runOutcomes({
      run(100, m("M"), "queued"),
      run(50, ",\"source\":\"import\"", "queued"),
      event(200, "delivery", m("M"), "ok"),
      event(300, "retry", m("M")),
      "garbage",
  });
  // The delivery changes M's status to ok, but its time stays that of the run, 100, not 200. The
  // source import is read as importText.
  EXPECT_EQ(outcomes, (std::vector<O>{{50, HistoryRunStatus::queued, HistorySource::importText},
                                      {100, HistoryRunStatus::ok, HistorySource::recording}}));
}

class RecordingLedgerFileTest : public ::testing::Test {
 protected:
  std::string ledger() const { return state_.path() + "/usage.jsonl"; }
  void write(const std::string& bytes) { klovi::testing::writeFile(ledger(), bytes); }
  // A new reader for each call, so that one load cannot lean on what an earlier one left behind.
  RecordingLedgerReader reader() { return RecordingLedgerReader(fs_, state_.path()); }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

// A ledger that does not exist yet is a normal state, so loadWhole returns an empty list here and
// not an error.
TEST_F(RecordingLedgerFileTest, MissingLedgerIsEmptyForBoth) {
  EXPECT_TRUE(reader().load().empty());
  auto whole = reader().loadWhole();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->empty());
}

TEST_F(RecordingLedgerFileTest, WhatIsNoRegularFileIsRefused) {
  using E = RecordingLedgerReader::ReadError;
  ASSERT_EQ(::mkdir(ledger().c_str(), 0700), 0);
  EXPECT_TRUE(reader().load().empty());
  EXPECT_EQ(reader().loadWhole().error(), E{"not a regular file"});
  ASSERT_EQ(::rmdir(ledger().c_str()), 0);

  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that simply
  // opened the path would hang here.
  ASSERT_EQ(::mkfifo(ledger().c_str(), 0600), 0);
  EXPECT_TRUE(reader().load().empty());
  EXPECT_EQ(reader().loadWhole().error(), E{"not a regular file"});
  ASSERT_EQ(::unlink(ledger().c_str()), 0);

  // The link leads to a ledger with a good row, so the empty result comes from the link itself and
  // not from its target.
  klovi::testing::writeFile(state_.path() + "/real.jsonl", run(1, m("M")) + "\n");
  ASSERT_EQ(::symlink((state_.path() + "/real.jsonl").c_str(), ledger().c_str()), 0);
  EXPECT_TRUE(reader().load().empty());
  const auto refused = reader().loadWhole();
  ASSERT_FALSE(refused);
  // Built from the macro because the number behind ELOOP differs between platforms.
  EXPECT_EQ(refused.error().reason, "open failed, errno " + std::to_string(ELOOP));
  EXPECT_EQ(
      refused.error().description(),
      "the recordings ledger could not be read (open failed, errno " + std::to_string(ELOOP) + ")");
}

TEST_F(RecordingLedgerFileTest, LineEndsDifferBetweenTheLoaders) {
  // With CRLF line ends load finds no rows, while loadWhole reads both lines.
  write(run(1, m("A")) + "\r\n" + run(2, m("B")) + "\r\n");
  EXPECT_TRUE(reader().load().empty());
  EXPECT_EQ(ids(*reader().loadWhole()), (std::vector<std::string>{"B", "A"}));
  // The middle line is not valid UTF-8. It is lost on its own, and the lines around it are read by
  // both loaders.
  write(run(1, m("A")) + "\n\xFF\xFE\n" + run(2, m("B")) + "\n" + run(3, m("C")) + "\n");
  EXPECT_EQ(ids(reader().load()), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(ids(*reader().loadWhole()), (std::vector<std::string>{"C", "B", "A"}));
}

// The ledger as a writer that died mid-line left it: the last line cut at
// any point, up to just before its line feed, is left out by both loaders;
// the lines before it stay.
TEST_F(RecordingLedgerFileTest, ALastLineCutBeforeItsLineFeedIsLeftOut) {
  const std::string whole = run(1, m("A")) + "\n" + run(2, m("B")) + "\n";
  const std::string last = run(3, m("C"));
  // The cuts leave one byte, half the line, the line without its closing brace, and the whole line
  // without its line feed. In the last case the text is complete JSON and is still left out: the
  // line feed is what marks a line as finished.
  for (const std::size_t cut : {std::size_t{1}, last.size() / 2, last.size() - 1, last.size()}) {
    SCOPED_TRACE(cut);
    // Written anew in each round because the truncation below shortens the file.
    write(whole + last + "\n");
    ASSERT_EQ(::truncate(ledger().c_str(), static_cast<off_t>(whole.size() + cut)), 0);
    EXPECT_EQ(ids(reader().load()), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(ids(*reader().loadWhole()), (std::vector<std::string>{"B", "A"}));
  }
  // Its line feed landed: the line is read.
  write(whole + last + "\n");
  EXPECT_EQ(ids(reader().load()), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(ids(*reader().loadWhole()), (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(RecordingLedgerFileTest, SixtyFourMebibytesAtTheCapAndOneByteOver) {
  // Padding lines of spaces take sequence numbers but give no rows.
  const std::string first = run(1, m("FIRST")) + "\n";
  // Kept without a line feed so that the cases can place it exactly at the cap or one byte past
  // it.
  const std::string last = run(2, m("LAST"));
  const std::uint64_t cap = RecordingLedgerReader::kReadCap;
  // The ledger's bytes up to the end of the last line, `size` in all.
  const auto upToLast = [&](std::uint64_t size) {
    std::string bytes = first;
    // With its line feed a padding line is 1024 bytes, which fills the file in few steps.
    const std::string pad = std::string(1023, ' ') + "\n";
    while (bytes.size() + pad.size() + last.size() + 1 <= size) bytes += pad;
    // The loop stops when another full padding line no longer fits, so between 0 and 1023 spaces
    // are left to add. The 1 taken off is this line's own line feed. The size must leave room for
    // both run lines, or the subtraction would wrap around.
    bytes += std::string(size - bytes.size() - last.size() - 1, ' ') + "\n";
    return bytes + last;
  };
  // One byte under the cap plus the line feed gives exactly the cap, which both loaders still
  // accept.
  const std::string atCap = upToLast(cap - 1) + "\n";
  ASSERT_EQ(atCap.size(), cap);
  write(atCap);
  EXPECT_EQ(ids(reader().load()), (std::vector<std::string>{"LAST", "FIRST"}));
  EXPECT_EQ(ids(*reader().loadWhole()), (std::vector<std::string>{"LAST", "FIRST"}));

  // The cap falls just before the last line feed: the line it cuts is no
  // torn one.
  const std::string over = upToLast(cap) + "\n";
  ASSERT_EQ(over.size(), cap + 1);
  write(over);
  // Over the cap load still gives the rows from the part it reads, and the last line counts
  // although its line feed lies beyond.
  EXPECT_EQ(ids(reader().load()), (std::vector<std::string>{"LAST", "FIRST"}));
  // One byte too many makes loadWhole refuse the file instead of returning a part of it; 67108864
  // is 64 times 1024 times 1024.
  EXPECT_EQ(reader().loadWhole().error().reason, "larger than 67108864 bytes");
}

}  // namespace
}  // namespace klovi::library
