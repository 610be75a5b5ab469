// voice::QuickNoteVaultAppender: puts one quick-note entry line into a
// Markdown note inside the user's vault or notes folder: it checks that a
// vault is set and that the destination stays inside it, makes sure the
// note exists (a pinned note must exist already; a daily or weekly note is
// created on first use with its header line, never replacing a file), hands
// the line to a NoteInserting, and turns every failure into a
// QuickNoteVaultError. QuickNoteDeliveryMapping turns an inserter's
// failures into vault errors.
//
// Threading: the appender holds only its fixed fields; append() blocks on
// the file system and on the inserter. The deliverer runs appends one at a
// time for the whole process; two appenders meeting on a new periodic note
// still leave one header.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/app/delivery/delivery_answers.h"
#include "klovi/app/destinations/quick_note_routing_wording.h"
#include "klovi/platform/file_system.h"
#include "klovi/voice/quick_notes/quick_note_destination.h"

namespace klovi::voice {

struct QuickNoteVaultError {
  enum class Kind {
    pinnedNoteMissing,         // path: the full path
    periodicNoteCreateFailed,  // path, detail
    insertFailed,              // path: the target; detail
    vaultNotConfigured,
    notAVaultDestination,
  };
  Kind kind = Kind::vaultNotConfigured;
  std::string path;
  std::string detail;  // what went wrong, for logs only; never part of the sentence

  static QuickNoteVaultError pinnedNoteMissing(std::string path) {
    return {Kind::pinnedNoteMissing, std::move(path), ""};
  }
  static QuickNoteVaultError periodicNoteCreateFailed(std::string path, std::string detail) {
    return {Kind::periodicNoteCreateFailed, std::move(path), std::move(detail)};
  }
  static QuickNoteVaultError insertFailed(std::string target, std::string detail) {
    return {Kind::insertFailed, std::move(target), std::move(detail)};
  }
  static QuickNoteVaultError vaultNotConfigured() { return {Kind::vaultNotConfigured, "", ""}; }
  static QuickNoteVaultError notAVaultDestination() { return {Kind::notAVaultDestination, "", ""}; }

  // The user's sentence, with "your folder" for the wording folder and
  // "your vault" for every other.
  std::string message(app::QuickNoteDestinationWording destination) const;

  friend bool operator==(const QuickNoteVaultError&, const QuickNoteVaultError&) = default;
};

// What an inserter fails with: a vault error, a failure of the delivery
// program's client, or any other failure described in words.
using NoteInsertError = std::variant<QuickNoteVaultError, app::DeliveryClientError, std::string>;

// Appends an entry to an existing vault note.
class NoteInserting {
 public:
  using Instant = std::chrono::system_clock::time_point;
  virtual ~NoteInserting() = default;
  // Appends `body` to the note at the full path `target`; on success the
  // line is in the note. Blocks.
  [[nodiscard]] virtual std::expected<void, NoteInsertError> noteInsert(
      const std::string& target, const std::string& body, std::optional<Instant> capturedAt) = 0;
};

class QuickNoteDeliveryMapping {
 public:
  QuickNoteDeliveryMapping() = delete;
  // "the klovi delivery CLI is not available at <path>"; "<class> (exit
  // <n>): <message>"; "the delivery timed out".
  static std::string describe(const app::DeliveryClientError& error);
  // A vault error unchanged; a not_found failure for a pinned note that
  // `exists` says is gone: pinnedNoteMissing; any other: insertFailed.
  static QuickNoteVaultError vaultError(const NoteInsertError& error, const std::string& target,
                                        const QuickNoteDestination& destination,
                                        const std::function<bool(const std::string&)>& exists);
};

class QuickNoteVaultAppender {
 public:
  using Instant = std::chrono::system_clock::time_point;

  // `inserter` and `fs` must outlive the appender.
  QuickNoteVaultAppender(std::string vaultRoot, NoteInserting& inserter, platform::FileSystem& fs);

  // The full path of the note that received `entryLine`. Errors:
  // vaultNotConfigured (empty root, whatever the destination);
  // notAVaultDestination (app); insertFailed for a relative path that is
  // absolute or has a "." or ".." piece (target: that path); a missing
  // pinned note; a periodic note whose folder or file cannot be made; the
  // inserter's failures as QuickNoteDeliveryMapping maps them.
  [[nodiscard]] std::expected<std::string, QuickNoteVaultError> append(
      const std::string& entryLine, const QuickNoteDestination& destination,
      std::optional<Instant> capturedAt) const;

 private:
  bool exists(const std::string& path) const;

  std::string vaultRoot_;
  NoteInserting* inserter_;
  platform::FileSystem* fs_;
};

}  // namespace klovi::voice
