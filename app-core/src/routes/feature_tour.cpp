/*
 * Builds the feature tour: a fixed catalog of cards, each with a rule that says whether it applies
 * right now. The catalog is made once in the constructor, and orderedSteps() runs the rules on
 * each call and returns the cards that pass, in catalog order. Rules about the meeting destination
 * share a memo, so one pass sees a single answer even if the setting changes halfway. Rules about
 * helper scripts look at the disk each time.
 */
#include "klovi/app/routes/feature_tour.h"

#include <utility>

namespace klovi::app {

// Shared by every destination rule: one read of the meeting destination per
// pass of orderedSteps(). `lock_` guards only the cached flags, and the read
// runs with it released, so a slow read never blocks a rule that only wants
// the flags of the pass in progress.
class FeatureTour::DestinationMemo {
 public:
  explicit DestinationMemo(DestinationRead read) : read_(std::move(read)) {}

  // Returns the destination flags for the current pass, reading them on first use. Later rules in
  // the same pass get the cached copy.
  MeetingDestinationKind snapshot() {
    {
      std::lock_guard lock(lock_);
      if (cached_) return *cached_;
    }
    // Runs between the two locked sections. Two callers may therefore both read, and the check
    // below settles which result counts.
    const MeetingDestinationKind fresh = read_();
    std::lock_guard lock(lock_);
    // The first result stored wins, and a slower reader returns that one and not its own, so both
    // callers agree.
    if (!cached_) cached_ = fresh;
    return *cached_;
  }

  // Held for one whole pass; the cached flags are cleared as it begins.
  std::unique_lock<std::mutex> beginPass() {
    // evaluationLock_ is taken before lock_, and only the former is handed to the caller; lock_ is
    // released on return. snapshot() takes lock_ alone, so rules can call it while the pass is
    // held.
    std::unique_lock pass(evaluationLock_);
    std::lock_guard lock(lock_);
    cached_.reset();
    return pass;
  }

 private:
  DestinationRead read_;
  std::mutex lock_;
  // Keeps passes apart: without it, a second orderedSteps() could clear the cached flags while the
  // first is still running its rules.
  std::mutex evaluationLock_;
  // Stays filled after a pass ends. A rule called outside a pass may therefore get the flags of
  // the last one.
  std::optional<MeetingDestinationKind> cached_;
};

FeatureTour::FeatureTour(const Setup& setup, DestinationRead destination)
    : memo_(std::make_shared<DestinationMemo>(std::move(destination))) {
  // Built in the body, once memo_ exists, since the rules capture it. They share ownership, so
  // steps copied out of the tour keep working after it is gone.
  steps_ = catalog(setup, memo_);
}

// For a ready-made list of steps. There is no memo here, so orderedSteps() takes no lock and
// simply runs the rules given.
FeatureTour::FeatureTour(std::vector<FeatureTourStep> steps) : steps_(std::move(steps)) {}

std::vector<FeatureTourStep> FeatureTour::orderedSteps() const {
  std::unique_lock<std::mutex> pass;
  // The lock lives until this method returns, which covers every rule below. std::mutex is not
  // recursive, so a rule must not call orderedSteps() on the same tour.
  if (memo_) pass = memo_->beginPass();
  std::vector<FeatureTourStep> applicable;
  for (const auto& step : steps_) {
    if (step.available()) applicable.push_back(step);
  }
  return applicable;
}

// Returns a check, not an answer: the path is fixed now, the file is looked up at each call.
// "klovi-join" becomes "<resourceRoot>/bin/klovi-join". It captures the file system handle and the
// path, not the Setup reference, which may be gone by then. It tells that the file exists, not
// that it can be run.
std::function<bool()> FeatureTour::cliPresent(const Setup& setup, std::string name) {
  return [fs = setup.fs, path = setup.resourceRoot + "/bin/" + std::move(name)] {
    return fs->stat(path).has_value();
  };
}

// Shared by both troubleshooting cards, so their wording cannot drift apart.
FeatureTourBlock FeatureTour::outboxBlock() {
  return {"outbox", "Awaiting delivery",
          "If a note can't be delivered right away, Klovi saves it and queues it under Awaiting "
          "delivery in Recordings, where you can retry it or mark it delivered by hand.",
          std::nullopt};
}

// The order of the push_back calls is the order of the tour. Where a card's text depends on the
// destination, there are two cards with the same title but different ids and opposite rules, so
// one pass shows exactly one of them. Both rules of such a pair must go through the memo for that
// to hold.
std::vector<FeatureTourStep> FeatureTour::catalog(const Setup& setup,
                                                  std::shared_ptr<DestinationMemo> memo) {
  const auto obsidian = [memo] { return memo->snapshot().obsidian; };
  const auto notObsidian = [memo] { return !memo->snapshot().obsidian; };
  // Obsidian takes precedence: if its flag is set along with another, the cards for the other
  // destination stay hidden.
  const auto appleNotesOnly = [memo] {
    const auto kind = memo->snapshot();
    return kind.appleNotes && !kind.obsidian;
  };
  const auto markdownOnly = [memo] {
    const auto kind = memo->snapshot();
    return kind.markdownFolder && !kind.obsidian;
  };
  // Copied into the rule when the tour is built, so unlike the destination this does not follow a
  // later change of the setting.
  const bool quickNotes = setup.voiceCaptureEnabled;
  const auto quickNotesRule = [quickNotes] { return quickNotes; };
  const auto always = [] { return true; };

  // Takes the rule ahead of the body and puts the parts back in the field order of
  // FeatureTourStep. The two arguments most cards lack come last and have defaults.
  const auto card = [](std::string id, std::string title, std::optional<std::string> icon,
                       std::function<bool()> rule, std::string body,
                       std::optional<std::string> tryIt = std::nullopt,
                       std::vector<FeatureTourBlock> blocks = {}) {
    return FeatureTourStep{std::move(id),   std::move(title),  std::move(body), std::move(tryIt),
                           std::move(icon), std::move(blocks), std::move(rule)};
  };

  std::vector<FeatureTourStep> steps;
  // The Obsidian half of the first pair. It starts from the ribbon icon inside a note, while its
  // twin below starts from the rail and needs nothing open.
  steps.push_back(card(
      "recording-basics", "Recording basics", "mic", obsidian,
      "Click the mic icon in Obsidian's left ribbon to start recording. Click it again to stop. "
      "Klovi drops a marker into your note when you start, and the transcript lands there when "
      "it's done. To use a keyboard shortcut, bind one under Settings \u2192 Hotkeys (search "
      "\u201cKlovi\u201d). There is no default, so it won't clash with what you already use.",
      "Open a note, click the mic icon, say a sentence, then click it again."));
  steps.push_back(card(
      "recording-basics-app", "Recording basics", "mic", notObsidian,
      "Click the record button at the bottom of the rail. The circle becomes a stop square and "
      "the elapsed time counts up under it. Nothing has to be open, and you can keep working "
      "while it records. Klovi delivers the note to your configured destination when the "
      "recording finishes. Each stage shows on the recording's own row in Recordings, where you "
      "can open the note once it's ready.",
      "Click the record button at the bottom of the rail, say a sentence, then click it again "
      "to stop."));
  // Only for Obsidian, where the basics card speaks of the ribbon icon alone. With other
  // destinations the card above already explains the rail button.
  steps.push_back(
      card("recording-bar-obsidian", "Record from the app too", std::nullopt, obsidian,
           "The record button at the bottom of the rail works too, with no note open. A recording "
           "started there lands in your vault's inbox folder.",
           "Click the record button in the rail with no note open, say a sentence, then click it "
           "again. Check your vault's inbox folder for the note."));
  steps.push_back(card(
      "destinations", "Where notes land", std::nullopt, always,
      "Klovi delivers to one destination at a time: an Obsidian vault, a Markdown folder, or "
      "Apple Notes. Pick one during setup and switch any time from General. A switch applies at "
      "once, and queued notes keep going to the old destination."));
  // This card and the Markdown one below need their own flag set and Obsidian's clear. With no
  // flag set, neither appears and the general destinations card stands alone.
  steps.push_back(card(
      "apple-notes-destination", "Your Apple Notes destination", std::nullopt, appleNotesOnly,
      "Meetings land as a new note in the Notes folder you chose, titled by date and time. Klovi "
      "opens Notes in the background and writes it in. Delivery runs inside this app, so a "
      "recording that finishes while Klovi is closed waits. Open Klovi and it delivers, with no "
      "duplicates. One Automation permission covers it, granted once from General."));
  steps.push_back(card(
      "markdown-folder-destination", "Your Markdown folder destination", std::nullopt, markdownOnly,
      "Meetings land in the folder you chose, as a new note named by your pattern or appended "
      "to one note. Choose which in General."));
  steps.push_back(card(
      "both-sides-no-bot", "Both sides, no bot", std::nullopt, always,
      "Klovi captures your microphone and the call's audio together and labels them \u201cme\u201d "
      "and \u201cothers,\u201d so you get both halves of the conversation. Nothing joins your "
      "meeting. There's no bot in the participant list, and your audio is transcribed on this "
      "computer."));
  // The 5 minutes and 60 seconds are plain words here, not read from a setting, so a change to the
  // defaults has to be made in this text too.
  steps.push_back(card(
      "auto-stop-silence", "Auto-stop on silence", std::nullopt, always,
      "Klovi ends the recording on its own after 5 minutes of silence on both sides, so a call "
      "that ended early doesn't leave a recording running. A notification warns you 60 seconds "
      "before. Change the duration or turn it off in Settings \u2192 Recordings."));
  steps.push_back(card(
      "keep-working", "Record, then carry on", std::nullopt, obsidian,
      "Once recording starts, you can switch to another note, rename this one, or quit "
      "Obsidian. The recorder keeps running, and the transcript follows the marker rather than "
      "the file, so it still lands in this note.",
      "Start a recording, then rename the note. The transcript still lands in the right "
      "place."));
  // The number of built-in templates is written into the text as well and does not follow the real
  // list.
  steps.push_back(card(
      "note-templates", "Note templates", "doc.text", always,
      "Choose the shape of your summaries. Klovi has six built-in templates, including meeting "
      "minutes, one-on-ones and sales discovery, and you can duplicate one and rewrite its "
      "sections. A preview runs a summary against a sample transcript before you commit. Each "
      "destination can carry its own template, and the transcript beneath the summary is never "
      "touched.",
      "Open Settings \u2192 Summaries \u2192 Note templates and preview \u201cMeeting "
      "minutes.\u201d"));
  steps.push_back(card(
      "structured-notes", "Structured notes", "checklist", always,
      "Turn your summary's Decisions and Action Items into extracted items, each with a "
      "verbatim quote from the transcript beside it so you can check it against what was said. "
      "An item without a quote Klovi can verify in your transcript is dropped, and a due date "
      "survives only when the quoted evidence carries it. If extraction can't run or finds "
      "nothing, the model's ordinary prose stays. It ships turned off, because extraction adds "
      "a model pass and needs the larger on-device model or another provider you've set up. "
      "Recordings marks each run with what happened.",
      "Turn on Decisions & action items under Settings \u2192 Summaries, then record a meeting "
      "where you decide something."));
  steps.push_back(card("template-quickstart", "Record into a template", std::nullopt, always,
                       "Start from the menu bar submenu or a template hotkey to record into it.",
                       "Pick a template under Start recording."));
  // The std::nullopt after the body fills the "try it" slot so that the blocks can follow. In each
  // block the last string is the Obsidian command to run.
  steps.push_back(card(
      "troubleshooting", "Troubleshooting & recovery", std::nullopt, obsidian,
      "If something goes wrong, Klovi says so:", std::nullopt,
      {{"retry", "Retry a failed summary",
        "If a summary can't be generated, the transcript still lands and the failure is called "
        "out. Fix the cause, then re-run the summary.",
        "Klovi: Retry failed summaries"},
       {"orphans", "Recover orphaned recordings",
        "If a transcription was interrupted and left a recording marker in your note, run this "
        "command to recover that recording's transcript.",
        "Klovi: Recover orphaned recordings"},
       outboxBlock()}));
  // The twin for other destinations. It has no block for orphaned recordings, whose remedy is an
  // Obsidian command, and its retry block describes the menu in Recordings and leaves the command
  // empty.
  steps.push_back(card(
      "troubleshooting-app", "Troubleshooting & recovery", std::nullopt, notObsidian,
      "If something goes wrong, Klovi says so:", std::nullopt,
      {{"retry", "Retry a failed summary",
        "If a summary can't be generated, the transcript still lands and the failure is called "
        "out. Fix the cause under Settings \u2192 Providers, then find the recording in "
        "Recordings and choose Retry summary from its \u2026 menu. The retried summary is "
        "delivered to the same destination.",
        std::nullopt},
       outboxBlock()}));
  steps.push_back(
      card("usage-summary", "Copy My Usage Summary", std::nullopt, always,
           "The Help menu command copies your meeting, quick note, import and retry counts.",
           "Choose Help \u2192 Copy My Usage Summary."));
  // The hotkey is quoted as a literal default. This card and the next share the Quick Notes rule,
  // so they appear or vanish together.
  steps.push_back(card(
      "quick-note", "Quick Note", "waveform", quickNotesRule,
      "Press the Quick Note hotkey anywhere on this computer (Ctrl+Shift+Space unless you've "
      "changed it), speak, and the transcribed text is filed. Nothing needs focus. It keeps "
      "working after you close the Klovi window, until you choose Quit Klovi in the menu bar. "
      "Choose where captures land in Settings \u2192 Quick Notes: the in-app inbox (the "
      "default), a note you pin, or a daily or weekly note in your destination. With Apple "
      "Notes, captures append straight into Notes. Captures kept in Klovi get a \u201cSend\u201d "
      "button.",
      "Switch to any other app, press the hotkey, and say one sentence. Press again to stop, or "
      "let go if you use hold-to-talk. If nothing happens, check Settings \u2192 Quick Notes to "
      "see whether the hotkey is live."));
  steps.push_back(
      card("quick-note-speech-engine", "Speech engine", std::nullopt, quickNotesRule,
           "Quick Notes lets you trade accuracy for speed. Every engine runs on this computer.",
           "Compare engines on the Quick Notes tab."));
  // Built separately because its blocks, and not just its rule, depend on which scripts are
  // installed. The Obsidian rule is copied in and keeps using the same memo.
  steps.push_back(importReshapeStep(setup, obsidian));
  return steps;
}

// Makes the card for importing, splitting and joining. It applies when the destination is Obsidian
// and at least one of the scripts exists; each block names an Obsidian command.
FeatureTourStep FeatureTour::importReshapeStep(const Setup& setup, std::function<bool()> obsidian) {
  // Ties a script's file name to the block that describes it, so the two stay together when an
  // entry is added.
  struct Script {
    const char* name;
    FeatureTourBlock block;
  };
  const Script scripts[] = {
      {"klovi-import",
       {"import", "Import a transcript",
        "Import an existing transcript, such as a .vtt or .srt caption file, an Otter export or "
        "a meeting tool's download. Klovi formats and summarizes it like a recording you made "
        "here.",
        "Klovi: Import external transcript\u2026"}},
      {"klovi-resplit",
       {"split", "Split a recording", "Split one long recording into separate notes.",
        "Klovi: Split a recording\u2026"}},
      {"klovi-join",
       {"join", "Join recordings",
        "Join recordings that broke across a dropped call into one transcript.",
        "Klovi: Join recordings\u2026"}},
  };
  // The blocks are fixed now; the rule looks at the scripts again each pass.
  std::vector<FeatureTourBlock> blocks;
  std::vector<std::function<bool()>> present;
  for (const auto& script : scripts) {
    present.push_back(cliPresent(setup, script.name));
    // Runs the check just added, once, to decide on the block. With only klovi-join on disk, the
    // card gets the join block alone, yet all three checks go into the rule.
    if (present.back()()) blocks.push_back(script.block);
  }
  auto rule = [obsidian = std::move(obsidian), present = std::move(present)] {
    // The destination is asked first, so with any other destination the scripts are not looked up
    // at all.
    if (!obsidian()) return false;
    for (const auto& exists : present) {
      // One script is enough, and the search stops at the first one found.
      if (exists()) return true;
    }
    return false;
  };
  // Filled in field order without the card helper: the two empty values are the "try it" text and
  // the icon, and the rule comes last.
  return {"import-reshape",
          "Import & reshape transcripts",
          "Beyond live recording, Klovi works with transcripts you already have:",
          std::nullopt,
          std::nullopt,
          std::move(blocks),
          std::move(rule)};
}

}  // namespace klovi::app
