/*
 * Decides whether a recording has gone through since the step was entered, and builds the links
 * that open its note. probe scans the run records in the state folder and keeps the target and
 * marker of the newest good one. The link methods work from those two fields, so probe has to run
 * first. File and Obsidian links check the note again on each call, while the Apple Notes and
 * Notion links look up the delivery record by marker.
 */
#include "klovi/app/onboarding/first_note_step.h"

#include <algorithm>

#include "klovi/app/notes/note_opener.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/json/parser.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/library/state_file.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/url.h"

namespace klovi::app {
namespace {

// Any field may be absent after decoding; probe skips a record that has no status or no start.
struct RunRecord {
  std::optional<std::string> marker;
  std::optional<std::string> target;
  std::optional<std::string> status;
  std::optional<double> startedAt;
};

// A member of the wrong type spoils the record; a missing or null one is
// simply absent.
bool readString(const json::Node& object, std::string_view key, std::optional<std::string>& out) {
  const auto member = object.find(key);
  if (!member || member->isNull()) return true;
  const auto text = member->stringValue();
  if (!text) return false;
  out = std::string(*text);
  return true;
}

// A node that isn't a number leaves `out` empty, and that emptiness is the failure result.
bool readNumber(const json::Node& object, std::string_view key, std::optional<double>& out) {
  const auto member = object.find(key);
  if (!member || member->isNull()) return true;
  out = member->numericValue();
  return out.has_value();
}

// The runs folder may hold thousands of records: one parser reads them all
// without building a document for each.
std::optional<RunRecord> decodeRun(json::Parser& parser, std::string_view bytes) {
  auto parsed = parser.parse(bytes);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  RunRecord run;
  // Read only for its type: a record whose finished_at is a string, say, is dropped although the
  // value goes unused.
  std::optional<double> finishedAt;
  if (!readString(*parsed, "marker", run.marker) || !readString(*parsed, "target", run.target) ||
      !readString(*parsed, "status", run.status) ||
      !readNumber(*parsed, "started_at", run.startedAt) ||
      !readNumber(*parsed, "finished_at", finishedAt)) {
    return std::nullopt;
  }
  return run;
}

}  // namespace

FirstNoteStep::FirstNoteStep(AppEnvironment env, std::chrono::system_clock::time_point entryTime,
                             platform::FileSystem& fs, platform::Environment& system,
                             library::RefusalLog& refusals)
    : env_(std::move(env)), entryTime_(entryTime), fs_(fs), system_(system), refusals_(refusals) {}

StepOutcome FirstNoteStep::probe() {
  const std::string runs = env_.stateDir + "/runs";
  auto entries = fs_.listDirectory(runs);
  // A runs folder that can't be listed, for instance because it doesn't exist yet, reads as
  // nothing recorded and not as a failure.
  if (!entries) return StepOutcome::needsWork();
  // Runs that started before the step was entered don't count, so an old recording can't complete
  // it. A start equal to the threshold does count.
  const auto threshold = static_cast<double>(platform::unixSeconds(entryTime_));
  std::optional<RunRecord> best;
  // A negative value stands for no failure seen.
  double latestFailure = -1;
  json::Parser parser;
  for (const platform::DirEntry& entry : *entries) {
    if (!entry.name.ends_with(".json")) continue;
    const auto bytes = library::StateFile::readSmall(fs_, runs + "/" + entry.name);
    if (!bytes) continue;
    auto run = decodeRun(parser, *bytes);
    if (!run || !run->startedAt || *run->startedAt < threshold || !run->status) continue;
    // A status other than "ok" or "failed" counts for neither side.
    if (*run->status == "ok") {
      // The latest start wins; of two equal starts, the later listed.
      if (!best || *best->startedAt <= *run->startedAt) best = std::move(run);
    } else if (*run->status == "failed") {
      latestFailure = std::max(latestFailure, *run->startedAt);
    }
  }
  // The newest result decides and a tie goes to success: an ok at 100 with failures at 90 and 100
  // satisfies the step, while a failure at 101 blocks it.
  if (best && latestFailure <= *best->startedAt) {
    // Set only on success and not cleared by a later blocked probe, so the link methods keep
    // working from the last good run.
    completedNote_ = best->target;
    completedMarker_ = best->marker;
    (void)revalidateCompletedNote();
    return StepOutcome::satisfied();
  }
  if (latestFailure >= 0) {
    return StepOutcome::blocked(
        "The recording finished but the pipeline reported a failure. Check " + env_.stateDir +
        "/transcribe.log for details, then record again. This step picks up the next recording "
        "on its own.");
  }
  return StepOutcome::needsWork();
}

// Returns the value of the first line that starts with "marker=", so "marker=abc" gives "abc". An
// empty value ends the search at once, even if another such line follows.
std::optional<std::string> FirstNoteStep::liveMarker() {
  const auto values = library::StateFile::readSmall(fs_, env_.stateDir + "/recording-state");
  if (!values) return std::nullopt;
  std::string_view text = *values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.starts_with("marker=")) {
      const std::string_view marker = line.substr(7);
      if (marker.empty()) return std::nullopt;
      return std::string(marker);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Reads the configured notes folder anew on each call, since the setting may have changed, and
// keeps the answer in completedNoteIsOpenable_.
bool FirstNoteStep::revalidateCompletedNote() {
  const std::string home = library::EnvFileReader::defaultHome(system_.variables(), system_);
  const auto vault =
      library::EnvFileReader::configuredNotesDir(fs_, env_.configEnvPath, home, refusals_);
  completedNoteIsOpenable_ = NoteOpener::isOpenableNote(fs_, completedNote_, vault);
  return completedNoteIsOpenable_;
}

// The note may have been moved or deleted since probe, hence the fresh check. The dereference
// relies on isOpenableNote refusing an absent path.
std::optional<std::string> FirstNoteStep::openableFileURL() {
  if (!revalidateCompletedNote()) return std::nullopt;
  return platform::fileURL(*completedNote_);
}

std::optional<std::string> FirstNoteStep::openableObsidianURL() {
  if (!revalidateCompletedNote()) return std::nullopt;
  return NoteOpener::obsidianURL(*completedNote_);
}

// There is a landing only if the marker has a delivery record, its status is delivered and it
// holds a note id.
std::optional<FirstNoteStep::Landing> FirstNoteStep::appleNotesLanding() {
  if (!completedMarker_) return std::nullopt;
  const auto joins = library::ReceiptsFoldReader(fs_, env_.stateDir).loadJoins();
  const auto join = joins.find(*completedMarker_);
  if (join == joins.end()) return std::nullopt;
  const library::DeliveryJoin& delivered = join->second;
  if (delivered.status != library::DeliveryJoinStatus::delivered || !delivered.noteId ||
      delivered.noteId->empty()) {
    return std::nullopt;
  }
  std::string store;
  if (delivered.storeUUID) {
    store = *delivered.storeUUID;
  } else if (delivered.noteId->starts_with("x-coredata://")) {
    const std::string rest = delivered.noteId->substr(13);
    store = rest.substr(0, rest.find('/'));
  }
  auto url = NoteOpener::appleNotesShowURL(*delivered.noteId, store);
  if (!url) return std::nullopt;
  return Landing{delivered.noteTitle, *url};
}

std::optional<FirstNoteStep::Landing> FirstNoteStep::notionLanding(bool notionEnabled) {
  if (!notionEnabled || !completedMarker_) return std::nullopt;
  const auto joins = library::ReceiptsFoldReader(fs_, env_.stateDir).loadJoins();
  const auto join = joins.find(*completedMarker_);
  // A marker without a delivery record is passed on as null, which leaves the choice of a link to
  // notionLandingURL.
  auto url = NoteOpener::notionLandingURL(join == joins.end() ? nullptr : &join->second, true);
  if (!url) return std::nullopt;
  // The title is an extra: if the artifact can't be loaded or its title is empty, the link is
  // returned without one.
  std::optional<std::string> title;
  delivery::ArtifactStore artifacts(env_.stateDir + "/delivery/artifacts", fs_);
  if (auto artifact = artifacts.load(*completedMarker_); artifact && !artifact->title.empty()) {
    title = artifact->title;
  }
  return Landing{title, *url};
}

}  // namespace klovi::app
