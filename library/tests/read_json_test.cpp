/*
 * Checks the JSON forms that ReadJSON builds from library values: dates, items, notes, summaries,
 * search hits, capture status and the display names of runs. Tests build plain structs by hand,
 * pass them to one shared UTC formatter, and compare either the whole canonical text or single
 * members. Whole-text checks also catch a key that appears or vanishes without notice. Larger
 * forms embed smaller ones, so a change to the hit or summary form shows up in the search and note
 * checks too.
 */
#include "klovi/library/read_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "klovi/json/writer.h"

namespace klovi::library {
namespace {

using json::JSONValue;

// The form as canonical JSON text (sorted keys), for whole-form checks.
std::string text(const ReadJSON::Form& form) {
  // Sorted keys make the text independent of the order in which members were inserted, so the
  // expected strings below must list their keys alphabetically.
  return *json::write(form, json::WritePolicy::canonical());
}

const ReadJSON kUtc(platform::TimeZone::utc());

TEST(ReadJSON, DatesInTheFixedZone) {
  // The fraction is dropped, not rounded: .7 of a second still prints as 10:00:00Z, the same as
  // the whole second on the next line.
  EXPECT_EQ(*kUtc.date(1709287200.7).stringValue(), "2024-03-01T10:00:00Z");
  EXPECT_EQ(*kUtc.date(1709287200).stringValue(), "2024-03-01T10:00:00Z");
  const ReadJSON paris(*platform::TimeZone::named("Europe/Paris"));
  // The same instant in a named zone prints local time with its offset. On the first of March
  // Paris is still on winter time, so 10:00 UTC becomes 11:00+01:00.
  EXPECT_EQ(*paris.date(1709287200).stringValue(), "2024-03-01T11:00:00+01:00");
}

TEST(ReadJSON, ItemFormsTable) {
  RecordingRow row{.id = "M",
                   .ts = 1709287200,
                   .durationSec = 59.5,
                   .words = 42,
                   .summaryStatus = HistorySummaryStatus::skipped,
                   .target = "/v/Standup.md",
                   .scenario = ""};
  DeliveryJoin join{.artifactId = "M", .status = DeliveryJoinStatus::failed, .connector = ""};
  // The last argument alone makes has_saved_copy true; the quick note below passes nullopt there
  // and gets false.
  const RecordingIndex::Item withRow("M", RecordingIndex::Item::Kind::recording, 1709287200,
                                     "Standup", row, join, "M");
  EXPECT_EQ(text(kUtc.item(withRow)),
            "{\"date\":\"2024-03-01T10:00:00Z\",\"delivery\":\"failed\",\"duration_sec\":60,"
            "\"has_saved_copy\":true,\"id\":\"M\",\"kind\":\"recording\",\"note_path\":"
            "\"/v/Standup.md\",\"summary\":\"skipped\",\"test\":\"\",\"title\":\"Standup\","
            "\"words\":42}");

  DeliveryJoin quick{.artifactId = "Q",
                     .status = DeliveryJoinStatus::delivered,
                     .path = "/v/Inbox.md",
                     .connector = "obsidian"};
  // Without a recording row, the keys duration_sec, words, summary and test are left out rather
  // than written as null. The note path then comes from the delivery join, and a date of 0 prints
  // as the epoch.
  const RecordingIndex::Item quickNote("Q", RecordingIndex::Item::Kind::quickNote, 0, "Inbox",
                                       std::nullopt, quick, std::nullopt);
  EXPECT_EQ(text(kUtc.item(quickNote)),
            "{\"date\":\"1970-01-01T00:00:00Z\",\"delivery\":\"delivered\",\"destination\":"
            "\"obsidian\",\"has_saved_copy\":false,\"id\":\"Q\",\"kind\":\"quick-note\","
            "\"note_path\":\"/v/Inbox.md\",\"title\":\"Inbox\"}");

  const auto duration = [](double seconds) {
    const RecordingIndex::Item item("M", RecordingIndex::Item::Kind::split, 0, "t",
                                    RecordingRow{.id = "M", .durationSec = seconds}, std::nullopt,
                                    std::nullopt);
    // Returning by value copies the member out before the temporary form is destroyed.
    return kUtc.item(item).at("duration_sec");
  };
  EXPECT_EQ(duration(2.4), JSONValue::integer(2));
  // Halves round away from zero: -2.5 gives -3, just as 59.5 gave 60 above, while 2.4 goes down to
  // 2. Values with no integer form, infinity and NaN, become 0.
  EXPECT_EQ(duration(-2.5), JSONValue::integer(-3));
  EXPECT_EQ(duration(std::numeric_limits<double>::infinity()), JSONValue::integer(0));
  EXPECT_EQ(duration(NAN), JSONValue::integer(0));
}

TEST(ReadJSON, NoteAndSummaryForms) {
  NoteText note;
  note.savedAt = 1709287200;
  note.transcript = "";
  note.summary = NoteText::SummaryFailed{};
  const RecordingIndex::Item item("M", RecordingIndex::Item::Kind::recording, 1709287200, "t",
                                  RecordingRow{.id = "M"}, std::nullopt, std::nullopt);
  const auto form = kUtc.note(note, item);
  EXPECT_EQ(text(*form.at("summary").objectValue()), "{\"status\":\"failed\"}");
  EXPECT_EQ(*form.at("transcript").stringValue(), "");
  EXPECT_EQ(*form.at("saved_at").stringValue(), "2024-03-01T10:00:00Z");
  // The note has no preamble set, so its key must be absent, not null.
  EXPECT_FALSE(form.contains("preamble"));

  note.summary = NoteText::SummaryText{"## Sum"};
  note.summarySiblingId = "M-summary-0123456789abcdef";
  EXPECT_EQ(text(kUtc.summary(note)),
            "{\"sibling_id\":\"M-summary-0123456789abcdef\",\"status\":\"ok\",\"text\":\"## "
            "Sum\"}");
  // The sibling id set above is still on the note, yet the form holds only the status: the id is
  // written beside a summary text and not for an unknown summary.
  note.summary = NoteText::SummaryUnknown{};
  EXPECT_EQ(text(kUtc.summary(note)), "{\"status\":\"unknown\"}");
}

TEST(ReadJSON, HitAndSearchForms) {
  const RecordingIndex::Item item("Q", RecordingIndex::Item::Kind::quickNote, 0, "Inbox",
                                  std::nullopt, std::nullopt, "Q");
  const NoteSearch::Hit hit{item, NoteSearch::Section::transcript, "\u2026alpha beta"};
  EXPECT_EQ(text(kUtc.hit(hit)),
            "{\"date\":\"1970-01-01T00:00:00Z\",\"has_saved_copy\":true,\"id\":\"Q\","
            "\"kind\":\"quick-note\",\"section\":\"transcript\",\"snippet\":\"\u2026alpha "
            "beta\",\"title\":\"Inbox\"}");

  const NoteSearch::Result result{{hit}, 3, 1, true};
  const auto form = kUtc.search(result, {"alpha", "Beta"});
  EXPECT_EQ(*form.at("query").stringValue(), "alpha Beta");
  // The check starts at "query" because "hits" sorts before it; the hits get their own check
  // below.
  EXPECT_EQ(text(form).substr(text(form).find("\"query\"")),
            "\"query\":\"alpha Beta\",\"searched\":3,\"skipped\":1,\"truncated\":true}");
  ASSERT_EQ(form.at("hits").arrayValue()->size(), 1u);
  // A hit inside a search result has the same form as one written alone.
  EXPECT_EQ(text(*form.at("hits").arrayValue()->front().objectValue()), text(kUtc.hit(hit)));

  EXPECT_EQ(text(kUtc.search(NoteSearch::Result{}, {"x"})),
            "{\"hits\":[],\"query\":\"x\",\"searched\":0,\"skipped\":0,\"truncated\":false}");
}

TEST(ReadJSON, StatusForms) {
  EXPECT_EQ(text(kUtc.status(CaptureStatus{})),
            "{\"idle\":true,\"processing\":[],\"recording\":null}");
  CaptureStatus status;
  // The elapsed time is passed in beside the start time, so the expected 90 does not depend on the
  // clock during the test.
  status.recording = LiveRecording{.pid = 5, .startedAt = 1709287200, .marker = ""};
  status.recordingElapsed = 90;
  // The marker becomes the id, and phase and percent are joined into the label: "transcribing"
  // with 40 gives "Transcribing 40%".
  PipelineInflightRun run{.marker = "IMPORT_1709287200_1",
                          .pid = 5,
                          .phase = "transcribing",
                          .percent = 40,
                          .recordedAt = 1709287200,
                          .target = "",
                          .source = HistorySource::importAudio};
  status.processing = {run};
  EXPECT_EQ(text(kUtc.status(status)),
            "{\"idle\":false,\"processing\":[{\"date\":\"2024-03-01T10:00:00Z\",\"id\":"
            "\"IMPORT_1709287200_1\",\"kind\":\"import-audio\",\"label\":\"Transcribing 40%\","
            "\"note_path\":\"\",\"percent\":40,\"title\":\"(no note)\"}],\"recording\":{"
            "\"elapsed_sec\":90,\"started_at\":\"2024-03-01T10:00:00Z\"}}");
}

TEST(ReadJSON, DisplayNamesOfRunsTable) {
  using O = std::optional<std::string>;
  struct Case {
    O target, audio, input;
    std::string expected;
  };
  // The target is asked first, then the audio, then the input. A target loses only its .md ending,
  // so notes.txt keeps its name, while audio and input lose their last extension whatever it is:
  // talk.final.vtt gives talk.final.
  const std::vector<Case> cases = {
      {"/v/Standup.md", "/r/rec.m4a", {}, "Standup"},
      {"/v/notes.txt", {}, {}, "notes.txt"},
      {"", "/r/rec.m4a", {}, "(no note)"},
      {{}, "/r/rec.m4a", "/in/x.txt", "rec"},
      {{}, {}, "/in/talk.final.vtt", "talk.final"},
      {{}, "", "/in/x.txt", "(no note)"},
      {{}, {}, {}, "(no note)"},
  };
  for (const auto& c : cases) {
    PipelineInflightRun run{.audio = c.audio, .target = c.target, .input = c.input};
    EXPECT_EQ(ReadJSON::displayName(run), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace klovi::library
