/*
 * Delivers a captured text to a connector, to a vault note or to the app's own month file, and
 * records what happened in the store's index. deliver picks the place from the routing and the
 * settings, and falls back to the month file when a connector or vault refuses the text, attaching
 * an issue that says why. promote sends an existing capture on to a connector or vault later, and
 * there a failure is returned with no fallback. Both paths write the text first and the index line
 * after it. Vault appends of all deliverers share one queue.
 */
#include "klovi/voice/quick_notes/quick_note_deliverer.h"

#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>

#include "klovi/voice/quick_notes/linked_chain.h"
#include "klovi/voice/quick_notes/quick_note_destination.h"

namespace klovi::voice {
namespace {

using Kind = app::QuickNoteDestinationKind;

// The result is a view into the argument, so the caller's text must outlive it. For "  hi " first
// is 2 and the last non-blank is 3, giving a length of 3 - 2 + 1 = 2; text of blanks alone gives
// an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Characters, not bytes: the index's text_length counts code points of the
// flattened text.
std::int64_t characterCount(std::string_view text) {
  std::int64_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are left out. "é" is C3 A9: C3 & C0 is C0
  // and counts, A9 & C0 is 80 and does not, so the result is 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Vault and folder appends of the whole process, one at a time in the
// order asked for: a ticket is drawn under the lock and served in turn, so
// a later request never overtakes an earlier one, and the turn passes on
// whatever the append's outcome.
class VaultAppendQueue {
 public:
  // With serving_ at 5, the holder of ticket 5 runs at once and ticket 6 waits until serving_
  // becomes 6. An append must not call run again: its inner ticket could not be served until the
  // outer append had returned.
  template <typename F>
  auto run(F&& append) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    // The mutex is let go before the append runs, so other threads can draw their tickets during
    // slow file work; the ticket alone keeps them out.
    lock.unlock();
    // The destructor moves the turn on both on return and when the append throws; without it one
    // exception would block each later ticket for good.
    struct Pass {
      VaultAppendQueue& q;
      ~Pass() {
        {
          std::lock_guard g(q.mutex_);
          ++q.serving_;
        }
        // Each waiter looks for its own ticket, so all are woken; waking just one could pick a
        // thread whose turn it is not, and the queue would stall.
        q.turn_.notify_all();
      }
    } pass{*this};
    return append();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

VaultAppendQueue& vaultAppends() {
  // One queue for the process, so that separate deliverer objects also take turns.
  static VaultAppendQueue queue;
  return queue;
}

std::string_view sinkMode(bool notion) { return notion ? "notion" : "apple-notes"; }

}  // namespace

// Inside the members of this type and of QuickNoteOutcome, Kind is the nested enum of the type,
// not the file's alias for the destination kind.
QuickNoteDeliveryIssue QuickNoteDeliveryIssue::unknownMode(std::string raw) {
  QuickNoteDeliveryIssue i;
  i.kind = Kind::unknownMode;
  i.raw = std::move(raw);
  return i;
}
QuickNoteDeliveryIssue QuickNoteDeliveryIssue::vaultFallback(QuickNoteVaultError error,
                                                             app::QuickNoteSendNaming home) {
  QuickNoteDeliveryIssue i;
  i.kind = Kind::vaultFallback;
  i.vaultError = std::move(error);
  i.home = home;
  return i;
}
QuickNoteDeliveryIssue QuickNoteDeliveryIssue::appleNotesFallback(std::string message) {
  QuickNoteDeliveryIssue i;
  i.kind = Kind::appleNotesFallback;
  i.message = std::move(message);
  return i;
}
QuickNoteDeliveryIssue QuickNoteDeliveryIssue::notionFallback(std::string message) {
  QuickNoteDeliveryIssue i;
  i.kind = Kind::notionFallback;
  i.message = std::move(message);
  return i;
}
QuickNoteDeliveryIssue QuickNoteDeliveryIssue::pinnedNoteUnset() {
  QuickNoteDeliveryIssue i;
  i.kind = Kind::pinnedNoteUnset;
  return i;
}
QuickNoteDeliveryIssue QuickNoteDeliveryIssue::destinationUnknown() {
  // Relies on the type's default member values standing for this case; a change to the default
  // kind changes this issue too.
  return QuickNoteDeliveryIssue{};
}

QuickNoteOutcome QuickNoteOutcome::savedToApp(std::string monthFile,
                                              std::optional<QuickNoteDeliveryIssue> issue,
                                              std::optional<MonthFileNotice> notice) {
  return {Kind::savedToApp, std::move(monthFile), std::move(issue), std::move(notice)};
}
QuickNoteOutcome QuickNoteOutcome::savedToVault(std::string target) {
  return {Kind::savedToVault, std::move(target), std::nullopt, std::nullopt};
}
QuickNoteOutcome QuickNoteOutcome::savedToAppleNotes(std::string noteTitle) {
  return {Kind::savedToAppleNotes, std::move(noteTitle), std::nullopt, std::nullopt};
}
QuickNoteOutcome QuickNoteOutcome::savedToNotion(std::string pageTitle) {
  return {Kind::savedToNotion, std::move(pageTitle), std::nullopt, std::nullopt};
}
// The default-constructed outcome stands for "nothing heard", so the type's default kind has to
// stay that one.
QuickNoteOutcome QuickNoteOutcome::nothingHeard() { return {}; }

// A month file landing gets a fixed name rather than its file; vault and connector landings give
// the stored target or title.
std::string QuickNoteOutcome::placeName() const {
  switch (kind) {
    case Kind::savedToApp:
      return "Quick Notes";
    case Kind::nothingHeard:
      return "";
    default:
      return place;
  }
}

// Fills in a clock and a log when the caller gave none, so the other methods can call both without
// a check. newID stays optional and is tested at each use.
QuickNoteDeliverer::QuickNoteDeliverer(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.now) deps_.now = [] { return std::chrono::system_clock::now(); };
  if (!deps_.log) deps_.log = [](std::string_view line) { std::cerr << line << '\n'; };
}

std::optional<std::string> QuickNoteDeliverer::setting(std::string_view key) const {
  return QuickNoteDestinationResolver::envValue(key, deps_.configEnvPath, deps_.processEnv,
                                                *deps_.fs, *deps_.system, *deps_.refusals);
}

std::string QuickNoteDeliverer::newID() const {
  return deps_.newID ? deps_.newID() : deps_.random->uuid();
}

// Fills the fields that each index event shares, with a fresh id each time; callers add the
// target, length, capture and chain before recording it.
QuickNoteIndexEvent QuickNoteDeliverer::event(std::string kind, std::string mode,
                                              Instant at) const {
  QuickNoteIndexEvent e;
  e.id = newID();
  e.ts = QuickNoteIndexEvent::timestamp(at);
  e.event = std::move(kind);
  e.mode = std::move(mode);
  return e;
}

void QuickNoteDeliverer::recordBestEffort(const QuickNoteIndexEvent& e) const {
  // The text has already landed; a lost index line costs the inbox its
  // bookkeeping, never the note.
  if (auto written = deps_.store->recordEvent(e); !written) {
    deps_.log("[quicknote] index append failed (non-fatal, text already landed): " +
              written.error().description());
  }
}

std::expected<QuickNoteOutcome, QuickNoteStoreError> QuickNoteDeliverer::nothingHeard(
    std::string mode, Instant at) const {
  QuickNoteIndexEvent e = event("capture", std::move(mode), at);
  e.text_length = 0;
  // Unlike the other deliveries, a failed index write is returned as an error here, because the
  // event is the only thing this path writes.
  if (auto written = deps_.store->recordEvent(e); !written) return std::unexpected(written.error());
  return QuickNoteOutcome::nothingHeard();
}

// Only a failed month file append makes this fail; the index line is best effort. The chain is the
// artifact id of a connector send that failed before the text came here, kept in the capture
// event.
std::expected<QuickNoteOutcome, QuickNoteStoreError> QuickNoteDeliverer::saveToApp(
    const std::string& text, Instant at, std::optional<QuickNoteDeliveryIssue> issue,
    std::optional<std::string> chain) const {
  auto appended = deps_.store->append(text, at);
  if (!appended) return std::unexpected(appended.error());
  QuickNoteIndexEvent e = event("capture", "app", at);
  e.target = appended->monthFile;
  // The length is taken after flattening, so it can differ from the length of the text passed in.
  e.text_length = characterCount(QuickNoteEntry::flatten(text));
  e.delivery_artifact_id = std::move(chain);
  recordBestEffort(e);
  // monthFile was copied into the event above, so it can be moved out here but not earlier.
  return QuickNoteOutcome::savedToApp(std::move(appended->monthFile), std::move(issue),
                                      std::move(appended->notice));
}

std::expected<QuickNoteOutcome, QuickNoteStoreError> QuickNoteDeliverer::deliver(
    const std::string& text, std::optional<Instant> capturedAt) const {
  // One instant serves the destination, the entry's line and the index event, so the three cannot
  // disagree when the clock passes midnight during the call.
  const Instant at = capturedAt.value_or(deps_.now());
  const std::string body(trimmed(text));
  // A connector destination wins over the configured mode. The file family, or no routing at all,
  // goes on to the resolver below.
  if (deps_.routing) {
    switch (deps_.routing->destinationKind()) {
      case Kind::appleNotes:
        return deliverToConnector(Sink::appleNotes, body, at);
      case Kind::notion:
        return deliverToConnector(Sink::notion, body, at);
      case Kind::unknown:
        if (body.empty()) return nothingHeard("app", at);
        // When the destination can't be read the text still lands in the month file, with an issue
        // telling the caller about it.
        return saveToApp(body, at, QuickNoteDeliveryIssue::destinationUnknown());
      case Kind::fileFamily:
        break;
    }
  }

  const QuickNoteDestinationResolution resolved = QuickNoteDestinationResolver::resolve(
      deps_.configEnvPath, deps_.processEnv, at, deps_.timeZone, *deps_.fs, *deps_.system,
      *deps_.refusals);
  // Emptiness is tested after resolving because the "nothing heard" event carries the resolved
  // mode.
  if (body.empty()) return nothingHeard(std::string(rawValue(resolved.mode)), at);

  // The app destination can be the configured choice or the resolver's answer to a bad setting. In
  // the second case the issue goes along: an unknown mode keeps its raw text, and any other issue
  // is reported as an unset pinned note.
  if (resolved.destination.kind == QuickNoteDestination::Kind::app) {
    std::optional<QuickNoteDeliveryIssue> issue;
    if (resolved.issue) {
      issue = resolved.issue->kind == QuickNoteDestinationIssue::Kind::unknownMode
                  ? QuickNoteDeliveryIssue::unknownMode(resolved.issue->raw)
                  : QuickNoteDeliveryIssue::pinnedNoteUnset();
    }
    return saveToApp(body, at, std::move(issue));
  }

  const std::optional<std::string> root = setting("KLOVI_NOTES_DIR");
  const app::QuickNoteSendNaming home = app::QuickNoteSendNaming::fileHome(
      deps_.routing ? deps_.routing->fileConnector() : std::nullopt);
  // A missing root and an empty one are treated alike: the text goes to the month file, and the
  // issue carries the vault error.
  if (!root || root->empty()) {
    return saveToApp(
        body, at,
        QuickNoteDeliveryIssue::vaultFallback(QuickNoteVaultError::vaultNotConfigured(), home));
  }
  auto target = appendToVault(*root, resolved.destination,
                              QuickNoteEntry::line(body, at, deps_.timeZone), at);
  if (!target) {
    // The month file gets the bare body and not the line made for the vault, since saveToApp hands
    // the text and the instant to the store separately.
    return saveToApp(body, at, QuickNoteDeliveryIssue::vaultFallback(target.error(), home));
  }
  QuickNoteIndexEvent e = event("capture", std::string(rawValue(resolved.mode)), at);
  e.target = *target;
  e.text_length = characterCount(QuickNoteEntry::flatten(body));
  recordBestEffort(e);
  return QuickNoteOutcome::savedToVault(std::move(*target));
}

// Dereferences the routing without a check; both callers are entered only from a branch that has
// found it set.
app::QuickNoteAppleNotesResult QuickNoteDeliverer::send(Sink sink, const std::string& line,
                                                        Instant at) const {
  return sink == Sink::notion ? deps_.routing->deliverToNotion(line, at)
                              : deps_.routing->deliver(line, at);
}

std::expected<QuickNoteOutcome, QuickNoteStoreError> QuickNoteDeliverer::deliverToConnector(
    Sink sink, const std::string& body, Instant at) const {
  const bool notion = sink == Sink::notion;
  if (body.empty()) return nothingHeard(std::string(sinkMode(notion)), at);
  const auto sent = send(sink, QuickNoteEntry::line(body, at, deps_.timeZone), at);
  // Only the failed kind leads to the month file; any other result is recorded as landed under its
  // note title. The chain id of the failed send goes along into the capture event.
  if (sent.kind == app::QuickNoteAppleNotesResult::Kind::failed) {
    return saveToApp(body, at,
                     notion ? QuickNoteDeliveryIssue::notionFallback(sent.message)
                            : QuickNoteDeliveryIssue::appleNotesFallback(sent.message),
                     sent.chainArtifactId);
  }
  QuickNoteIndexEvent e = event("capture", std::string(sinkMode(notion)), at);
  e.target = sent.noteTitle;
  e.text_length = characterCount(QuickNoteEntry::flatten(body));
  recordBestEffort(e);
  return notion ? QuickNoteOutcome::savedToNotion(sent.noteTitle)
                : QuickNoteOutcome::savedToAppleNotes(sent.noteTitle);
}

std::expected<std::string, QuickNoteVaultError> QuickNoteDeliverer::appendToVault(
    const std::string& root, const QuickNoteDestination& destination, const std::string& line,
    Instant at) const {
  // The appender is built and run inside the turn, so its work on the note does not overlap
  // another append from this process. The line was formatted before the wait, so queueing does not
  // change the time written in it.
  return vaultAppends().run([&] {
    return QuickNoteVaultAppender(root, *deps_.inserter, *deps_.fs).append(line, destination, at);
  });
}

// With a connector as destination the mode argument is ignored. Otherwise the mode comes from the
// caller and not from the settings, which supply only the note, the folder and the root.
std::expected<QuickNotePromotion, QuickNotePromoteError> QuickNoteDeliverer::promoteNote(
    const std::string& captureID, const std::string& text, QuickNoteMode mode) const {
  using E = QuickNotePromoteError;
  if (deps_.routing) {
    switch (deps_.routing->destinationKind()) {
      case Kind::appleNotes:
        return promoteToConnector(Sink::appleNotes, captureID, text);
      case Kind::notion:
        return promoteToConnector(Sink::notion, captureID, text);
      case Kind::unknown:
        // An unreadable destination uses the appleNotesFailed kind, which promote reports as a
        // connector failure with this message.
        return std::unexpected(
            E{E::Kind::appleNotesFailed, "couldn't read your destination settings", std::nullopt});
      case Kind::fileFamily:
        break;
    }
  }
  if (mode == QuickNoteMode::app) return std::unexpected(E{E::Kind::notAVaultMode, "", {}});

  // A promotion lands under its own day, week and time, not the capture's.
  const Instant at = deps_.now();
  const QuickNoteDestinationResolution resolved = QuickNoteDestinationResolver::resolve(
      std::string(rawValue(mode)), setting(QuickNoteDestinationResolver::noteKey),
      setting(QuickNoteDestinationResolver::dirKey), at, deps_.timeZone);
  // Any issue the resolver raises here is reported as an unset pinned note, and nothing has been
  // written yet.
  if (resolved.issue) return std::unexpected(E{E::Kind::pinnedNoteUnset, "", {}});

  const std::optional<std::string> root = setting("KLOVI_NOTES_DIR");
  if (!root || root->empty()) {
    return std::unexpected(E{E::Kind::vault, "", QuickNoteVaultError::vaultNotConfigured()});
  }
  const std::optional<std::string> connector =
      deps_.routing ? deps_.routing->fileConnector() : std::nullopt;
  auto target = appendToVault(*root, resolved.destination,
                              QuickNoteEntry::line(trimmed(text), at, deps_.timeZone), at);
  if (!target) return std::unexpected(E{E::Kind::vault, "", target.error()});

  // Older chains are retired only once the vault append has succeeded; doing it earlier could drop
  // a pending delivery and then fail to land the text. No connector chain landed here, hence
  // nullopt.
  retireChains(captureID, std::nullopt);
  QuickNoteIndexEvent e = event("promote", std::string(rawValue(mode)), at);
  e.target = *target;
  e.capture_id = captureID;
  e.connector = connector;
  recordBestEffort(e);
  return QuickNotePromotion{std::move(*target), false, false, std::nullopt};
}

std::expected<QuickNotePromotion, QuickNotePromoteError> QuickNoteDeliverer::promoteToConnector(
    Sink sink, const std::string& captureID, const std::string& text) const {
  const bool notion = sink == Sink::notion;
  const Instant at = deps_.now();
  const auto sent = send(sink, QuickNoteEntry::line(trimmed(text), at, deps_.timeZone), at);
  if (sent.kind == app::QuickNoteAppleNotesResult::Kind::failed) {
    // A failure without a chain id leaves no trace in the index, as there is nothing to link.
    if (sent.chainArtifactId) {
      // The chain may still land later; linking it to the capture lets the
      // next landing retire it.
      QuickNoteIndexEvent e = event("delivery-pending", std::string(sinkMode(notion)), at);
      e.capture_id = captureID;
      e.delivery_artifact_id = sent.chainArtifactId;
      recordBestEffort(e);
    }
    using E = QuickNotePromoteError;
    return std::unexpected(
        E{notion ? E::Kind::notionFailed : E::Kind::appleNotesFailed, sent.message, std::nullopt});
  }
  // Passes the chain that has just landed, so that it can be told apart from the older ones linked
  // to the same capture.
  retireChains(captureID, sent.chainArtifactId);
  QuickNoteIndexEvent e = event("promote", std::string(sinkMode(notion)), at);
  e.target = sent.noteTitle;
  e.capture_id = captureID;
  e.delivery_artifact_id = sent.chainArtifactId;
  recordBestEffort(e);
  // The two flags mark an Apple Notes and a Notion landing; exactly one is true here, and the
  // vault path sets both to false.
  return QuickNotePromotion{sent.noteTitle, !notion, notion, sent.chainArtifactId};
}

// Does nothing without routing, since chains are withdrawn through it. A chain that can't be
// withdrawn is logged and the loop goes on, so the promotion still counts as successful.
void QuickNoteDeliverer::retireChains(const std::string& captureID,
                                      std::optional<std::string> landed) const {
  if (!deps_.routing) return;
  const auto events = deps_.store->readIndex();
  for (const std::string& chain : QuickNoteChainLinks::linked(captureID, events, landed)) {
    if (!deps_.routing->supersede(chain)) {
      deps_.log("[quicknote] could not retire superseded delivery chain " + chain +
                " (non-fatal; it may still re-deliver)");
    }
  }
}

// Wraps promoteNote and turns its error into a kind, a message for the user and a cause. "Refused"
// covers a choice or setting the user has to change, "failed" a delivery that went wrong.
std::expected<QuickNotePromotion, QuickNotePromoteFailure> QuickNoteDeliverer::promote(
    const std::string& captureID, const std::string& text, QuickNoteMode mode) {
  auto promoted = promoteNote(captureID, text, mode);
  if (promoted) return std::move(*promoted);
  using E = QuickNotePromoteError;
  using F = QuickNotePromoteFailure;
  const E& error = promoted.error();
  const app::QuickNoteDestinationWording wording =
      app::QuickNoteDestinationWording::fileLanding(app::QuickNoteSendNaming::fileHome(
          deps_.routing ? deps_.routing->fileConnector() : std::nullopt));
  switch (error.kind) {
    case E::Kind::appleNotesFailed:
    case E::Kind::notionFailed:
      return std::unexpected(F{F::Kind::failed, error.message, F::Cause::connector});
    case E::Kind::notAVaultMode:
      return std::unexpected(F{F::Kind::refused,
                               QuickNoteVaultError::notAVaultDestination().message(wording),
                               F::Cause::notAVaultMode});
    case E::Kind::pinnedNoteUnset:
      return std::unexpected(F{F::Kind::refused,
                               "In the Quick Notes settings, choose the note to add to first.",
                               F::Cause::pinnedNoteUnset});
    case E::Kind::vault:
      break;
  }
  // Only vault errors get this far, and promoteNote fills vaultError in each one it builds. A new
  // vault error without it would break this dereference.
  const QuickNoteVaultError& vault = *error.vaultError;
  // Without a configured vault the result is "refused", as a setting is needed first; an error
  // from the append itself is normally "failed". The vault error goes along so the caller can tell
  // the cases apart.
  const bool choose = vault.kind == QuickNoteVaultError::Kind::vaultNotConfigured ||
                      vault.kind == QuickNoteVaultError::Kind::notAVaultDestination;
  return std::unexpected(F{choose ? F::Kind::refused : F::Kind::failed, vault.message(wording),
                           F::Cause::vault, vault});
}

}  // namespace klovi::voice
