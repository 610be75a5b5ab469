#include "klovi/voice/quick_notes/vault_appender.h"

namespace klovi::voice {

namespace {

using Wording = app::QuickNoteDestinationWording;

constexpr std::string_view kEscapes =
    "destination path escapes the vault (absolute or ./.. component)";

}  // namespace

std::string QuickNoteVaultError::message(app::QuickNoteDestinationWording destination) const {
  // The file-family sentences only ever name the vault or the folder.
  const Wording home(destination.kind() == Wording::Kind::folder ? Wording::Kind::folder
                                                                 : Wording::Kind::vault);
  switch (kind) {
    case Kind::pinnedNoteMissing:
      return "The pinned note doesn't exist: " + path;
    case Kind::periodicNoteCreateFailed:
      return home.noteCreateFailedMessage(path);
    case Kind::insertFailed:
      return home.writeFailedMessage();
    case Kind::vaultNotConfigured:
      return home.fileHomeNotSetMessage();
    case Kind::notAVaultDestination:
      break;
  }
  return home.chooseFileDestinationMessage();
}

std::string QuickNoteDeliveryMapping::describe(const app::DeliveryClientError& error) {
  switch (error.kind) {
    case app::DeliveryClientError::Kind::unavailable:
      return "the klovi delivery CLI is not available at " + error.path;
    case app::DeliveryClientError::Kind::failed:
      return error.errorClass + " (exit " + std::to_string(error.exitCode) + "): " + error.message;
    case app::DeliveryClientError::Kind::timedOut:
      break;
  }
  return "the delivery timed out";
}

QuickNoteVaultError QuickNoteDeliveryMapping::vaultError(
    const NoteInsertError& error, const std::string& target,
    const QuickNoteDestination& destination,
    const std::function<bool(const std::string&)>& exists) {
  if (const auto* vault = std::get_if<QuickNoteVaultError>(&error)) return *vault;
  if (const auto* client = std::get_if<app::DeliveryClientError>(&error)) {
    if (client->kind == app::DeliveryClientError::Kind::failed &&
        client->errorClass == "not_found" &&
        destination.kind == QuickNoteDestination::Kind::pinnedNote && !exists(target)) {
      return QuickNoteVaultError::pinnedNoteMissing(target);
    }
    return QuickNoteVaultError::insertFailed(target, describe(*client));
  }
  return QuickNoteVaultError::insertFailed(target, std::get<std::string>(error));
}

QuickNoteVaultAppender::QuickNoteVaultAppender(std::string vaultRoot, NoteInserting& inserter,
                                               platform::FileSystem& fs)
    : vaultRoot_(std::move(vaultRoot)), inserter_(&inserter), fs_(&fs) {}

bool QuickNoteVaultAppender::exists(const std::string& path) const {
  // Anything at the path counts, a folder or a dangling link included.
  return fs_->lstat(path).has_value();
}

std::expected<std::string, QuickNoteVaultError> QuickNoteVaultAppender::append(
    const std::string& entryLine, const QuickNoteDestination& destination,
    std::optional<Instant> capturedAt) const {
  if (vaultRoot_.empty()) return std::unexpected(QuickNoteVaultError::vaultNotConfigured());
  if (destination.kind == QuickNoteDestination::Kind::app) {
    return std::unexpected(QuickNoteVaultError::notAVaultDestination());
  }
  const std::string& relative = destination.relativePath;
  if (relative.starts_with('/') || QuickNoteDestinationResolver::containsTraversal(relative)) {
    return std::unexpected(QuickNoteVaultError::insertFailed(relative, std::string(kEscapes)));
  }
  const std::string full = vaultRoot_ + "/" + relative;

  if (destination.kind == QuickNoteDestination::Kind::pinnedNote) {
    if (!exists(full)) return std::unexpected(QuickNoteVaultError::pinnedNoteMissing(full));
  } else if (!exists(full)) {
    const size_t slash = full.rfind('/');
    if (auto made = fs_->createDirectories(full.substr(0, slash)); !made) {
      return std::unexpected(
          QuickNoteVaultError::periodicNoteCreateFailed(full, made.error().toString()));
    }
    auto created =
        fs_->open(full, {.write = true, .create = true, .exclusive = true, .mode = 0666});
    if (created) {
      const std::string header = "# Quick notes — " + destination.periodLabel + "\n";
      if (auto wrote = (*created)->write(header); !wrote) {
        return std::unexpected(
            QuickNoteVaultError::periodicNoteCreateFailed(full, wrote.error().toString()));
      }
    } else if (!created.error().isAlreadyExists()) {
      // Another writer making the note meanwhile is fine; anything else is not.
      return std::unexpected(
          QuickNoteVaultError::periodicNoteCreateFailed(full, created.error().toString()));
    }
  }

  auto inserted = inserter_->noteInsert(full, entryLine, capturedAt);
  if (!inserted) {
    return std::unexpected(QuickNoteDeliveryMapping::vaultError(
        inserted.error(), full, destination, [this](const std::string& p) { return exists(p); }));
  }
  return full;
}

}  // namespace klovi::voice
