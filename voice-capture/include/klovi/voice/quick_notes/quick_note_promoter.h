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
#include "klovi/voice/quick_notes/vault_appender.h"

namespace klovi::voice {

struct QuickNotePromotion {
  std::string target;  // the vault target, or the note or page title
  bool appleNotes = false;
  bool notion = false;
  std::optional<std::string> chainArtifactId;
  friend bool operator==(const QuickNotePromotion&, const QuickNotePromotion&) = default;
};

// Why a promotion did not land; the deliverer's own account, passed through
// the inbox unchanged. `message` is for people. `cause` says what the
// deliverer met, for a screen that words the failure for the place it
// meant to send to: the connector's refusal (its words in `message`), a
// store that is no note (mode app), a pinned note that is not set, or the
// vault append's error (`vaultError`; `message` is its sentence).
struct QuickNotePromoteFailure {
  enum class Kind { refused, failed };
  enum class Cause { connector, notAVaultMode, pinnedNoteUnset, vault };
  Kind kind = Kind::failed;
  std::string message;
  Cause cause = Cause::connector;
  std::optional<QuickNoteVaultError> vaultError = std::nullopt;  // cause vault
  friend bool operator==(const QuickNotePromoteFailure&, const QuickNotePromoteFailure&) = default;
};

class QuickNotePromoter {
 public:
  virtual ~QuickNotePromoter() = default;
  [[nodiscard]] virtual std::expected<QuickNotePromotion, QuickNotePromoteFailure> promote(
      const std::string& captureID, const std::string& text, QuickNoteMode mode) = 0;
};

}  // namespace klovi::voice
