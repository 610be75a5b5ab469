#include "klovi/app/notes_drain/notes_drain_log.h"

#include <QChar>
#include <QDateTime>

#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

bool isBlanked(char32_t scalar) {
  if ((scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
      scalar == 0x2029) {
    return true;
  }
  const auto category = QChar::category(static_cast<char32_t>(scalar));
  return category == QChar::Other_Control || category == QChar::Other_Format;
}

std::string_view outcomeKind(NotesDrainAttemptOutcome::Kind kind) {
  switch (kind) {
    case NotesDrainAttemptOutcome::Kind::retryableFailure:
      return "retryable";
    case NotesDrainAttemptOutcome::Kind::conflictFailure:
      return "conflict";
    case NotesDrainAttemptOutcome::Kind::terminalFailure:
      return "terminal";
    case NotesDrainAttemptOutcome::Kind::permissionFailure:
      return "permission";
    case NotesDrainAttemptOutcome::Kind::delivered:
      break;
  }
  return "delivered";
}

}  // namespace

NotesDrainLog NotesDrainLog::forStateDir(platform::FileSystem& fs, platform::Clock& clock,
                                         const std::string& stateDir) {
  return NotesDrainLog(fs, clock, platform::joinPath(stateDir, "transcribe.log"));
}

std::string NotesDrainLog::lineText(std::string_view text) {
  const auto repaired = platform::unicode::repairedUtf8(text);
  const auto all = platform::unicode::scalars(repaired);
  std::u32string kept(all.substr(0, kTextLimit));
  for (auto& scalar : kept) {
    if (isBlanked(scalar)) scalar = U' ';
  }
  auto line = platform::unicode::utf8(kept);
  if (all.size() > kTextLimit) line += " \u2026(truncated)";
  return line;
}

std::string NotesDrainLog::attemptText(const NotesDrainCandidate& candidate,
                                       const NotesDrainAttemptOutcome& outcome,
                                       const std::optional<std::string>& receiptId, Trigger trigger,
                                       bool asNewNote) {
  const std::string fields = "artifact=" + candidate.artifactId +
                             " profile=" + candidate.profileId +
                             " connector=" + std::string(delivery::rawValue(candidate.connector)) +
                             " receipt=" + receiptId.value_or("none") +
                             " trigger=" + (trigger == Trigger::automatic ? "automatic" : "retry");
  if (outcome.kind == NotesDrainAttemptOutcome::Kind::delivered) {
    return (asNewNote ? "delivered as a new note " : "delivered ") + fields;
  }
  return "delivery failed outcome=" + std::string(outcomeKind(outcome.kind)) + " " + fields +
         " \u2014 " + std::string(platform::unicode::firstScalars(outcome.message, kMessageLimit));
}

std::string NotesDrainLog::reconciledText(const NotesDrainRecovery::Closure& closure) {
  std::string text = "reconciled an interrupted attempt artifact=" + closure.artifactId +
                     " receipt=" + closure.receiptId +
                     " status=" + (closure.delivered ? "delivered" : "failed");
  if (closure.resolution) text += " resolution=" + std::string(rawValue(*closure.resolution));
  return text;
}

void NotesDrainLog::write(std::string_view text) const {
  const auto stamp =
      QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch())
              .count(),
          Qt::LocalTime)
          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
          .toStdString();
  const std::string line = "[" + stamp + "] [notes-drain] " + lineText(text) + "\n";
  // Never created here: the pipeline owns the log's existence.
  auto file = fs_->open(path_, {.append = true, .noFollow = true, .nonBlocking = true});
  if (!file) return;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return;
  // A line that cannot be written is lost; the drain goes on.
  (void)(*file)->write(line);
}

void NotesDrainLog::attempt(const NotesDrainCandidate& candidate,
                            const NotesDrainAttemptOutcome& outcome,
                            const std::optional<std::string>& receiptId, Trigger trigger,
                            bool asNewNote) const {
  write(attemptText(candidate, outcome, receiptId, trigger, asNewNote));
}

void NotesDrainLog::reconciled(const NotesDrainRecovery::Closure& closure) const {
  write(reconciledText(closure));
}

}  // namespace klovi::app
