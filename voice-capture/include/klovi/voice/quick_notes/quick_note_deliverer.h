// voice::QuickNoteDeliverer: puts one finished quick note where the user's
// settings say it goes (Apple Notes, Notion, a vault or folder note through
// the delivery program, or the application's own store) and says what
// happened. Whatever the destination does, the text is never lost: every
// refusal or failure of a destination lands the note in the store and is
// reported as an issue beside the outcome; only a failing store reaches the
// caller. Every delivery leaves one event in the store's index.
//
// The same object promotes a note from the store to the current
// destination when the inbox asks (QuickNotePromoter); a promotion never
// falls back: it lands or fails.
//
// Threading: the deliverer's fields are fixed at construction; deliver()
// and promote() may run at the same time from any threads, and both block
// on the disk, the delivery program and the Apple Notes or Notion sink
// (never call them on the main thread). Vault and folder appends run one at
// a time, in the order they were asked for, across every deliverer in the
// process; a failed append never holds up the next.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/destinations/quick_note_routing_wording.h"
#include "klovi/app/destinations/quick_note_sinks_router.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"
#include "klovi/platform/time_zone.h"
#include "klovi/voice/quick_notes/quick_note_promoter.h"
#include "klovi/voice/quick_notes/quick_note_store.h"
#include "klovi/voice/quick_notes/vault_appender.h"

namespace klovi::voice {

// Why a note landed in the store instead of its destination.
struct QuickNoteDeliveryIssue {
  enum class Kind {
    unknownMode,         // raw: the mode setting as trimmed
    vaultFallback,       // vaultError, home
    appleNotesFallback,  // message: the connector's
    notionFallback,      // message
    pinnedNoteUnset,     // mode note without a usable pinned note
    destinationUnknown,  // the quick-note destination could not be read
  };
  Kind kind = Kind::destinationUnknown;
  std::string raw;
  std::optional<QuickNoteVaultError> vaultError;
  app::QuickNoteSendNaming home = app::QuickNoteSendNaming::Kind::vault;
  std::string message;

  static QuickNoteDeliveryIssue unknownMode(std::string raw);
  static QuickNoteDeliveryIssue vaultFallback(QuickNoteVaultError error,
                                              app::QuickNoteSendNaming home);
  static QuickNoteDeliveryIssue appleNotesFallback(std::string message);
  static QuickNoteDeliveryIssue notionFallback(std::string message);
  static QuickNoteDeliveryIssue pinnedNoteUnset();
  static QuickNoteDeliveryIssue destinationUnknown();
  friend bool operator==(const QuickNoteDeliveryIssue&, const QuickNoteDeliveryIssue&) = default;
};

// What one capture became.
struct QuickNoteOutcome {
  enum class Kind { savedToApp, savedToVault, savedToAppleNotes, savedToNotion, nothingHeard };
  Kind kind = Kind::nothingHeard;
  // savedToApp: the month file written; savedToVault: the full path of the
  // vault note; savedToAppleNotes, savedToNotion: the note or page title.
  std::string place;
  std::optional<QuickNoteDeliveryIssue> issue;  // savedToApp only
  // savedToApp only: the month file held bytes that are not UTF-8; the note
  // went after them (QuickNoteAppend::notice).
  std::optional<MonthFileNotice> notice;

  static QuickNoteOutcome savedToApp(std::string monthFile,
                                     std::optional<QuickNoteDeliveryIssue> issue = std::nullopt,
                                     std::optional<MonthFileNotice> notice = std::nullopt);
  static QuickNoteOutcome savedToVault(std::string target);
  static QuickNoteOutcome savedToAppleNotes(std::string noteTitle);
  static QuickNoteOutcome savedToNotion(std::string pageTitle);
  static QuickNoteOutcome nothingHeard();

  // "Quick Notes" for savedToApp, `place` for the other landings, empty
  // for nothingHeard.
  std::string placeName() const;
  friend bool operator==(const QuickNoteOutcome&, const QuickNoteOutcome&) = default;
};

// Why a promotion did not land.
struct QuickNotePromoteError {
  enum class Kind {
    appleNotesFailed,  // message
    notionFailed,      // message
    notAVaultMode,     // promotion asked for mode app
    pinnedNoteUnset,
    vault,  // vaultError: the vault append's failure
  };
  Kind kind = Kind::notAVaultMode;
  std::string message;
  std::optional<QuickNoteVaultError> vaultError;
  friend bool operator==(const QuickNotePromoteError&, const QuickNotePromoteError&) = default;
};

class QuickNoteDeliverer final : public QuickNotePromoter {
 public:
  using Instant = std::chrono::system_clock::time_point;

  struct Deps {
    const QuickNoteStore* store = nullptr;  // required
    NoteInserting* inserter = nullptr;      // required: vault and folder notes
    // Apple Notes and Notion; null: quick notes are of the file family.
    const app::QuickNoteAppleNotesRouting* routing = nullptr;
    std::string configEnvPath;                                // the settings file
    std::map<std::string, std::string> processEnv;            // setting overrides
    platform::FileSystem* fs = nullptr;                       // required: settings and vault
    platform::Environment* system = nullptr;                  // required: the settings file's home
    library::RefusalLog* refusals = nullptr;                  // required
    platform::TimeZone timeZone = platform::TimeZone::utc();  // entry lines, periods
    std::function<Instant()> now = {};                        // default: the system clock
    std::function<std::string()> newID = {};                  // default: a UUID of `random`
    platform::Random* random = nullptr;                       // required when newID is not given
    std::function<void(std::string_view)> log = {};           // one line each; default: stderr
  };

  // Everything Deps points at must outlive the deliverer.
  explicit QuickNoteDeliverer(Deps deps);

  const QuickNoteStore& store() const { return *deps_.store; }

  // Lands `text` captured at `capturedAt` (else now) and records its
  // "capture" event. Blank text: nothingHeard, nothing appended, one
  // "capture" event of length 0 that must be written. Every destination
  // refusal or failure: savedToApp with its issue. Errors: the store's
  // append, or the index write of a blank text; a failed index write after
  // a landing is only logged.
  [[nodiscard]] std::expected<QuickNoteOutcome, QuickNoteStoreError> deliver(
      const std::string& text, std::optional<Instant> capturedAt = std::nullopt) const;

  // Sends a stored note to the current destination, now, and records the
  // "promote" event; retires the capture's other delivery chains. Errors:
  // appleNotesFailed or notionFailed with the connector's message (a
  // "delivery-pending" event records a chain the connector left open;
  // appleNotesFailed "couldn't read your destination settings" when the
  // destination cannot be read); notAVaultMode for mode app; pinnedNoteUnset;
  // vault with vaultNotConfigured or the append's error (nothing written).
  [[nodiscard]] std::expected<QuickNotePromotion, QuickNotePromoteError> promoteNote(
      const std::string& captureID, const std::string& text, QuickNoteMode mode) const;

  // promoteNote() for the inbox: notAVaultMode, pinnedNoteUnset and the
  // vault errors that ask the user to choose (vaultNotConfigured,
  // notAVaultDestination) are refused, the rest failed; the message is the
  // connector's, or the vault error's sentence for the file home; the
  // cause names which of promoteNote()'s errors it was, a vault error with
  // the error itself.
  [[nodiscard]] std::expected<QuickNotePromotion, QuickNotePromoteFailure> promote(
      const std::string& captureID, const std::string& text, QuickNoteMode mode) override;

 private:
  enum class Sink { appleNotes, notion };

  std::optional<std::string> setting(std::string_view key) const;
  std::string newID() const;
  // The event of `kind` at `at` with a fresh id.
  QuickNoteIndexEvent event(std::string kind, std::string mode, Instant at) const;
  void recordBestEffort(const QuickNoteIndexEvent& event) const;
  std::expected<QuickNoteOutcome, QuickNoteStoreError> saveToApp(
      const std::string& trimmed, Instant at, std::optional<QuickNoteDeliveryIssue> issue,
      std::optional<std::string> chain = std::nullopt) const;
  std::expected<QuickNoteOutcome, QuickNoteStoreError> nothingHeard(std::string mode,
                                                                    Instant at) const;
  std::expected<QuickNoteOutcome, QuickNoteStoreError> deliverToConnector(
      Sink sink, const std::string& trimmed, Instant at) const;
  app::QuickNoteAppleNotesResult send(Sink sink, const std::string& line, Instant at) const;
  std::expected<std::string, QuickNoteVaultError> appendToVault(
      const std::string& root, const QuickNoteDestination& destination, const std::string& line,
      Instant at) const;
  std::expected<QuickNotePromotion, QuickNotePromoteError> promoteToConnector(
      Sink sink, const std::string& captureID, const std::string& text) const;
  void retireChains(const std::string& captureID, std::optional<std::string> landed) const;

  Deps deps_;
};

}  // namespace klovi::voice
