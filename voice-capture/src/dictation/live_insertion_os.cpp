#include "klovi/voice/dictation/live_insertion_os.h"

#include "klovi/voice/dictation/live_delay.h"
#include "klovi/voice/dictation/live_pasteboard.h"

namespace klovi::voice {
namespace {

std::optional<DictationInsertionTarget> targetOf(const platform::x11::FrontWindow& window) {
  DictationInsertionTarget target;
  // The class, not the window title: a title changes with the document
  // (an edit mark after the first strategy), and would read as another
  // application in front.
  if (!window.className.empty()) {
    target.appName = window.className;
    target.bundleID = window.className;
  }
  target.pid = window.pid;
  return target;
}

TypingOutcome typingOutcome(const platform::x11::Typing& typing) {
  using platform::x11::TypingEnd;
  switch (typing.end) {
    case TypingEnd::finished:
      return {TypingOutcome::End::finished, typing.typed};
    case TypingEnd::focusMoved:
      return {TypingOutcome::End::focusMoved, typing.typed};
    case TypingEnd::keyboardTaken:
      return {TypingOutcome::End::keyboardTaken, typing.typed};
    case TypingEnd::refused:
      break;
  }
  return {TypingOutcome::End::failed, typing.typed};
}

}  // namespace

LiveInsertionParts openLiveInsertionParts(const std::string& display) {
  LiveInsertionParts parts;
  parts.pasteboard = platform::x11::openXPasteboard(display);
  parts.keys = platform::x11::openXKeyEvents(display);
  parts.front = platform::x11::openXFrontApp(display);
  parts.secureInput = platform::x11::openXSecureInput(display);
  return parts;
}

DictationInsertionOS liveInsertionOS(const LiveInsertionParts& parts) {
  DictationInsertionOS os;
  const auto probe = parts.secureInput;
  os.secureInputState = [probe] {
    if (!probe || probe->keyboardHeldElsewhere() != std::optional<bool>(true)) {
      return SecureInputState::clear();
    }
    SecureInputState state;
    state.processWideEnabled = true;
    return state;
  };
  const auto keys = parts.keys;
  // Posting events is all this platform asks trust for: a display with
  // XTEST.
  os.isAccessibilityTrusted = [keys] { return keys != nullptr; };
  const auto front = parts.front;
  os.frontmostApp = [front]() -> std::optional<DictationInsertionTarget> {
    if (!front) return std::nullopt;
    const auto window = front->front();
    if (!window) return std::nullopt;
    return targetOf(*window);
  };
  const auto clipboard = parts.pasteboard;
  const auto bookkeeping =
      clipboard ? std::make_shared<LivePasteboard>(*clipboard) : std::shared_ptr<LivePasteboard>();
  // Each operation holds the clipboard too, so the bookkeeping never
  // outlives what it refers to.
  os.pasteboardSnapshot = [clipboard, bookkeeping]() -> std::optional<PasteboardSnapshot> {
    if (!bookkeeping) return std::nullopt;
    return bookkeeping->snapshot();
  };
  os.pasteboardWrite = [clipboard, bookkeeping](const std::string& text) {
    return bookkeeping && bookkeeping->write(text);
  };
  os.pasteboardRestore = [clipboard, bookkeeping](const PasteboardSnapshot& saved) {
    return bookkeeping && bookkeeping->restore(saved);
  };
  os.postPasteShortcut = [keys] { return keys && keys->pasteShortcut(); };
  // No accessibility interface reaches a focused element here.
  os.accessibilityInsert = [](const std::string&) { return false; };
  os.typeText = [keys](const std::string& text) {
    if (!keys) return TypingOutcome{TypingOutcome::End::failed};
    return typingOutcome(keys->type(text));
  };
  os.sleep = [](double seconds) { live_keys::uncancellableDelay(seconds); };
  return os;
}

DictationInsertionOS inertInsertionOS() {
  DictationInsertionOS os;
  os.secureInputState = [] { return SecureInputState::clear(); };
  os.isAccessibilityTrusted = [] { return false; };
  os.frontmostApp = [] { return std::optional<DictationInsertionTarget>(); };
  os.pasteboardSnapshot = [] { return std::optional<PasteboardSnapshot>(); };
  os.pasteboardWrite = [](const std::string&) { return false; };
  os.pasteboardRestore = [](const PasteboardSnapshot&) { return false; };
  os.postPasteShortcut = [] { return false; };
  os.accessibilityInsert = [](const std::string&) { return false; };
  os.typeText = [](const std::string&) { return TypingOutcome{TypingOutcome::End::failed}; };
  os.sleep = [](double) {};
  return os;
}

}  // namespace klovi::voice
