// HistoryActions: re-summarizing a note delivered to Apple Notes or Notion
// in place, and the usage-ledger amendment that records it.
#include <future>

#include "env/script_run.h"
#include "history/history_child_run.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/imports/usage_ledger_append.h"
#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

// Capture limits for child output: 2 MiB for the summary hand-back, 64 KiB each for the
// breadcrumbs and the ledger line.
constexpr std::size_t kHandbackCap = 2097152;
constexpr std::size_t kBreadcrumbCap = 65536;
constexpr std::size_t kAmendmentCap = 65536;

// A marker starting with a dash could be read as an option on the engine's command line. The
// amendment check uses the same test, so what is passed and what is expected back agree.
bool usableMarker(const std::optional<std::string>& marker) {
  return marker && !marker->empty() && marker->front() != '-';
}

// Runs `work` on a thread of its own and waits for its answer, so the
// updaters' Notes and Notion work never runs on the caller's thread.
template <typename Work>
auto detached(Work work) {
  // get() blocks until the work is done, which is why callers may capture locals by reference. An
  // exception thrown by the work comes out here.
  return std::async(std::launch::async, std::move(work)).get();
}

}  // namespace

// Supplies the Notes updater's two steps to resummarizeInPlace. The updater handle and the target
// are copied into both callbacks, so neither refers to this frame.
HistoryActions::ResummarizeOutcome HistoryActions::resummarizeAppleNotes(
    const ResummarizeTarget::Source& source, const AppleNotesResummarizeTarget& target,
    const std::optional<std::string>& marker, const std::string& instructions,
    const std::optional<std::string>& templateId) const {
  auto updater = notesUpdate_;
  return resummarizeInPlace(
      source, marker, instructions, templateId, "Apple Notes note",
      [updater, target](const std::optional<std::string>& audio) -> std::optional<std::string> {
        // Only success or the refusal's reason is kept from the preparation; the update is given
        // the target again, not the prepared value.
        auto prepared = updater->prepare(target, audio);
        if (!prepared) return prepared.error().reason;
        return std::nullopt;
      },
      [updater, target](const std::optional<std::string>& audio, const std::string& summary) {
        return updater->update(target, audio, summary);
      });
}

// The Notion counterpart. Its preflight already answers with an optional refusal, so it is passed
// on unchanged.
HistoryActions::ResummarizeOutcome HistoryActions::resummarizeNotion(
    const ResummarizeTarget::Source& source, const NotionResummarizeTarget& target,
    const std::optional<std::string>& marker, const std::string& instructions,
    const std::optional<std::string>& templateId) const {
  auto updater = notionUpdate_;
  return resummarizeInPlace(
      source, marker, instructions, templateId, "Notion page",
      [updater, target](const std::optional<std::string>& audio) {
        return updater->preflight(target, audio);
      },
      [updater, target](const std::optional<std::string>& audio, const std::string& summary) {
        return updater->update(target, audio, summary);
      });
}

// Runs in a fixed order: check the source, ask the updater whether the note can be changed, run
// the script, update the note, then record it in the ledger. Nothing before the update touches the
// note, so earlier failures leave it as it was. After the update, ledger trouble no longer changes
// the result.
HistoryActions::ResummarizeOutcome HistoryActions::resummarizeInPlace(
    const ResummarizeTarget::Source& source, const std::optional<std::string>& marker,
    const std::string& instructions, const std::optional<std::string>& templateId,
    const std::string& noun,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& preflight,
    const std::function<InPlaceResummarizeOutcome(const std::optional<std::string>&,
                                                  const std::string&)>& update) const {
  auto arguments = sourceArguments(source);
  if (!arguments) return ResummarizeOutcome::failed;

  std::optional<std::string> audioPath;
  std::string subject;
  std::optional<std::string> ledgerMarker;
  // A recording is identified by its audio path, an artifact by its marker or, without one, by its
  // id. Artifact "a1" with no marker gives the subject "artifact=a1 marker=a1" and the ledger
  // marker "a1", and audioPath stays empty.
  if (const auto* recording = std::get_if<ResummarizeTarget::Recording>(&source)) {
    audioPath = recording->audio;
    subject = "audio=" + recording->audio;
    if (marker) subject += " marker=" + *marker;
    ledgerMarker = marker;
  } else {
    const std::string& id = std::get<ResummarizeTarget::ImportArtifact>(source).id;
    const bool hasMarker = marker && !marker->empty();
    subject = "artifact=" + id + " marker=" + (hasMarker ? *marker : id);
    ledgerMarker = hasMarker ? *marker : id;
  }

  // Asked before the script runs, so no summary is produced for a note that cannot take it.
  if (auto refusal = detached([&] { return preflight(audioPath); })) {
    appendTranscribeLog("klovi-resummarize: the " + noun + " can't be updated (" + *refusal +
                        "); nothing was run " + subject);
    return ResummarizeOutcome::failed;
  }

  // Stands where the note-file form passes --target: the summary comes back on standard output and
  // the updater writes it.
  arguments->push_back("--summary-out");
  CapturedStreams streams;
  // Output keeps its head, since an overflow is refused anyway. Errors keep their tail, because
  // the breadcrumb readers use the last matching line.
  streams.outputCap = kHandbackCap;
  streams.outputKeepTail = false;
  streams.errorCap = kBreadcrumbCap;
  streams.errorKeepTail = true;
  auto status = runResummarizeScript(*arguments, instructions, templateId, &streams);
  // Every non-zero status is a failure here, including 2, which the note-file form reports as
  // needsManual.
  if (!status || *status != 0) return ResummarizeOutcome::failed;
  // A cut or badly encoded summary must not reach the note.
  if (streams.outputOverflowed || !platform::unicode::isValidUtf8(streams.output)) {
    return ResummarizeOutcome::failed;
  }
  auto handback = summaryHandback(streams.output);
  if (!handback) return ResummarizeOutcome::failed;
  // Unlike the output, this text is repaired and not refused: keeping only the tail can split a
  // character at its start, and the breadcrumbs are optional.
  const std::string breadcrumbs = platform::unicode::repairedUtf8(streams.error);
  const auto fallbackFrom = summaryFallbackFrom(breadcrumbs);
  const auto model = summaryModel(breadcrumbs);

  const InPlaceResummarizeOutcome outcome =
      detached([&] { return update(audioPath, handback->summary); });
  using Kind = InPlaceResummarizeOutcome::Kind;
  // The first two kinds return, so no ledger line is written for them. The other three mean the
  // note has the new summary, and go on to the amendment even when something was left to log.
  switch (outcome.kind) {
    case Kind::failed:
      appendTranscribeLog("klovi-resummarize: the " + noun + " was not updated (" + outcome.reason +
                          "); it keeps its summary " + subject);
      return ResummarizeOutcome::failed;
    case Kind::needsManual:
      appendTranscribeLog("klovi-resummarize: the summary block was not found in the " + noun +
                          " (" + outcome.reason + "); nothing was changed " + subject);
      return ResummarizeOutcome::needsManual;
    case Kind::patchedUnrecorded:
      appendTranscribeLog("klovi-resummarize: the " + noun +
                          " was updated, but its delivery record could not be saved (" +
                          outcome.reason + ") " + subject);
      break;
    case Kind::patchedWithLeftover:
      appendTranscribeLog("klovi-resummarize: the " + noun +
                          " was updated, but some of its old summary is still there (" +
                          outcome.reason + ") " + subject);
      break;
    case Kind::patched:
      break;
  }

  std::optional<std::string> envelopeFile;
  // The envelope reaches the engine as a file path. If it cannot be saved, the amendment is
  // skipped instead of being written without it, and the result is still patched because the note
  // has changed.
  if (handback->envelope) {
    envelopeFile = writePrivateEnvelope(*handback->envelope);
    if (!envelopeFile) {
      appendTranscribeLog("klovi-resummarize: the " + noun +
                          " was updated, but its extraction outcome could not be saved, so no "
                          "ledger amendment was written " +
                          subject);
      return ResummarizeOutcome::patched;
    }
  }
  appendResummarizeAmendment(audioPath, ledgerMarker, envelopeFile, fallbackFrom, model);
  // The engine run has ended by now, so its input file can go.
  if (envelopeFile) (void)sys_.fs.unlink(*envelopeFile);
  return ResummarizeOutcome::patched;
}

// Returns the path of a new file that the caller must delete, or empty if it could not be created
// or written.
std::optional<std::string> HistoryActions::writePrivateEnvelope(const std::string& envelope) const {
  // An absent or empty TMPDIR falls back to /tmp. Trailing slashes are dropped, so "/var/tmp//"
  // becomes "/var/tmp", while "/" alone is kept.
  std::string folder = sys_.env.get("TMPDIR").value_or("");
  if (folder.empty()) folder = "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  auto temp = sys_.fs.createTempFile(folder, "klovi-resummarize-structured.");
  if (!temp) return std::nullopt;
  if (!temp->file->write(envelope + "\n")) {
    // The handle is released before the half-written file is removed.
    temp->file.reset();
    (void)sys_.fs.unlink(temp->path);
    return std::nullopt;
  }
  temp->file.reset();
  return temp->path;
}

// Lets the engine compose the ledger line, checks it against what was asked for, and appends it.
// It reports nothing back: each early return leaves the ledger without this amendment.
void HistoryActions::appendResummarizeAmendment(
    const std::optional<std::string>& audioPath, const std::optional<std::string>& marker,
    const std::optional<std::string>& structuredEnvelope,
    std::optional<library::HistoryFallbackProvider> fallbackFrom,
    const std::optional<library::HistorySummaryModel>& summaryModel) const {
  const std::string engine = env_.engineBin();
  if (!internal::ScriptRun::isExecutable(sys_.fs, engine)) return;
  // The leading values are positional, so a missing audio path needs the "-" placeholder to keep
  // the later ones in place.
  std::vector<std::string> arguments = {"usage-line",
                                        "-",
                                        audioPath ? *audioPath : "-",
                                        std::to_string(platform::unixSeconds(sys_.clock.now())),
                                        "ok",
                                        "ok",
                                        "--retry-event"};
  if (usableMarker(marker)) {
    arguments.push_back("--marker");
    arguments.push_back(*marker);
  }
  if (structuredEnvelope) {
    arguments.push_back("--structured");
    arguments.push_back(*structuredEnvelope);
  }
  if (fallbackFrom) {
    arguments.push_back("--fallback-from");
    arguments.push_back(std::string(library::rawValue(*fallbackFrom)));
  }
  if (summaryModel) {
    arguments.push_back("--summary-provider");
    arguments.push_back(std::string(library::rawValue(summaryModel->provider)));
    arguments.push_back("--summary-model");
    arguments.push_back(summaryModel->model);
  }
  internal::HistoryChildRun::Request request;
  request.executable = engine;
  request.arguments = std::move(arguments);
  request.environment = childEnvironment();
  request.output = internal::HistoryChildRun::Capture{kAmendmentCap, false};
  // The empty stop token means this run cannot be cancelled.
  auto outcome = internal::HistoryChildRun::run(request, sys_.clock, {});
  if (!outcome || !outcome->exitedZero()) return;
  if (outcome->outputOverflowed || !platform::unicode::isValidUtf8(outcome->output)) return;
  auto line = resummarizeAmendmentLine(outcome->output, marker, audioPath);
  if (!line) return;
  UsageLedgerAppend::append(sys_.fs, *line, env_.stateDir);
}

// Accepts the output only if it is one JSON object line for a retry event with the expected marker
// and audio. The line is returned as the engine wrote it, without its line feed. With no marker
// and no audio, {"event":"retry"} is accepted.
std::optional<std::string> HistoryActions::resummarizeAmendmentLine(
    std::string_view standardOutput, const std::optional<std::string>& marker,
    const std::optional<std::string>& audioPath) {
  std::string_view line = standardOutput;
  // One final line feed is allowed. A second one stays in the line and makes it fail the next
  // test.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.empty() || line.find('\n') != std::string_view::npos || !line.starts_with("{")) {
    return std::nullopt;
  }
  auto parsed = json::parseValue(line);
  if (!parsed) return std::nullopt;
  const json::JSONValue::Object* object = parsed->objectValue();
  if (!object) return std::nullopt;
  // A null pointer means the key is absent, which the checks below treat differently from a value
  // that is not a string.
  auto member = [object](std::string_view key) -> const json::JSONValue* {
    auto found = object->find(key);
    return found == object->end() ? nullptr : &found->second;
  };
  const json::JSONValue* event = member("event");
  if (!event || !event->stringValue() || *event->stringValue() != "retry") return std::nullopt;

  const json::JSONValue* lineMarker = member("marker");
  // A marker that was passed must come back exactly. If none was passed, the line may leave it out
  // or hold an empty string, but not name another one.
  if (usableMarker(marker)) {
    if (!lineMarker || !lineMarker->stringValue() || *lineMarker->stringValue() != *marker) {
      return std::nullopt;
    }
  } else if (lineMarker && (!lineMarker->stringValue() || !lineMarker->stringValue()->empty())) {
    return std::nullopt;
  }

  const json::JSONValue* lineAudio = member("audio");
  // Follows the marker's rule, except that "-" is also accepted when there is no audio, since that
  // is the placeholder sent to the engine.
  if (audioPath && !audioPath->empty()) {
    if (!lineAudio || !lineAudio->stringValue() || *lineAudio->stringValue() != *audioPath) {
      return std::nullopt;
    }
  } else if (lineAudio) {
    const std::string* text = lineAudio->stringValue();
    if (!text || (!text->empty() && *text != "-")) return std::nullopt;
  }
  return std::string(line);
}

}  // namespace klovi::app
