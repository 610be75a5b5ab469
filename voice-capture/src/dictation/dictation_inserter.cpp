#include "klovi/voice/dictation/dictation_inserter.h"

#include <QString>

namespace klovi::voice {
namespace {

DictationInsertionTarget placeholder() { return {}; }

// Code points of valid UTF-8 (the trimmed text is): every byte but the
// continuation bytes.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (const char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xc0) != 0x80) ++count;
  }
  return count;
}

// The byte offset in valid UTF-8 `text` after its first `points` code
// points (its size when it has no more).
std::size_t byteOffset(const std::string& text, std::size_t points) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80 && seen++ == points) return at;
  }
  return text.size();
}

}  // namespace

DictationInsertionResult DictationInserter::insert(std::string_view text,
                                                   DictationInsertionStrategy preferred) {
  // Qt's trim takes every Unicode white space and line break, as the
  // platform's set does.
  const std::string trimmed =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
  if (trimmed.empty()) return EmptyText{};

  const SecureInputState state = os_.secureInputState();
  // The one read every strategy aims at: a later read only tells whether
  // the application is still the same.
  const FrontRead start = os_.frontmostApp();
  const std::optional<DictationInsertionTarget>& frontAtStart = start.app;
  if (auto cause = secure_input_policy::refusal(state, frontAtStart)) {
    return SecureInputRefusal{std::move(*cause)};
  }
  // Secure input is checked first: a password prompt must be named even
  // where posting events is not allowed.
  if (!os_.isAccessibilityTrusted()) return AccessibilityNotGranted{};

  const DictationInsertionTarget target = frontAtStart.value_or(placeholder());
  const auto order = insertion_order::order(preferred);
  std::vector<DictationInsertionStrategy> failed;
  // What the next strategy puts in: the whole text, or after typing that
  // failed part-way only what it had not typed, so nothing goes in twice.
  std::string rest = trimmed;
  std::optional<PartlyTyped> partly;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) {
      const SecureInputState again = os_.secureInputState();
      const std::optional<DictationInsertionTarget> now = os_.frontmostApp().app;
      if (auto cause = secure_input_policy::refusal(again, now)) {
        return SecureInputRefusal{std::move(*cause), partly};
      }
      // A fallback goes only into the application read at the start: never
      // type into a window the user has since moved to.
      if (!frontAtStart || !now) {
        return FrontAppChanged{frontAtStart.value_or(placeholder()), now.value_or(placeholder()),
                               partly};
      }
      if (*now != *frontAtStart) return FrontAppChanged{*frontAtStart, *now, partly};
    }
    const DictationInsertionStrategy strategy = order[i];
    bool restored = false;
    bool done = false;
    switch (strategy) {
      case DictationInsertionStrategy::paste:
        done = paste(rest, start, restored);
        break;
      case DictationInsertionStrategy::accessibility:
        done = os_.accessibilityInsert(rest, start);
        break;
      case DictationInsertionStrategy::typing: {
        const TypingOutcome typed = os_.typeText(rest, start);
        if (typed.end == TypingOutcome::End::focusMoved ||
            typed.end == TypingOutcome::End::keyboardTaken) {
          return stopped(typed, trimmed, target);
        }
        const std::size_t total = characters(trimmed);
        // A failure after every character had gone out leaves nothing for
        // a fallback to put in: the text counts as typed.
        done = typed.end == TypingOutcome::End::finished || typed.typed >= total;
        if (!done && typed.typed > 0) {
          // The application holds what was typed; the fallback gets the rest.
          partly = PartlyTyped{typed.typed, total};
          rest = rest.substr(byteOffset(rest, typed.typed));
        }
        break;
      }
    }
    if (done) return DictationInsertionReport{strategy, target, restored, failed, partly};
    failed.push_back(strategy);
  }
  return NoStrategySucceeded{{order.begin(), order.end()}, partly};
}

DictationRefusal DictationInserter::stopped(const TypingOutcome& typed, const std::string& text,
                                            const DictationInsertionTarget& from) {
  const PartlyTyped partly{typed.typed, characters(text)};
  if (typed.end == TypingOutcome::End::keyboardTaken) {
    const SecureInputState state = os_.secureInputState();
    const std::optional<DictationInsertionTarget> now = os_.frontmostApp().app;
    // The grab may be over by now; typing saw it, so it still refuses, as
    // secure input that cannot be tied to the front application.
    auto cause = secure_input_policy::refusal(state, now);
    return SecureInputRefusal{cause ? std::move(*cause) : SecureSystemWide{state.holderName},
                              partly};
  }
  // The front application may still read as the one typing began in (the
  // focus left for a window it does not name, or came back): where the
  // keys would have gone is then unknown.
  const std::optional<DictationInsertionTarget> now = os_.frontmostApp().app;
  const DictationInsertionTarget to = now && *now != from ? *now : placeholder();
  return FrontAppChanged{from, to, partly};
}

bool DictationInserter::paste(const std::string& text, const FrontRead& into, bool& restored) {
  const std::optional<PasteboardSnapshot> saved = os_.pasteboardSnapshot();
  // The shortcut is not sent when the write failed.
  if (os_.pasteboardWrite(text) && os_.postPasteShortcut(into)) {
    if (saved) {
      os_.sleep(restoreDelay_);
      restored = os_.pasteboardRestore(*saved);
    }
    return true;
  }
  // Even a failed paste puts the old clipboard back; whether it could is
  // not this attempt's outcome.
  if (saved) (void)os_.pasteboardRestore(*saved);
  return false;
}

}  // namespace klovi::voice
