#include "klovi/voice/dictation/live_insertion_os.h"

#include "klovi/voice/dictation/accessibility_insertion.h"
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

// The focused field's four operations, as the insertion logic asks them.
AccessibilityTextElement elementOver(const std::shared_ptr<platform::atspi::FocusedText>& field) {
  AccessibilityTextElement element;
  element.isSelectedTextSettable = [field] { return field->isWritable(); };
  element.readValue = [field]() -> std::optional<QString> {
    auto text = field->text(accessibility_insertion::kMaxVerifiedLength);
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
  };
  element.selectedRange = [field]() -> std::optional<TextRange> {
    const auto selection = field->selection();
    if (!selection) return std::nullopt;
    return TextRange{selection->lower, selection->upper};
  };
  element.writeSelectedText = [field](const QString& text) {
    return field->replaceSelection(text.toStdString());
  };
  return element;
}

}  // namespace

LiveInsertionParts openLiveInsertionParts(const std::string& display,
                                          const AccessibilityBusPlace& accessibility) {
  LiveInsertionParts parts;
  parts.pasteboard = platform::x11::openXPasteboard(display);
  parts.keys = platform::x11::openXKeyEvents(display);
  parts.front = platform::x11::openXFrontApp(display);
  parts.secureInput = platform::x11::openXSecureInput(display);
  if (!accessibility.busAddress.empty() || !accessibility.sessionBusAddress.empty()) {
    parts.accessibility = platform::atspi::openAccessibilityBus(accessibility.busAddress,
                                                                accessibility.sessionBusAddress);
  }
  return parts;
}

LiveInsertionParts openDesktopInsertionParts(const std::map<std::string, std::string>& processEnv) {
  const auto value = [&processEnv](const char* name) {
    const auto found = processEnv.find(name);
    return found == processEnv.end() ? std::string() : found->second;
  };
  return openLiveInsertionParts(value("DISPLAY"),
                                {value("AT_SPI_BUS_ADDRESS"), value("DBUS_SESSION_BUS_ADDRESS")});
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
  // The application and where keys go in one read, so that the window every
  // strategy aims at is the one of the application the result names.
  os.frontmostApp = [front]() -> FrontRead {
    if (!front) return {};
    const platform::x11::FrontFocus read = front->frontAndFocus();
    if (!read.front) return FrontRead(std::nullopt, read.keys);
    return FrontRead(targetOf(*read.front), read.keys);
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
  os.postPasteShortcut = [keys](const FrontRead& into) {
    return keys && keys->pasteShortcut(into.window);
  };
  const auto accessibility = parts.accessibility;
  // Only into the application read at the start: its pid picks whose
  // focused field is written, so a field focused elsewhere is never
  // written; and only while the keyboard focus is still in the window read
  // with it. The bus is no X client, so no grab can hold the focus still
  // meanwhile: it is looked at again just before the write, and a move
  // after that still leaves the text in the application named.
  os.accessibilityInsert = [front, accessibility](const std::string& text, const FrontRead& into) {
    if (!front || !accessibility || !into.app || !into.app->pid || into.window == 0) return false;
    const auto stillThere = [front, window = into.window] {
      return front->frontAndFocus().keys == window;
    };
    if (!stillThere()) return false;
    std::shared_ptr<platform::atspi::FocusedText> field =
        accessibility->focusedText(*into.app->pid);
    if (!field) return false;
    AccessibilityTextElement element = elementOver(field);
    element.writeSelectedText = [write = element.writeSelectedText, stillThere](const QString& t) {
      return stillThere() && write(t);
    };
    return accessibility_insertion::perform(QString::fromStdString(text), element) ==
           AccessibilityInsertionOutcome::accepted;
  };
  os.typeText = [keys](const std::string& text, const FrontRead& into) {
    if (!keys) return TypingOutcome{TypingOutcome::End::failed};
    return typingOutcome(keys->type(text, into.window, {}));
  };
  os.sleep = [](double seconds) { live_keys::uncancellableDelay(seconds); };
  return os;
}

DictationInsertionOS inertInsertionOS() {
  DictationInsertionOS os;
  os.secureInputState = [] { return SecureInputState::clear(); };
  os.isAccessibilityTrusted = [] { return false; };
  os.frontmostApp = [] { return FrontRead(); };
  os.pasteboardSnapshot = [] { return std::optional<PasteboardSnapshot>(); };
  os.pasteboardWrite = [](const std::string&) { return false; };
  os.pasteboardRestore = [](const PasteboardSnapshot&) { return false; };
  os.postPasteShortcut = [](const FrontRead&) { return false; };
  os.accessibilityInsert = [](const std::string&, const FrontRead&) { return false; };
  os.typeText = [](const std::string&, const FrontRead&) {
    return TypingOutcome{TypingOutcome::End::failed};
  };
  os.sleep = [](double) {};
  return os;
}

}  // namespace klovi::voice
