/*
 * Turns each kind of refusal into a sentence for the user. refusalSentence picks the wording by
 * the variant's alternative, hands secure-input causes on to causeSentence, and both use inserted
 * for the ending that says how much text went in. The final else branches take whatever
 * alternative has no test of its own, so a new one needs its own branch.
 */
#include "klovi/voice/dictation/dictation_refusal.h"

#include <type_traits>

namespace klovi::voice {
namespace {

// How much went in: typing may have put in part of the text before it was
// stopped, and the application keeps that part.
std::string inserted(const std::optional<PartlyTyped>& partly) {
  // The result opens with a comma and brings the full stop, so callers append it to an unfinished
  // clause. 0 of 40 typed reads like no typing at all, while 12 of 40 gives ", so only 12 of 40
  // characters were inserted."
  if (!partly || partly->typed == 0) return ", so nothing was inserted.";
  return ", so only " + std::to_string(partly->typed) + " of " + std::to_string(partly->total) +
         " characters were inserted.";
}

std::string causeSentence(const SecureInputCause& cause, const std::optional<PartlyTyped>& partly) {
  return std::visit(
      [&partly](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, SecureFocusedField>) {
          return "A password field has focus in " + c.app + inserted(partly);
        } else if constexpr (std::is_same_v<T, SecureFrontApp>) {
          return c.app + " has secure keyboard entry on" + inserted(partly);
        } else {
          // The holder may be unknown; then the brackets are left out as well.
          return "Secure keyboard entry is on system-wide" +
                 (c.holder ? " (" + *c.holder + ")" : std::string()) +
                 " and can't be tied to the front app" + inserted(partly);
        }
      },
      cause);
}

}  // namespace

std::string refusalSentence(const DictationRefusal& refusal) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, SecureInputRefusal>) {
          return causeSentence(r.cause, r.partly);
        } else if constexpr (std::is_same_v<T, NoStrategySucceeded>) {
          std::string tried;
          for (const auto strategy : r.attempted) {
            if (!tried.empty()) tried += ", ";
            tried += displayName(strategy);
          }
          // "The rest" is only true once a character went in, so a count of 0 takes the plain
          // sentence below.
          if (r.partly && r.partly->typed > 0) {
            return "The front app didn't accept the rest of the text (tried " + tried + ")" +
                   inserted(r.partly);
          }
          return "The front app didn't accept the text (tried " + tried + ").";
        } else if constexpr (std::is_same_v<T, FrontAppChanged>) {
          return "The front app changed from " + r.from.appName + " to " + r.to.appName +
                 " mid-insertion" + inserted(r.partly);
        } else if constexpr (std::is_same_v<T, AccessibilityNotGranted>) {
          return "Accessibility isn't granted yet, so nothing was inserted.";
        } else if constexpr (std::is_same_v<T, EmptyText>) {
          return "Nothing to insert.";
        } else {
          return "A quick note or dictation is in progress. Try again when it finishes.";
        }
      },
      refusal);
}

}  // namespace klovi::voice
