/*
 * Saves the clipboard, replaces it with text and puts the old content back, unless someone copied
 * in between. The clipboard's change count links the steps: snapshot notes it, write compares it
 * and notes the new one, and restore compares that. A noted count serves one step and is then
 * cleared, under mutex_.
 */
#include "klovi/voice/dictation/live_pasteboard.h"

namespace klovi::voice {
namespace {

std::optional<std::int64_t> count(platform::x11::Pasteboard& clipboard) {
  const auto changes = clipboard.changeCount();
  if (!changes) return std::nullopt;
  return static_cast<std::int64_t>(*changes);
}

}  // namespace

std::optional<PasteboardSnapshot> LivePasteboard::snapshot() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshotGeneration_.reset();
    restoreGeneration_.reset();
  }
  const auto noted = count(clipboard_);
  if (!noted) return std::nullopt;
  const auto content = clipboard_.read();
  if (!content) return std::nullopt;
  // Someone copied while the owner was being read: the pieces may come from
  // two different copies.
  if (count(clipboard_) != noted) return std::nullopt;
  PasteboardSnapshot saved;
  if (!content->empty()) {
    // An X clipboard holds one item.
    std::map<std::string, std::string> item;
    // When a target is listed twice, the first entry wins; restore keeps the same rule.
    for (const auto& [target, bytes] : *content) item.try_emplace(target, bytes);
    saved.items.push_back(std::move(item));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  snapshotGeneration_ = noted;
  return saved;
}

bool LivePasteboard::write(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto generation = snapshotGeneration_;
  snapshotGeneration_.reset();
  // Without a noted snapshot there is nothing to compare, and the text is written regardless.
  if (generation && count(clipboard_) != generation) {
    // The user copied after the snapshot: their copy is left alone.
    restoreGeneration_ = -1;
    return false;
  }
  const bool owned = clipboard_.own(platform::x11::plainTextTargets(text));
  // Read after taking ownership, so that our own change is not mistaken for a user's copy.
  restoreGeneration_ = count(clipboard_);
  return owned;
}

bool LivePasteboard::restore(const PasteboardSnapshot& saved) {
  std::optional<std::int64_t> generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = restoreGeneration_;
    snapshotGeneration_.reset();
    restoreGeneration_.reset();
  }
  if (generation && count(clipboard_) != generation) return false;
  if (saved.items.empty()) return clipboard_.own({});
  platform::x11::ClipboardTargets targets;
  for (const auto& item : saved.items) {
    for (const auto& [target, bytes] : item) {
      bool seen = false;
      for (const auto& kept : targets) seen = seen || kept.first == target;
      if (!seen) targets.emplace_back(target, bytes);
    }
  }
  return clipboard_.own(std::move(targets));
}

}  // namespace klovi::voice
