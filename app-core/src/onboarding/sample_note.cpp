/*
 * Holds two fixed texts for onboarding: a finished meeting note in Markdown, and a short script
 * for the user to read aloud. Both functions return a view of a constant built into the program,
 * so nothing is read, allocated or able to fail. The two texts share a pattern, since the script's
 * task, decision and open question are the kinds of item the note lists under its headings.
 */
#include "klovi/app/onboarding/sample_note.h"

namespace klovi::app {

// The note runs from summary to footer to a collapsible transcript, and the parts must agree. The
// Wednesday release note among the action items, for example, comes from what "me" says at 00:39,
// so a change to one part usually needs a change to the other.
std::string_view SampleNote::markdown() {
  // 56 lines: the last one closes the transcript block, with no line feed
  // after it.
  static constexpr std::string_view text =
      "## Summary\n"
      "\n"
      "**TL;DR:** Quick product standup — the new export flow ships Thursday after the empty-state "
      "fix lands, and onboarding drop-off gets a dedicated spike next week.\n"
      "\n"
      "### Action Items\n"
      "- [ ] Priya — fix the export empty-state crash before Thursday's release\n"
      "- [ ] me — write the release note for the export flow (due Wednesday)\n"
      "- [ ] me — set up the onboarding drop-off dashboard for next week's spike\n"
      "\n"
      "### Decisions\n"
      "- Ship the export flow Thursday; the CSV variant moves to the following release\n"
      "- Onboarding drop-off gets a one-week spike instead of an ad-hoc fix\n"
      "\n"
      "### Open Questions\n"
      "- Do we gate the export behind the beta flag for enterprise accounts?\n"
      "\n"
      "### Topics Discussed\n"
      "- Export flow status — QA found one empty-state crash, otherwise green\n"
      "- Onboarding funnel — drop-off at step 2 is up 4% week over week\n"
      "\n"
      "### Notable Quotes\n"
      "- \"If the empty state crashes, the export isn't done — that IS the feature.\" — Priya\n"
      "\n"
      "---\n"
      "_Summarized by **local-mlx** (mlx-community/Llama-3.2-3B-Instruct-4bit)_\n"
      "\n"
      "---\n"
      "\n"
      "<details>\n"
      "<summary>📜 Full transcript</summary>\n"
      "\n"
      "## 🎙️ Transcript\n"
      "_Audio: [[.recordings/standup-2026-06-11.m4a]]_\n"
      "\n"
      "**me** _[00:00]_\n"
      "Morning — quick one today. Where are we on the export flow?\n"
      "\n"
      "**others** _[00:06]_\n"
      "Code-complete since yesterday. QA ran the full pass overnight — one real finding, the empty "
      "state crashes if you export before any notes exist.\n"
      "\n"
      "**me** _[00:21]_\n"
      "Okay. Can that land before Thursday, or do we slip the release?\n"
      "\n"
      "**others** _[00:27]_\n"
      "It lands. It's a guard clause and a test, half a day at most. If the empty state crashes, "
      "the export isn't done — that IS the feature.\n"
      "\n"
      "**me** _[00:39]_\n"
      "Agreed. Then we ship Thursday and the CSV variant moves to the next release. I'll write the "
      "release note by Wednesday.\n"
      "\n"
      "**others** _[00:50]_\n"
      "One more thing — onboarding drop-off at step two is up four percent week over week. I don't "
      "think we should patch it blind.\n"
      "\n"
      "**me** _[01:02]_\n"
      "No, let's do it properly. One-week spike starting Monday — I'll get the dashboard up so "
      "we're arguing from numbers. Anything else? Good standup, everyone.\n"
      "\n"
      "</details>";
  // The view points at static storage, so callers may keep it for the life of the program and must
  // not free it.
  return text;
}

// One paragraph without line feeds, so whatever shows it has to wrap it.
std::string_view SampleNote::readAloudScript() {
  // The pieces are joined by the compiler with nothing in between, so each one but the last ends
  // in a space. Without it two words would run together.
  static constexpr std::string_view text =
      "Today I tried Klovi for the first time, and I'm recording this note so I can see what it "
      "does with my own voice. Three things I want it to remember: first, send the project update "
      "to the team before Friday. Second, I decided to keep the weekly review on Monday mornings "
      "because that's when I actually do it. And third, an open question — should the next trip be "
      "in October or November? Okay, that's everything. Stopping the recording now.";
  return text;
}

}  // namespace klovi::app
