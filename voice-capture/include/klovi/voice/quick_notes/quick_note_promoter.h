// QuickNotePromoter: what the inbox asks of the quick-note deliverer when
// the user sends a stored note on: deliver `text` to the destination of
// `mode` and record the "promote" event in the store's index. The deliverer
// implements it; a promotion never falls back to the store.
//
// Threading: promote may be called from any thread and blocks until the
// note landed or failed.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "klovi/voice/quick_notes/quick_note_mode.h"

namespace klovi::voice {

struct QuickNotePromotion {
  std::string target;  // the vault target, or the note or page title
  bool appleNotes = false;
  bool notion = false;
  std::optional<std::string> chainArtifactId;
  friend bool operator==(const QuickNotePromotion&, const QuickNotePromotion&) = default;
};

// Why a promotion did not land; the deliverer's own account, passed through
// the inbox unchanged. `message` is for people.
struct QuickNotePromoteFailure {
  enum class Kind { refused, failed };
  Kind kind = Kind::failed;
  std::string message;
  friend bool operator==(const QuickNotePromoteFailure&, const QuickNotePromoteFailure&) = default;
};

class QuickNotePromoter {
 public:
  virtual ~QuickNotePromoter() = default;
  [[nodiscard]] virtual std::expected<QuickNotePromotion, QuickNotePromoteFailure> promote(
      const std::string& captureID, const std::string& text, QuickNoteMode mode) = 0;
};

}  // namespace klovi::voice
