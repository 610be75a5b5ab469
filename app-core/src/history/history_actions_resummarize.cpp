// HistoryActions: the re-summarize script's runs, the note-file form, and
// the readers of the script's hand-back and the engine's breadcrumbs.
#include <QDateTime>

#include "history/history_child_run.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"
#include "klovi/templates/summarize_instructions.h"

namespace klovi::app {

namespace {

// Both prefixes end in a space, so the value starts directly after them.
constexpr std::string_view kFallbackPrefix = "klovi-summary-fallback: ";
constexpr std::string_view kModelPrefix = "klovi-summary-model: ";

// A value starting with a dash could be taken for an option by the script.
bool unusableArgument(std::string_view value) { return value.empty() || value.front() == '-'; }

bool usableMarker(const std::optional<std::string>& marker) {
  return marker && !unusableArgument(*marker);
}

// Pieces between line feeds, empty ones dropped. A CR LF pair counts as one
// character, so a line ending in it runs on into the next piece.
std::vector<std::string_view> breadcrumbLines(std::string_view text) {
  // The pieces are views into text, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The loop runs one step past the last character so that a final piece without a line feed is
  // kept. For "a\r\nb\nc" the feed at 2 is skipped because of the carriage return, the one at 4
  // closes "a\r\nb", and the end closes "c".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (!end && text[i] != '\n') continue;
    if (!end && i > 0 && text[i - 1] == '\r') continue;
    if (i > start) lines.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return lines;
}

// Tests Unicode scalars, not bytes. Empty text counts as white space only.
bool onlyWhiteSpace(std::string_view text) {
  for (char32_t c : platform::unicode::scalars(text)) {
    if (!platform::unicode::isWhiteSpace(c)) return false;
  }
  return true;
}

}  // namespace

// Builds the start of the script's command line. Empty means the source cannot be passed as an
// argument, and callers then fail without running anything.
std::optional<std::vector<std::string>> HistoryActions::sourceArguments(
    const ResummarizeTarget::Source& source) {
  if (const auto* recording = std::get_if<ResummarizeTarget::Recording>(&source)) {
    if (unusableArgument(recording->audio)) return std::nullopt;
    return std::vector<std::string>{recording->audio};
  }
  const auto& artifact = std::get<ResummarizeTarget::ImportArtifact>(source);
  if (artifact.id.starts_with("-") || !delivery::ArtifactStore::validate(artifact.id)) {
    return std::nullopt;
  }
  return std::vector<std::string>{"--artifact", artifact.id};
}

// Splits the output at its first line feed: the head is empty or a JSON object, the rest is the
// summary. "\nHello" gives no envelope and the summary "Hello"; output without a line feed is
// refused.
std::optional<HistoryActions::SummaryHandback> HistoryActions::summaryHandback(
    std::string_view standardOutput) {
  const auto newline = standardOutput.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  const std::string_view head = standardOutput.substr(0, newline);
  const std::string_view body = standardOutput.substr(newline + 1);
  // A blank summary would otherwise replace the one in the note.
  if (onlyWhiteSpace(body)) return std::nullopt;
  if (head.empty()) return SummaryHandback{std::nullopt, std::string(body)};
  // A first line that is neither empty nor an object makes the whole hand-back unusable; it is not
  // treated as summary text.
  if (!head.starts_with("{")) return std::nullopt;
  auto parsed = json::parseValue(head);
  if (!parsed || !parsed->objectValue()) return std::nullopt;
  return SummaryHandback{std::string(head), std::string(body)};
}

// The last recognized provider wins. A line with an unknown one is skipped and does not clear an
// earlier find.
std::optional<library::HistoryFallbackProvider> HistoryActions::summaryFallbackFrom(
    std::string_view standardError) {
  std::optional<library::HistoryFallbackProvider> found;
  for (std::string_view line : breadcrumbLines(standardError)) {
    if (!line.starts_with(kFallbackPrefix)) continue;
    if (auto provider = library::parseFallbackProvider(line.substr(kFallbackPrefix.size()))) {
      found = provider;
    }
  }
  return found;
}

std::optional<library::HistorySummaryModel> HistoryActions::summaryModel(
    std::string_view standardError) {
  std::optional<library::HistorySummaryModel> found;
  for (std::string_view line : breadcrumbLines(standardError)) {
    if (!line.starts_with(kModelPrefix)) continue;
    const std::string_view rest = line.substr(kModelPrefix.size());
    // Splits at the first space only, so "p m 1" gives the provider "p" and the model "m 1". A
    // line with no space, or with nothing before it, is skipped. As above, the last usable line
    // wins.
    const auto space = rest.find(' ');
    if (space == std::string_view::npos || space == 0) continue;
    if (auto model =
            library::HistorySummaryModel::make(rest.substr(0, space), rest.substr(space + 1))) {
      found = model;
    }
  }
  return found;
}

// Runs the script and folds its ending into one number. Empty means there was no outcome, -1 that
// the child did not exit, and a normal exit gives its status. Any other ending gives the status
// negated, so 9 becomes -9 and is not confused with an exit code.
std::optional<int> HistoryActions::runResummarizeScript(
    const std::vector<std::string>& arguments, const std::string& instructions,
    const std::optional<std::string>& templateId, CapturedStreams* streams) const {
  internal::HistoryChildRun::Request request;
  request.executable = env_.repoRoot + "/bin/klovi-resummarize";
  request.arguments = arguments;
  request.environment = childEnvironment();
  request.environment["SUMMARIZE_INSTRUCTIONS"] =
      templates::SummarizeInstructions::normalized(instructions, 0);
  // An id already in the child environment must not apply to a run that has no template, so it is
  // erased.
  if (templateId && !templateId->empty()) {
    request.environment["KLOVI_TEMPLATE_ID"] = *templateId;
  } else {
    request.environment.erase("KLOVI_TEMPLATE_ID");
  }
  // The caller sets the limits in streams beforehand, and they are filled in only if the run gives
  // an outcome. With a null pointer nothing is captured.
  if (streams) {
    request.output =
        internal::HistoryChildRun::Capture{streams->outputCap, streams->outputKeepTail};
    request.error = internal::HistoryChildRun::Capture{streams->errorCap, streams->errorKeepTail};
  }
  // The script must not be cut short while it rewrites a note: no stop.
  auto outcome = internal::HistoryChildRun::run(request, sys_.clock, {});
  if (!outcome) return std::nullopt;
  if (streams) {
    streams->output = std::move(outcome->output);
    streams->outputOverflowed = outcome->outputOverflowed;
    streams->error = std::move(outcome->error);
  }
  if (!outcome->exited) return -1;
  return outcome->reason == platform::ChildProcessHandle::TerminationReason::exit
             ? outcome->status
             : -outcome->status;
}

// The script itself rewrites the note at notePath, so its exit status is the whole answer.
HistoryActions::ResummarizeOutcome HistoryActions::resummarizeFile(
    const ResummarizeTarget::Source& source, const std::string& notePath,
    const std::optional<std::string>& marker, const std::string& instructions,
    const std::optional<std::string>& templateId) const {
  auto arguments = sourceArguments(source);
  if (!arguments) return ResummarizeOutcome::failed;
  if (unusableArgument(notePath)) return ResummarizeOutcome::failed;
  arguments->push_back("--target");
  arguments->push_back(notePath);
  // An unusable marker is left out and the run goes on, whereas an unusable source or note path
  // stops it.
  if (usableMarker(marker)) {
    arguments->push_back("--marker");
    arguments->push_back(*marker);
  }
  auto status = runResummarizeScript(*arguments, instructions, templateId, nullptr);
  if (!status) return ResummarizeOutcome::failed;
  if (*status == 0) return ResummarizeOutcome::patched;
  // Status 2 is the script's way of asking for a manual change; other non-zero values, negative
  // ones included, are failures.
  if (*status == 2) return ResummarizeOutcome::needsManual;
  return ResummarizeOutcome::failed;
}

HistoryActions::ResummarizeOutcome HistoryActions::resummarize(
    const std::string& audioPath, const std::string& targetPath,
    const std::optional<std::string>& marker, const std::string& instructions,
    const std::optional<std::string>& templateId) const {
  return resummarizeFile(ResummarizeTarget::Recording{audioPath}, targetPath, marker, instructions,
                         templateId);
}

// Chooses the route by the kind of note. After File and Apple Notes only Notion is expected, and
// std::get throws for another kind.
HistoryActions::ResummarizeOutcome HistoryActions::resummarize(
    const ResummarizeTarget& target, const std::optional<std::string>& marker,
    const std::string& instructions, const std::optional<std::string>& templateId) const {
  if (const auto* file = std::get_if<ResummarizeTarget::File>(&target.note)) {
    return resummarizeFile(target.source, file->path, marker, instructions, templateId);
  }
  if (const auto* notes = std::get_if<AppleNotesResummarizeTarget>(&target.note)) {
    return resummarizeAppleNotes(target.source, *notes, marker, instructions, templateId);
  }
  return resummarizeNotion(target.source, std::get<NotionResummarizeTarget>(target.note), marker,
                           instructions, templateId);
}

// Adds one line stamped with local time. If the log cannot be opened the message is dropped, so
// callers need not handle a failure.
void HistoryActions::appendTranscribeLog(std::string_view message) const {
  auto log = transcribeLogHandle(sys_.fs, env_.stateDir);
  if (!log) return;
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(sys_.clock.now().time_since_epoch())
          .count();
  const std::string stamp = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime)
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                .toStdString();
  std::u32string scalars = platform::unicode::scalars(platform::unicode::repairedUtf8(message));
  // Messages carry reasons from the updaters, so control characters become spaces to keep each
  // entry on one line: "a\nb" is logged as "a b".
  for (char32_t& c : scalars) {
    if (platform::unicode::isControlOrFormat(c)) c = U' ';
  }
  const std::string line = "[" + stamp + "] " + platform::unicode::utf8(scalars) + "\n";
  // A line that cannot be written is lost; the re-summarize goes on.
  (void)log->write(line);
}

}  // namespace klovi::app
