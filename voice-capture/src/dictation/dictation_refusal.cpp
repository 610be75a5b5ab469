#include "klovi/voice/dictation/dictation_refusal.h"

#include <type_traits>

namespace klovi::voice {
namespace {

std::string causeSentence(const SecureInputCause& cause) {
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, SecureFocusedField>) {
          return "A password field has focus in " + c.app + ", so nothing was inserted.";
        } else if constexpr (std::is_same_v<T, SecureFrontApp>) {
          return c.app + " has secure keyboard entry on, so nothing was inserted.";
        } else {
          return "Secure keyboard entry is on system-wide" +
                 (c.holder ? " (" + *c.holder + ")" : std::string()) +
                 " and can't be tied to the front app, so nothing was inserted.";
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
          return causeSentence(r.cause);
        } else if constexpr (std::is_same_v<T, NoStrategySucceeded>) {
          std::string tried;
          for (const auto strategy : r.attempted) {
            if (!tried.empty()) tried += ", ";
            tried += displayName(strategy);
          }
          return "The front app didn't accept the text (tried " + tried + ").";
        } else if constexpr (std::is_same_v<T, FrontAppChanged>) {
          return "The front app changed from " + r.from.appName + " to " + r.to.appName +
                 " mid-insertion, so nothing was inserted.";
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
