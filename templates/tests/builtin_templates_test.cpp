/*
 * Pins the built-in templates and the staged transcript to exact content, so a change to either
 * shows up as a failed expectation. The template tests cover order, lookup by id, section counts
 * and wording, and check that concurrent calls get one shared object. The transcript test splits
 * the text into lines and walks it turn by turn.
 */
#include "klovi/templates/builtin_templates.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "klovi/templates/template_fixture.h"

namespace klovi::templates {
namespace {

// getline drops the line feed and yields nothing after a final one, so "a\n\n" gives "a" and "".
// The line count expected of the transcript relies on this.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in{std::string(text)};
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(BuiltinTemplatesTest, SixTemplatesInShippedOrder) {
  const std::vector<NoteTemplate>& all = BuiltinTemplates::all();
  std::vector<std::string> ids;
  for (const NoteTemplate& t : all) ids.push_back(t.id);
  // Comparing whole vectors fixes the order and the number of templates as well as the ids.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"builtin.standard", "builtin.meeting-minutes",
                                      "builtin.one-on-one", "builtin.sales-discovery",
                                      "builtin.interview-research", "builtin.journal-dictation"}));
  std::vector<std::string> names;
  for (const NoteTemplate& t : all) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Standard", "Meeting minutes", "One-on-one",
                                             "Sales discovery", "Interview / user research",
                                             "Journal / dictation"}));
  for (const NoteTemplate& t : all) {
    EXPECT_TRUE(t.id.starts_with("builtin.")) << t.id;
    EXPECT_EQ(t.basedOn, std::nullopt);
    EXPECT_EQ(t.updatedAt, std::nullopt);
    EXPECT_TRUE(t.style.terminology.empty());
    EXPECT_TRUE(t.style.bannedPhrases.empty());
    EXPECT_EQ(t.style.verbosity, TemplateVerbosity::standard);
    EXPECT_TRUE(t.capViolations().empty()) << t.id;
    for (const TemplateSection& s : t.sections) EXPECT_EQ(s.unknownFill(), std::nullopt);
    // The standard template has no sections, so the checks on a first section cannot apply to it.
    if (t.isStandard()) continue;
    // An ASSERT, because indexing an empty vector below would be undefined behaviour.
    ASSERT_FALSE(t.sections.empty());
    EXPECT_EQ(t.sections[0].heading, "TL;DR") << t.id;
    EXPECT_TRUE(t.sections[0].required) << t.id;
  }
}

TEST(BuiltinTemplatesTest, LookupIsExact) {
  const NoteTemplate* standard = BuiltinTemplates::templateById("builtin.standard");
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(standard->name, "Standard");
  EXPECT_TRUE(standard->sections.empty());
  EXPECT_EQ(standard->style.tone, std::nullopt);
  EXPECT_TRUE(standard->isStandard());
  // Near misses in case, surrounding white space and length. They show that lookup neither trims,
  // folds case nor accepts a bare prefix.
  for (const char* miss :
       {"Builtin.Standard", " builtin.standard", "builtin.", "builtin.standard\n", ""}) {
    EXPECT_EQ(BuiltinTemplates::templateById(miss), nullptr) << miss;
  }
  NoteTemplate copy = *standard;
  // Only the id changes, so the content of the standard template is not enough to make a template
  // the standard one.
  copy.id = "my-standard";
  EXPECT_FALSE(copy.isStandard());
}

TEST(BuiltinTemplatesTest, SectionCountsTonesAndHintsAreTheShippedOnes) {
  EXPECT_EQ(BuiltinTemplates::meetingMinutes().sections.size(), 6u);
  EXPECT_EQ(BuiltinTemplates::oneOnOne().sections.size(), 6u);
  EXPECT_EQ(BuiltinTemplates::salesDiscovery().sections.size(), 7u);
  EXPECT_EQ(BuiltinTemplates::interviewResearch().sections.size(), 6u);
  EXPECT_EQ(BuiltinTemplates::journalDictation().sections.size(), 5u);
  EXPECT_EQ(BuiltinTemplates::oneOnOne().style.tone,
            "warm and plain \u2014 this is a personal conversation, not a status report");
  EXPECT_EQ(BuiltinTemplates::salesDiscovery().sections[2].hint,
            "what they use today, including \"nothing\" or a spreadsheet");
  EXPECT_EQ(BuiltinTemplates::journalDictation().sections[1].hint,
            "checkbox bullets, `- [ ] me \u2014 task`, including any date mentioned");
  EXPECT_EQ(BuiltinTemplates::meetingMinutes().sections[3].fills(), TemplateFill::actionItems);
}

TEST(BuiltinTemplatesTest, ConcurrentFirstUseSeesOneValue) {
  // Sized up front so that each thread writes its own element without a lock and no reallocation
  // can move the elements. The joins finish before the pointers are read.
  std::vector<const NoteTemplate*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &BuiltinTemplates::journalDictation(); });
  }
  for (std::thread& t : threads) t.join();
  // Addresses are compared, not contents, so equal copies made by different threads would fail.
  for (const NoteTemplate* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(TemplateFixtureTest, StagedTranscriptHasTheEngineTranscriptShape) {
  const std::string_view text = TemplateFixture::stagedTranscript();
  const std::vector<std::string> all = lines(text);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], "## \U0001F399\uFE0F Transcript");
  EXPECT_EQ(all[1], "_Audio: [[.recordings/preview-sample.m4a]]_");
  EXPECT_EQ(all[2], "");
  // Three opening lines and twenty turns of three lines each (speaker, text, blank) make 63.
  EXPECT_EQ(all.size(), 3u + 20u * 3u);
  const char* times[] = {"00:00", "00:11", "00:38", "00:45", "01:04", "01:08", "01:24",
                         "01:41", "01:52", "02:02", "02:12", "02:24", "02:32", "02:41",
                         "03:04", "03:18", "03:24", "03:33", "03:46", "03:58"};
  for (std::size_t turn = 0; turn < 20; ++turn) {
    const std::string speaker = turn % 2 == 0 ? "me" : "others";
    // Turn 2, for example, starts at 3 + 2 * 3 = 9, with its text at 10 and its blank line at 11.
    // Being even, it belongs to "me".
    const std::size_t at = 3 + turn * 3;
    EXPECT_EQ(all[at], "**" + speaker + "** _[" + times[turn] + "]_");
    EXPECT_FALSE(all[at + 1].empty());
    EXPECT_EQ(all[at + 2], "");
  }
  EXPECT_EQ(all[4],
            "Thanks for making the time. Before we get into the roadmap, how did the pilot go with "
            "the two "
            "teams you rolled it out to?");
  EXPECT_EQ(all[7], "Better than I expected, honestly. Support picked it up in about a day.");
  EXPECT_TRUE(text.ends_with("\n\n"));
  // About 3,750 bytes.
  EXPECT_GT(text.size(), 3600u);
  // size() counts UTF-8 bytes, not characters, so the emoji in the heading adds several.
  EXPECT_LT(text.size(), 3900u);
}

}  // namespace
}  // namespace klovi::templates
