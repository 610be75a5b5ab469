/*
 * Checks how a query is split into terms, how limits are clamped, how a snippet is cut, and how a
 * whole search runs over a state folder on disk. The fixture writes ledger rows, saved copies and
 * a hidden list into a temporary folder; run() then loads the index and the hidden list afresh and
 * passes them to the search, so a test changes the disk first and calls run() afterwards. Hits
 * come back newest recording first, beside counts of searched and skipped copies and a flag that
 * tells when the search stopped early.
 */
#include "klovi/library/note_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/sibling_summary_artifact.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

using Kind = NoteSearch::QueryError::Kind;
using Section = NoteSearch::Section;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each row gives either the expected terms or, with an empty list, the expected error kind.
// Lengths come in pairs around a limit: 256 characters pass and 257 fail, 16 terms pass and 17
// fail.
TEST(NoteSearchTerms, QueriesTable) {
  struct Case {
    std::string query;
    std::vector<std::string> terms;  // empty: the query fails with `error`
    Kind error = Kind::empty;
  };
  // Each group is one letter with 20 combining accents of 2 bytes, so 41 bytes, and 100 groups
  // make 4100. A reader sees only 100 characters, well under 256, yet the query must fail as too
  // long: counting visible characters is not enough to bound it.
  const std::string accented = repeat("a" + repeat("\xCC\x81", 20), 100);  // 100 chars, 4100 bytes
  // The last row shows that quotes have no special meaning: they stay part of the terms and do not
  // join words into a phrase. Its three bytes before the x are the line separator U+2028, which
  // splits terms just like a space, and letter case is kept as typed.
  const Case cases[] = {
      {" \n\t\r\n ", {}, Kind::empty},
      {"", {}, Kind::empty},
      {repeat("x", 256), {repeat("x", 256)}},
      {repeat("x", 257), {}, Kind::tooLong},
      {"  " + repeat("x", 256) + "\n", {repeat("x", 256)}},  // trimmed before counting
      {accented, {}, Kind::tooLong},
      {repeat("t ", 16), std::vector<std::string>(16, "t")},
      {repeat("t ", 17), {}, Kind::tooManyTerms},
      {"\"alpha beta\"  Gamma\n\xE2\x80\xA8x", {"\"alpha", "beta\"", "Gamma", "x"}},
  };
  for (const auto& c : cases) {
    const auto terms = NoteSearch::terms(c.query);
    if (c.terms.empty()) {
      // ASSERT rather than EXPECT, because reading error() from a result that holds a value is
      // undefined; the test has to stop here first.
      ASSERT_FALSE(terms) << c.query;
      EXPECT_EQ(terms.error().kind, c.error) << c.query;
    } else {
      ASSERT_TRUE(terms) << c.query;
      EXPECT_EQ(*terms, c.terms) << c.query;
    }
  }
  // 128 emoji between spaces: 255 characters, yet too many terms.
  EXPECT_EQ(NoteSearch::terms(repeat("\xF0\x9F\x91\x8D ", 128)).error(),
            (NoteSearch::QueryError{Kind::tooManyTerms, 16}));
  // The error carries the limit that was exceeded, 256, and not the length found, 257. The
  // descriptions below are built from that number.
  EXPECT_EQ(NoteSearch::terms(repeat("x", 257)).error(),
            (NoteSearch::QueryError{Kind::tooLong, 256}));
  EXPECT_EQ(NoteSearch::QueryError({Kind::tooLong, 256}).description(),
            "the search query is longer than 256 characters");
  EXPECT_EQ(NoteSearch::QueryError({Kind::tooManyTerms, 16}).description(),
            "the search query has more than 16 terms");
  EXPECT_EQ(NoteSearch::QueryError{}.description(), "the search query is empty");
}

// The arguments are hits, notes, bytes, snippet radius and seconds, in that order. Out-of-range
// values are pulled to the nearest bound instead of being refused, so a caller never has to handle
// an error here.
TEST(NoteSearchLimits, ClampedOnConstruction) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const NoteSearch::Limits low(-5, -1, -7, -3, -inf);
  // Hits have a floor of 1 while the other limits may be 0, so -5 becomes 1 and -1, -7 and -3
  // become 0. Negative infinity becomes a time limit of 0 seconds.
  EXPECT_EQ(low, NoteSearch::Limits(1, 0, 0, 0, 0.0));
  // Only hits and radius are cut here, 500 to 100 and 5000 to 1000; 9 notes and 2^40 bytes pass
  // unchanged. Positive infinity turns into no time limit at all.
  const NoteSearch::Limits high(500, 9, 1LL << 40, 5000, inf);
  EXPECT_EQ(high.maxHits(), 100);
  EXPECT_EQ(high.maxNotes(), 9);
  EXPECT_EQ(high.maxBytes(), 1LL << 40);
  EXPECT_EQ(high.snippetRadius(), 1000);
  EXPECT_FALSE(high.maxSeconds());
  // NaN compares false with everything, so it needs a rule of its own: it counts as 0 seconds, the
  // strictest limit, and not as unlimited. Only an absent value or positive infinity lifts the
  // limit.
  EXPECT_EQ(NoteSearch::Limits(0, 0, 0, 0, std::nan("")).maxSeconds(), 0.0);
  EXPECT_EQ(NoteSearch::Limits(0, 0, 0, 0, -0.5).maxSeconds(), 0.0);
  EXPECT_EQ(NoteSearch::Limits(0, 0, 0, 0, 2.5).maxSeconds(), 2.5);
  EXPECT_EQ(NoteSearch::Limits(0, 0, 0, 0, std::nullopt).maxSeconds(), std::nullopt);
}

// The range is in bytes but the radius counts characters as a reader sees them. An ellipsis marks
// a side only where text was cut off.
TEST(NoteSearchSnippet, WidensByCharactersAndFoldsWhiteSpace) {
  struct Case {
    std::string text;
    FastFind::Range range;
    int radius;
    std::string snippet;
  };
  // Three emoji of 4 bytes joined by two zero-width joiners of 3 bytes: 18 bytes that must count
  // as one character and never be cut in the middle.
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  // In the first row the match is "gamma" at bytes 12 to 17. Six characters to the left are two
  // newlines and "beta", which reaches byte 6, so an ellipsis goes in front and the newlines fold
  // into one space. Six to the right reach the end of the text, so none follows. Some literals are
  // split in two because a letter such as b or f right after a hex escape would be read as part of
  // it.
  const Case cases[] = {
      {"alpha beta\n\ngamma delta",
       {12, 17},
       6,
       "\xE2\x80\xA6"
       "beta gamma delta"},
      {"alpha beta\n\ngamma delta", {12, 17}, 0, "\xE2\x80\xA6gamma\xE2\x80\xA6"},
      {"alpha beta\n\ngamma delta", {0, 5}, 1000, "alpha beta gamma delta"},
      {"  x  ", {2, 3}, 2, "x"},
      // An emoji sequence and an accented letter each count as one.
      {"ab" + family + "cd" +
           "e\xCC\x81"
           "f",
       {21, 22},
       1,
       "\xE2\x80\xA6"
       "cde\xCC\x81\xE2\x80\xA6"},
      {"ab" + family + "cd",
       {20, 21},
       2,
       "\xE2\x80\xA6"
       "b" +
           family + "cd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoteSearch::snippet(c.text, c.range, c.radius), c.snippet) << c.text;
  }
}

// A state folder made by the real writers: ledger lines as the engine
// writes them, saved copies and re-summaries through the artifact store,
// the hidden list through its appender.
class NoteSearchTest : public ::testing::Test {
 protected:
  NoteSearchTest() { ::mkdir((state_.path() + "/delivery").c_str(), 0700); }

  // Asks SavedCopies for the folder, so that files a test writes by hand land where the search
  // looks for them.
  std::string store() const { return SavedCopies(fs_, state_.path()).store(); }

  // A meeting titled `title` recorded at `ts`, with a saved copy unless
  // `summary` and `transcript` are both absent.
  delivery::NoteArtifact meeting(const std::string& marker, long long ts, const std::string& title,
                                 std::optional<std::string> summary,
                                 std::optional<std::string> transcript,
                                 const std::string& audio = "") {
    // Rows pile up in ledger_ and the whole file is rewritten on each call, so earlier meetings
    // stay listed. The row has no title field: for a meeting without a copy, the file name in
    // "target" is the only place its title can come from. Values are pasted in without JSON
    // escaping, so titles, markers and paths here must not contain quotes or backslashes.
    ledger_ += "{\"ts\":" + std::to_string(ts) +
               ",\"dur_sec\":60.0,\"words\":10,\"words_me\":5,\"words_others\":5,"
               "\"talk_sec_me\":1.0,\"talk_sec_others\":1.0,\"segments\":2,\"has_speakers\":true,"
               "\"status\":\"ok\",\"summary\":\"ok\",\"target\":\"/vault/" +
               title + ".md\",\"marker\":\"" + marker + "\"" +
               (audio.empty() ? "" : ",\"audio\":\"" + audio + "\"") + "}\n";
    klovi::testing::writeFile(state_.path() + "/usage.jsonl", ledger_);
    delivery::NoteArtifact artifact;
    artifact.artifactId = marker;
    artifact.kind = delivery::ArtifactKind::meeting;
    artifact.createdAt = ts;
    artifact.title = title;
    artifact.content.markdown = "# " + title + "\n";
    artifact.content.sections.summaryMarkdown = summary;
    artifact.content.sections.transcriptMarkdown = transcript.value_or("");
    artifact.summaryStatus = delivery::SummaryStatus::ok;
    // With both texts absent only the ledger row exists. The artifact is returned all the same, so
    // a test can change it and save it later, as the hidden-copy test does.
    if (summary || transcript) save(artifact);
    return artifact;
  }

  // A failed ASSERT returns from this helper only; the test is marked as failed but its next lines
  // still run.
  void save(const delivery::NoteArtifact& artifact) {
    ASSERT_TRUE(delivery::ArtifactStore(store(), fs_).save(artifact));
  }

  // The default clock always reads 0, so no time passes unless a test brings its own. The observer
  // receives the number of copies opened so far.
  NoteSearch::Result run(
      const std::vector<std::string>& terms, const NoteSearch::Limits& limits,
      bool withoutAudioPaths = false, const std::function<double()>& clock = [] { return 0.0; },
      const std::function<void(int)>& observe = {}) {
    const auto hidden = HiddenNotes(fs_, state_.path()).load();
    const auto index = RecordingIndex::load(fs_, state_.path());
    // On a load failure the test is marked as failed and an empty result comes back, so the
    // dereferences below are reached only with both values present.
    EXPECT_TRUE(hidden && index);
    if (!hidden || !index) return {};
    return NoteSearch::search(terms, *index, *hidden, SavedCopies(fs_, state_.path()), limits,
                              withoutAudioPaths, clock, observe);
  }

  // Limits far above anything the fixture writes, with no time limit, so that a truncated result
  // cannot come from them. Tests about a limit build their own.
  static NoteSearch::Limits roomy(int radius = 1000) {
    return NoteSearch::Limits(100, 1000, 1LL << 40, radius, std::nullopt);
  }

  // Keeps the order of the hits, so comparing the lists also checks that newer recordings come
  // first.
  static std::vector<std::string> hitIds(const NoteSearch::Result& result) {
    std::vector<std::string> out;
    for (const auto& hit : result.hits) out.push_back(hit.item.id());
    return out;
  }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  std::string ledger_;
};

// Terms may be spread over title, summary and transcript of one note. Note 100 has "alpha" in its
// title and "beta" in its transcript, so it matches; notes 200 and 300 have no "beta" anywhere.
TEST_F(NoteSearchTest, EveryTermSomewhereAndTheFirstTermPlacesTheHit) {
  meeting("TRANSCRIPT_PENDING_100_1", 100, "alpha planning", "## Summary\nbudget",
          "we talked\nabout beta");
  meeting("TRANSCRIPT_PENDING_200_2", 200, "alpha only", "nothing", "here");
  meeting("TRANSCRIPT_PENDING_300_3", 300, "Retro", "Gamma rays", "and ALPHA waves");

  auto result = run({"alpha", "beta"}, roomy());
  ASSERT_EQ(hitIds(result), (std::vector<std::string>{"TRANSCRIPT_PENDING_100_1"}));
  EXPECT_EQ(result.hits[0].section, Section::title);
  EXPECT_EQ(result.hits[0].snippet, "alpha planning");
  // Notes that were read but did not match count as searched too.
  EXPECT_EQ(result.searched, 3);
  EXPECT_EQ(result.skipped, 0);
  EXPECT_FALSE(result.truncated);

  // Note 300 has "alpha" only in its transcript "and ALPHA waves". Three characters on each side
  // are "nd " and " wa", and both sides are cut, so both get an ellipsis.
  result = run({"alpha"}, roomy(3));
  ASSERT_EQ(hitIds(result),
            (std::vector<std::string>{"TRANSCRIPT_PENDING_300_3", "TRANSCRIPT_PENDING_200_2",
                                      "TRANSCRIPT_PENDING_100_1"}));
  EXPECT_EQ(result.hits[0].section, Section::transcript);
  EXPECT_EQ(result.hits[0].snippet,
            "\xE2\x80\xA6"
            "nd ALPHA wa\xE2\x80\xA6");

  result = run({"GAMMA"}, roomy());
  ASSERT_EQ(result.hits.size(), 1u);
  EXPECT_EQ(result.hits[0].section, Section::summary);
  EXPECT_TRUE(run({"alpha", "delta"}, roomy()).hits.empty());
}

// The stored transcript escapes Markdown and HTML signs with backslashes. Matching and snippet
// both work on the text without these backslashes; otherwise "[[roadmap]]" would not be found in
// the stored form. The emphasis marks around the speaker and the time stay.
TEST_F(NoteSearchTest, TranscriptsAreSearchedAsTheyRead) {
  meeting("TRANSCRIPT_PENDING_100_1", 100, "Weekly", std::nullopt,
          "**me** _[00:00]_\n\\# see \\[\\[Roadmap]] and \\<b>this\\</b>\n\n");
  const auto found = run({"[[roadmap]]", "<b>this</b>"}, roomy(40));
  ASSERT_EQ(hitIds(found), (std::vector<std::string>{"TRANSCRIPT_PENDING_100_1"}));
  EXPECT_EQ(found.hits[0].section, Section::transcript);
  EXPECT_EQ(found.hits[0].snippet, "**me** _[00:00]_ # see [[Roadmap]] and <b>this</b>");
}

TEST_F(NoteSearchTest, UnicodeTermsUseThePlatformSearch) {
  // The literal is cut after the sharp s because the following "e" is a hex digit and would be
  // swallowed by the escape. The query STRASSE must find this word, so one letter has to match
  // two.
  meeting("TRANSCRIPT_PENDING_100_1", 100, "Weekly", std::nullopt,
          "Die Stra\xC3\x9F"
          "e und das Caf\xC3\xA9");
  meeting("TRANSCRIPT_PENDING_200_2", 200, "Cafe notes", std::nullopt, "cafe\xCC\x81 tasting");
  EXPECT_EQ(hitIds(run({"STRASSE"}, roomy())),
            (std::vector<std::string>{"TRANSCRIPT_PENDING_100_1"}));
  // Precomposed and combining accents are one letter; "cafe" is only a
  // prefix of the accented word, so it finds the title of the second note.
  EXPECT_EQ(hitIds(run({"CAF\xC3\x89"}, roomy())),
            (std::vector<std::string>{"TRANSCRIPT_PENDING_200_2", "TRANSCRIPT_PENDING_100_1"}));
  const auto cafe = run({"cafe"}, roomy());
  ASSERT_EQ(hitIds(cafe), (std::vector<std::string>{"TRANSCRIPT_PENDING_200_2"}));
  EXPECT_EQ(cafe.hits[0].section, Section::title);
}

// Once a note has re-summaries, only the newest is searched: neither the note's own "stale words"
// nor the retry from second 150 may be found, only the one from second 200.
TEST_F(NoteSearchTest, NewestReSummaryIsSearchedNotTheOwnSummary) {
  const auto artifact =
      meeting("TRANSCRIPT_PENDING_100_1", 100, "Standup", "stale words", "transcript");
  using Seconds = std::chrono::seconds;
  save(delivery::SiblingSummaryArtifact::artifact(
      artifact, "older retry", std::chrono::system_clock::time_point(Seconds(150))));
  save(delivery::SiblingSummaryArtifact::artifact(
      artifact, "fresh retry", std::chrono::system_clock::time_point(Seconds(200))));
  EXPECT_TRUE(run({"stale"}, roomy()).hits.empty());
  EXPECT_TRUE(run({"older"}, roomy()).hits.empty());
  const auto fresh = run({"FRESH"}, roomy());
  ASSERT_EQ(fresh.hits.size(), 1u);
  EXPECT_EQ(fresh.hits[0].section, Section::summary);
  EXPECT_EQ(fresh.hits[0].snippet, "fresh retry");

  // Two siblings charge 2 MiB beside the copy itself.
  const auto copySize = *SavedCopies(fs_, state_.path()).size("TRANSCRIPT_PENDING_100_1");
  // Each sibling is charged a flat 1,048,576 bytes whatever its real size. A budget that is met
  // exactly is enough; one byte less stops the search before the copy is matched, so there is no
  // hit either.
  const auto budget = static_cast<std::int64_t>(copySize) + 2 * 1'048'576;
  EXPECT_FALSE(run({"fresh"}, NoteSearch::Limits(5, 5, budget, 5, std::nullopt)).truncated);
  const auto short1 = run({"fresh"}, NoteSearch::Limits(5, 5, budget - 1, 5, std::nullopt));
  EXPECT_TRUE(short1.truncated);
  EXPECT_TRUE(short1.hits.empty());
}

// When the sibling listing is cut short, a newer re-summary could exist beyond it, so the note's
// own summary is not searched either. Title and transcript remain searchable.
TEST_F(NoteSearchTest, IncompleteSiblingIndexLeavesSummariesUnsearched) {
  meeting("TRANSCRIPT_PENDING_100_1", 100, "Standup", "budget talk", "transcript");
  // 10,000 sibling names make the listing stop short; their content is
  // never read.
  for (int i = 0; i < 10'000; ++i) {
    // The names have the form of a re-summary but belong to "other", which is no note of this
    // library, so it is their number alone that matters. Sixteen hex digits and the fixed parts
    // make 36 characters, which fit the buffer.
    char name[64];
    std::snprintf(name, sizeof name, "/other-summary-%016x.json", i);
    klovi::testing::writeFile(store() + name, "");
  }
  // The budget is exactly the size of the copy, so charging even one sibling would truncate the
  // search.
  const auto copySize = *SavedCopies(fs_, state_.path()).size("TRANSCRIPT_PENDING_100_1");
  const auto result = run(
      {"budget"}, NoteSearch::Limits(5, 5, static_cast<std::int64_t>(copySize), 5, std::nullopt));
  EXPECT_TRUE(result.hits.empty());
  EXPECT_FALSE(result.truncated) << "no sibling budget is charged";
  EXPECT_EQ(result.searched, 1);
  EXPECT_EQ(run({"transcript"}, roomy()).hits.size(), 1u);
}

// Note 300 is read without a match and note 200 fills the limit of one hit, which makes two
// searched. Note 100 is still waiting, so the result is truncated.
TEST_F(NoteSearchTest, HitLimitStopsBeforeTheNextItem) {
  meeting("TRANSCRIPT_PENDING_100_1", 100, "one", std::nullopt, "match");
  meeting("TRANSCRIPT_PENDING_200_2", 200, "two", std::nullopt, "match");
  meeting("TRANSCRIPT_PENDING_300_3", 300, "three", std::nullopt, "nothing");
  const NoteSearch::Limits one(0, 100, 1LL << 30, 10, std::nullopt);  // 0 is taken as 1
  auto result = run({"match"}, one);
  EXPECT_EQ(hitIds(result), (std::vector<std::string>{"TRANSCRIPT_PENDING_200_2"}));
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(result.searched, 2);
  // A hit at the last item ends the search normally.
  result = run({"one"}, one);
  EXPECT_EQ(hitIds(result), (std::vector<std::string>{"TRANSCRIPT_PENDING_100_1"}));
  EXPECT_FALSE(result.truncated);
}

TEST_F(NoteSearchTest, TimeLimitReadsTheClockBeforeEachItem) {
  // With no items there is nothing left undone, so even a limit of 0 seconds does not count as
  // truncation. No ledger exists yet at this point, which reads as an empty library and not as an
  // error.
  EXPECT_FALSE(run({"x"}, NoteSearch::Limits(5, 5, 5, 5, 0.0)).truncated) << "empty library";
  meeting("TRANSCRIPT_PENDING_100_1", 100, "x one", std::nullopt, "x");
  meeting("TRANSCRIPT_PENDING_200_2", 200, "x two", std::nullopt, "x");
  meeting("TRANSCRIPT_PENDING_300_3", 300, "x three", std::nullopt, "x");
  // The clock stands still here, yet an elapsed time of 0 already reaches a limit of 0, so the
  // search stops before the first item. The value -1 is clamped to 0 and behaves the same.
  for (const double seconds : {0.0, -1.0}) {
    const auto result = run({"x"}, NoteSearch::Limits(5, 5, 1LL << 30, 5, seconds));
    EXPECT_TRUE(result.hits.empty());
    EXPECT_TRUE(result.truncated);
  }
  // Each reading moves 1 s on: start 0, then 1, 2 (stop at the limit 2).
  double now = -1;
  const auto result =
      run({"x"}, NoteSearch::Limits(5, 5, 1LL << 30, 5, 2.0), false, [&] { return now += 1; });
  EXPECT_EQ(hitIds(result), (std::vector<std::string>{"TRANSCRIPT_PENDING_300_3"}));
  EXPECT_TRUE(result.truncated);
}

// Meeting 300 has no copy: it is matched on its title and uses up neither limit. With 0 notes
// allowed the search stops at the copy of 200, and although the title of that note would match, it
// is not reported.
TEST_F(NoteSearchTest, NoteAndByteLimitsStopAtTheCopyWithoutMatchingIt) {
  meeting("TRANSCRIPT_PENDING_100_1", 100, "target old", std::nullopt, "x");
  meeting("TRANSCRIPT_PENDING_200_2", 200, "target copy", std::nullopt, "x");
  meeting("TRANSCRIPT_PENDING_300_3", 300, "target bare", std::nullopt, std::nullopt);
  auto result = run({"target"}, NoteSearch::Limits(5, 0, 1LL << 30, 5, std::nullopt));
  EXPECT_EQ(hitIds(result), (std::vector<std::string>{"TRANSCRIPT_PENDING_300_3"}));
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(result.searched, 0);
  // One allowed note covers the copy of 200; the search then stops at the copy of 100.
  result = run({"target"}, NoteSearch::Limits(5, 1, 1LL << 30, 5, std::nullopt));
  EXPECT_EQ(hitIds(result),
            (std::vector<std::string>{"TRANSCRIPT_PENDING_300_3", "TRANSCRIPT_PENDING_200_2"}));
  EXPECT_TRUE(result.truncated);

  // The budget is one byte smaller than the copy of 200, so that copy is not read and not counted
  // as searched.
  const auto size = *SavedCopies(fs_, state_.path()).size("TRANSCRIPT_PENDING_200_2");
  result = run({"target"},
               NoteSearch::Limits(5, 5, static_cast<std::int64_t>(size) - 1, 5, std::nullopt));
  EXPECT_EQ(hitIds(result), (std::vector<std::string>{"TRANSCRIPT_PENDING_300_3"}));
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(result.searched, 0);
}

// The first two meetings get only ledger rows; the files written by hand below become their
// copies. A copy that is too large or does not decode counts as skipped, but its note can still be
// found by title.
TEST_F(NoteSearchTest, CopiesThatCannotBeSearchedAreSkippedAndMatchedOnTitles) {
  meeting("TRANSCRIPT_PENDING_100_1", 100, "big note", std::nullopt, std::nullopt);
  meeting("TRANSCRIPT_PENDING_200_2", 200, "broken note", std::nullopt, std::nullopt);
  meeting("TRANSCRIPT_PENDING_300_3", 300, "fine note", std::nullopt, "the body");
  // 25,165,825 bytes is 24 MiB plus one, the smallest size that is refused.
  klovi::testing::writeFile(store() + "/TRANSCRIPT_PENDING_100_1.json",
                            std::string(25'165'825, ' '));
  klovi::testing::writeFile(store() + "/TRANSCRIPT_PENDING_200_2.json", "{ not json");
  // Newest first, the copy of 300 is opened as number 1 and the broken one of 200 as number 2. The
  // size of the copy of 100 rules it out beforehand, so there is no third call.
  std::vector<int> observed;
  const auto result = run(
      {"note"}, roomy(), false, [] { return 0.0; },
      [&](int opened) { observed.push_back(opened); });
  EXPECT_EQ(hitIds(result),
            (std::vector<std::string>{"TRANSCRIPT_PENDING_300_3", "TRANSCRIPT_PENDING_200_2",
                                      "TRANSCRIPT_PENDING_100_1"}));
  EXPECT_EQ(result.searched, 1);
  EXPECT_EQ(result.skipped, 2);
  EXPECT_EQ(observed, (std::vector<int>{1, 2})) << "the oversized copy is never opened";
  EXPECT_TRUE(run({"body", "broken"}, roomy()).hits.empty());

  // A copy of exactly 24 MiB is opened (and here fails to decode).
  klovi::testing::writeFile(store() + "/TRANSCRIPT_PENDING_100_1.json",
                            std::string(25'165'824, ' '));
  // The observer only appends, so the values of the first run have to go before the second run is
  // compared.
  observed.clear();
  EXPECT_EQ(run(
                {"note"}, roomy(), false, [] { return 0.0; },
                [&](int opened) { observed.push_back(opened); })
                .skipped,
            2);
  EXPECT_EQ(observed, (std::vector<int>{1, 2, 3}));
}

// A note can be hidden by an audio path that only its saved copy mentions. Such a note must leave
// no trace: no title hit, and no entry in the searched or skipped counts.
TEST_F(NoteSearchTest, HiddenCopiesVanishSilently) {
  meeting("TRANSCRIPT_PENDING_100_1", 100, "kept note", std::nullopt, "words");
  auto copy = meeting("TRANSCRIPT_PENDING_200_2", 200, "gone note", std::nullopt, std::nullopt,
                      "/rec/row.m4a");
  // The copy's own audio differs from the row's: only loading it shows
  // that it is hidden.
  copy.content.sections.transcriptMarkdown = "words";
  copy.source.audioPath = "/rec/copy.m4a";
  save(copy);
  ASSERT_TRUE(HiddenNotes(fs_, state_.path())
                  .hide(std::nullopt, "/rec/copy.m4a", HiddenNotes::Reason::audioDeleted, 1));
  std::vector<int> observed;
  const auto result = run(
      {"note"}, roomy(), false, [] { return 0.0; },
      [&](int opened) { observed.push_back(opened); });
  EXPECT_EQ(hitIds(result), (std::vector<std::string>{"TRANSCRIPT_PENDING_100_1"}));
  EXPECT_EQ(result.searched, 1);
  EXPECT_EQ(result.skipped, 0);
  EXPECT_EQ(observed, (std::vector<int>{2})) << "the hidden copy was opened but is not reported";
}

// With audio paths removed, "m4a" must be found neither in the summary, which names the full path,
// nor in the transcript, whose audio line is dropped whole. The plain word "rec" stays in the
// transcript although it is also a folder in the path.
TEST_F(NoteSearchTest, WithoutAudioPathsSearchesTheRedactedTexts) {
  meeting("TRANSCRIPT_PENDING_100_1", 100, "rec review", "Recorded at /rec/a.m4a today",
          "## Transcript\n_Audio: a.m4a_\nhello rec\n", "/rec/a.m4a");
  const auto plain = run({"m4a"}, roomy());
  ASSERT_EQ(plain.hits.size(), 1u);
  EXPECT_EQ(plain.hits[0].section, Section::summary);
  EXPECT_TRUE(run({"m4a"}, roomy(), true).hits.empty());
  const auto redacted = run({"hello"}, roomy(), true);
  ASSERT_EQ(redacted.hits.size(), 1u);
  EXPECT_EQ(redacted.hits[0].snippet, "## Transcript hello rec");
  // The title is never redacted.
  EXPECT_EQ(run({"rec", "review"}, roomy(), true).hits.size(), 1u);
}

// This overload trims and splits the query itself and loads the hidden list and the index from the
// folder. Each of the three steps can fail with an error type of its own.
TEST_F(NoteSearchTest, FromTheStateFolder) {
  platform::ManualClock clock{std::chrono::system_clock::time_point{}};
  meeting("TRANSCRIPT_PENDING_100_1", 100, "Planning", "Budget", "talk");
  const auto result = NoteSearch::search(fs_, clock, "  budget\n", state_.path(), roomy(), false);
  ASSERT_TRUE(result);
  EXPECT_EQ(hitIds(*result), (std::vector<std::string>{"TRANSCRIPT_PENDING_100_1"}));
  EXPECT_EQ(result->hits[0].section, Section::summary);

  // A directory in place of the ledger makes reading it fail without depending on file
  // permissions.
  ASSERT_EQ(::unlink((state_.path() + "/usage.jsonl").c_str()), 0);
  ASSERT_EQ(::mkdir((state_.path() + "/usage.jsonl").c_str(), 0700), 0);
  // The ledger is already broken here and the blank query is still what gets reported, so the
  // query is checked before the ledger. std::get throws if the error is of another type.
  const auto empty = NoteSearch::search(fs_, clock, " ", state_.path(), roomy(), false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(std::get<NoteSearch::QueryError>(empty.error()).kind, Kind::empty);
  const auto ledger = NoteSearch::search(fs_, clock, "x", state_.path(), roomy(), false);
  ASSERT_FALSE(ledger);
  EXPECT_EQ(std::get<RecordingLedgerReader::ReadError>(ledger.error()).reason,
            "not a regular file");
  // Now the ledger and the hidden list are both unreadable and the error names the hidden list, so
  // that one is read first.
  ASSERT_EQ(::mkdir((state_.path() + "/hidden-notes.jsonl").c_str(), 0700), 0);
  const auto hidden = NoteSearch::search(fs_, clock, "x", state_.path(), roomy(), false);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(std::get<HiddenNotes::ReadError>(hidden.error()).detail, "not a regular file");
}

}  // namespace
}  // namespace klovi::library
