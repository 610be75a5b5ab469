/*
 * Turns session outcomes, refusals and failures into the wording and flags of toasts.
 * SessionToasts::toast picks the outcome's alternative; notes and insertions become short
 * landings, while text saved after a refusal also gets a detail that says why. That detail is
 * joined from three pieces: a lead ending in "saved to ", the destination, and a closing "
 * instead.". Kept audio has toasts of its own, which are errors that stay until read and may offer
 * an import.
 */
#include "klovi/voice/capture/session_toasts.h"

#include <type_traits>
#include <utility>

#include "klovi/app/destinations/quick_note_routing_wording.h"
#include "klovi/voice/dictation/dictation_insertion_strategy.h"

namespace klovi::voice {
namespace {

// Closes the sentence that refusalLead leaves open, hence the leading space.
constexpr const char* kSavedInstead = " instead.";

// The placeholder the inserter reports when it could not tell which
// application was in front.
bool unidentified(const DictationInsertionTarget& target) {
  // All three must hold: a target with a bundle ID or a pid counts as identified even when its
  // name is the placeholder.
  return target.appName == kTheFrontApp && !target.bundleID && !target.pid;
}

// How much went in before the refusal: typing may have put in part of the
// text, which the application keeps.
std::string inserted(const std::optional<PartlyTyped>& partly) {
  // A missing count and a count of zero read the same. The text starts with a comma because
  // callers append it to a clause.
  if (!partly || partly->typed == 0) return ", so nothing was inserted";
  // With 12 typed of 40 this gives ", so only 12 of 40 characters were inserted".
  return ", so only " + std::to_string(partly->typed) + " of " + std::to_string(partly->total) +
         " characters were inserted";
}

// Each branch must end in "saved to " with the trailing space, because refusalDetail appends the
// destination directly after it.
std::string refusalLead(const DictationRefusal& refusal) {
  return std::visit(
      [](const auto& reason) -> std::string {
        using T = std::decay_t<decltype(reason)>;
        if constexpr (std::is_same_v<T, SecureInputRefusal>) {
          // Built once because the three causes below differ only in how their sentence begins.
          const std::string went = inserted(reason.partly) + " \u2014 the text was saved to ";
          if (std::holds_alternative<SecureFocusedField>(reason.cause)) {
            return "A password field had focus" + went;
          }
          if (const auto* front = std::get_if<SecureFrontApp>(&reason.cause)) {
            return front->app + " had secure keyboard entry on" + went;
          }
          // The last cause left; std::get would throw if another alternative were added without a
          // branch above. The holder appears in parentheses only when it is known.
          const auto& wide = std::get<SecureSystemWide>(reason.cause);
          return "Secure keyboard entry was on system-wide" +
                 (wide.holder ? " (" + *wide.holder + ")" : std::string()) + went;
        } else if constexpr (std::is_same_v<T, NoStrategySucceeded>) {
          std::string tried;
          for (const DictationInsertionStrategy strategy : reason.attempted) {
            if (!tried.empty()) tried += ", ";
            tried += rawValue(strategy);
          }
          // A count of zero takes the plain sentence below, since "the rest of the text" would be
          // wrong when none of it went in.
          if (reason.partly && reason.partly->typed > 0) {
            return "Klovi couldn't insert the rest of the text (tried " + tried + ")" +
                   inserted(reason.partly) + " \u2014 the text was saved to ";
          }
          return "Klovi couldn't insert the text (tried " + tried + ") \u2014 it was saved to ";
        } else if constexpr (std::is_same_v<T, FrontAppChanged>) {
          const std::string went = inserted(reason.partly) + " \u2014 the text was saved to ";
          // One unidentified side is enough, because a sentence about a change from one app to
          // another needs both names.
          if (unidentified(reason.from) || unidentified(reason.to)) {
            return "Klovi couldn't confirm which app was in front while inserting" + went;
          }
          return "The app in front changed from " + reason.from.appName + " to " +
                 reason.to.appName + " while inserting" + went;
        } else if constexpr (std::is_same_v<T, AccessibilityNotGranted>) {
          return "Dictation needs Accessibility access to type into other apps \u2014 the text "
                 "was saved to ";
        } else if constexpr (std::is_same_v<T, EmptyText>) {
          return "Nothing to insert \u2014 the text was saved to ";
        } else {
          // Reached by CaptureInProgress, the one refusal not named above; a new refusal type
          // would also end up with this wording.
          return "Another capture was in progress, so nothing was inserted \u2014 the text was "
                 "saved to ";
        }
      },
      refusal);
}

// A plain success: not an error, not persistent, no kept audio and no import offer.
Toast landed(std::string title, std::optional<std::string> detail = std::nullopt) {
  return Toast(std::move(title), std::move(detail), false, false, std::nullopt, true, false);
}

// A landing whose month file needs the user's eye: the file and the byte
// are named, and the toast waits to be read.
Toast landed(std::string title, std::optional<std::string> detail,
             const std::optional<MonthFileNotice>& notice) {
  // Without a notice the toast is the passing kind; only the path below sets persistent.
  if (!notice) return landed(std::move(title), std::move(detail));
  std::string text = detail ? *detail + " " : std::string();
  text += SessionToasts::noticeDetail(*notice);
  return Toast(std::move(title), std::move(text), false, true, std::nullopt, true, false);
}

// Only a save to the app passes on an issue and a notice; the other saves just name their place.
// The switch has no default, so a compiler that checks enum switches can point out a new kind,
// which would otherwise read as "Nothing heard".
Toast quickNoteToast(const QuickNoteOutcome& outcome) {
  using K = QuickNoteOutcome::Kind;
  switch (outcome.kind) {
    case K::savedToApp:
      return landed(
          "Saved to Quick Notes",
          outcome.issue ? std::optional(SessionToasts::issueDetail(*outcome.issue)) : std::nullopt,
          outcome.notice);
    case K::savedToVault:
    case K::savedToAppleNotes:
    case K::savedToNotion:
      return landed("Saved to " + outcome.place);
    case K::nothingHeard:
      break;
  }
  return landed("Nothing heard");
}

}  // namespace

// An import offer without a kept path is dropped, so offersImport implies a path. The test goes
// through this-> because the parameter has been moved from, and it needs keptAudioPath to be
// declared before offersImport, as members are initialised in declaration order.
Toast::Toast(std::string title, std::optional<std::string> detail, bool isError, bool persistent,
             std::optional<std::string> keptAudioPath, bool keptPathRecorded, bool offersImport)
    : title(std::move(title)),
      detail(std::move(detail)),
      isError(isError),
      persistent(persistent),
      keptAudioPath(std::move(keptAudioPath)),
      keptPathRecorded(keptPathRecorded),
      offersImport(offersImport && this->keptAudioPath.has_value()) {}

// Built on the first call and then shared, so the returned reference stays valid for later
// callers; the two toasts below work the same way.
const Toast& Toast::tooQuick() {
  static const Toast kToast =
      landed("Nothing recorded",
             "That press was too quick to record \u2014 hold while you speak, then "
             "release.");
  return kToast;
}

const Toast& Toast::launchEnded() {
  static const Toast kToast =
      landed("Nothing recorded",
             "The recording hadn't started yet \u2014 hold the hotkey until the timer appears.");
  return kToast;
}

const Toast& Toast::importStarted() {
  static const Toast kToast =
      landed("Importing your recording", "Follow its progress in Recordings.");
  return kToast;
}

Toast SessionToasts::toast(const SessionOutcome& outcome) {
  if (const auto* note = std::get_if<QuickNoteOutcome>(&outcome)) return quickNoteToast(*note);
  if (const auto* inserted = std::get_if<DictationInserted>(&outcome)) {
    return landed("Inserted into " + inserted->appName);
  }
  // The only alternative left after the two tests above. A notice here makes the toast persistent
  // as well.
  const auto& saved = std::get<SavedInsteadOfInserting>(outcome);
  return landed("Saved to " + saved.savedTo, refusalDetail(saved.reason, saved.savedTo),
                saved.notice);
}

std::string SessionToasts::noticeDetail(const MonthFileNotice& notice) {
  return "The note was added at the end of " + notice.path +
         ", which is not valid UTF-8 at byte offset " + std::to_string(notice.offset) +
         ". The rest of the file was left as it is; a text editor can fix that byte.";
}

// Each sentence says what went wrong and then where the note was kept. An unknown destination
// leaves the switch and gets the last sentence, as would a kind without a case.
std::string SessionToasts::issueDetail(const QuickNoteDeliveryIssue& issue) {
  using K = QuickNoteDeliveryIssue::Kind;
  switch (issue.kind) {
    case K::unknownMode:
      return "Unrecognized destination mode \"" + issue.raw + "\". Kept in the in-app inbox.";
    case K::vaultFallback: {
      using W = app::QuickNoteDestinationWording;
      // The wording follows what the user's home is called, so that the error speaks of a folder
      // or of a vault to match.
      const W wording(issue.home.kind() == app::QuickNoteSendNaming::Kind::folder ? W::Kind::folder
                                                                                  : W::Kind::vault);
      std::string sentence = issue.vaultError ? issue.vaultError->message(wording) : std::string();
      // Adds a full stop only where the message lacks one, so that the next sentence starts
      // cleanly without a doubled stop.
      if (!sentence.ends_with('.')) sentence += '.';
      return sentence + " Kept in the in-app inbox.";
    }
    case K::appleNotesFallback:
      return "Couldn't write to Apple Notes (" + issue.message + "). Kept in the in-app inbox.";
    case K::notionFallback:
      return "Couldn't reach Notion. Kept in Klovi.";
    case K::pinnedNoteUnset:
      return "No pinned note is configured. Kept in the in-app inbox.";
    case K::destinationUnknown:
      break;
  }
  return "Couldn't read your destination settings. Kept in the in-app inbox.";
}

// For EmptyText and "Quick Notes" the result is "Nothing to insert — the text was saved to Quick
// Notes instead."
std::string SessionToasts::refusalDetail(const DictationRefusal& refusal,
                                         const std::string& savedTo) {
  return refusalLead(refusal) + savedTo + kSavedInstead;
}

// Failed transcription and failed delivery both leave a finished recording, so those toasts offer
// an import. Any other failure may have left an incomplete file, so the last toast points to the
// folder and offers none.
Toast SessionToasts::keptAudioToast(const VoiceCaptureFailure& failure, const std::string& keptPath,
                                    const QuickNoteSessionCopy& copy, bool recorded) {
  if (const auto* transcription = std::get_if<QuickNoteTranscriptionFailure>(&failure)) {
    return Toast(copy.keptNotTranscribedTitle,
                 transcription->reason + " Your recording is safe. " +
                     "Click Import to turn it into a note.",
                 true, true, keptPath, recorded, true);
  }
  if (const auto* delivery = std::get_if<QuickNoteDeliveryFailure>(&failure)) {
    return Toast(copy.keptNotSavedTitle,
                 delivery->reason + " Free up disk space or fix the storage " +
                     "folder, then click Import to turn the recording into a note.",
                 true, true, keptPath, recorded, true);
  }
  return Toast("Recording didn't finish \u2014 audio kept",
               "The recorder couldn't confirm a complete audio file. What it captured is in the "
               "folder below \u2014 a `.sb-*` file there may hold the full recording.",
               true, true, keptPath, recorded, false);
}

std::string SessionToasts::message(const VoiceCaptureFailure& failure) {
  std::string sentence = describe(failure);
  // An error without words of its own still names itself, so a failure
  // toast never shows an empty line.
  if (sentence.empty()) sentence = "VoiceCaptureOtherError";
  return sentence;
}

}  // namespace klovi::voice
