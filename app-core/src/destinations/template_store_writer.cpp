#include "klovi/app/destinations/template_store_writer.h"

#include <fmt/format.h>

#include <cerrno>

#include "destinations/store_under_lock.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_util.h"
#include "klovi/templates/template_store_codec.h"

namespace klovi::app {
namespace {

using templates::TemplateStore;

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

}  // namespace

std::string TemplateStoreWriter::storePath(const std::string& home,
                                           const std::map<std::string, std::string>& processEnv,
                                           platform::Environment& system) {
  if (const auto found = processEnv.find("KLOVI_TEMPLATES_FILE");
      found != processEnv.end() && !isBlank(found->second)) {
    return found->second;
  }
  std::string folder = home;
  if (isBlank(folder)) folder = system.homeDirectory().value_or("");
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  return folder + "/.config/klovi/templates.json";
}

TemplateStoreWriter::BoundedRead TemplateStoreWriter::readBounded(
    platform::FileSystem& fs, const std::string& path, std::optional<Identity> expecting) {
  // Non-blocking, so a FIFO at the path answers at once instead of waiting
  // for a writer that never comes.
  auto file = fs.open(path, {.read = true, .nonBlocking = true});
  if (!file) {
    if (file.error().isNotFound()) return Missing{};
    return Failed{"cannot open (" + file.error().reason() + ")"};
  }
  const auto status = (*file)->stat();
  if (!status) return Failed{"fstat failed"};
  if (!status->isRegular()) {
    return Failed{"not a regular file (a directory, device or FIFO cannot be a config file)"};
  }
  if (expecting && (status->device != expecting->device || status->inode != expecting->inode)) {
    return Failed{"the file changed identity while it was being read"};
  }
  if (auto blocking = (*file)->setNonBlocking(false); !blocking) {
    return Failed{"cannot read (" + blocking.error().reason() + ")"};
  }
  std::string bytes;
  while (bytes.size() <= kReadCap) {
    auto chunk = (*file)->read(kReadCap + 1 - bytes.size());
    if (!chunk) {
      return Failed{"cannot read (" + chunk.error().reason() + ")"};
    }
    if (chunk->empty()) break;
    bytes += *chunk;
  }
  if (bytes.size() > kReadCap) {
    return Failed{fmt::format("larger than the {}-byte ceiling", kReadCap)};
  }
  return bytes;
}

TemplateStoreWriter::ReadOutcome TemplateStoreWriter::read(platform::FileSystem& fs,
                                                           const std::string& path) {
  ReadOutcome outcome;
  auto bytes = readBounded(fs, path);
  if (std::holds_alternative<Missing>(bytes)) return outcome;
  if (const auto* failed = std::get_if<Failed>(&bytes)) {
    outcome.kind = ReadOutcome::Kind::unreadable;
    outcome.reason = failed->reason;
    return outcome;
  }
  auto store = templates::TemplateStoreCodec::decode(std::get<std::string>(bytes));
  if (!store) {
    outcome.kind = ReadOutcome::Kind::unreadable;
    outcome.reason = store.error().description();
    return outcome;
  }
  outcome.kind = ReadOutcome::Kind::loaded;
  outcome.store = std::move(*store);
  return outcome;
}

std::expected<std::string, TemplateStoreWriter::WriteError> TemplateStoreWriter::encode(
    const TemplateStore& store) {
  std::vector<std::string> problems;
  for (const auto& problem : store.validateForWrite()) problems.push_back(problem.description());
  if (!problems.empty()) return std::unexpected(WriteError::invalidStore(std::move(problems)));
  auto line = templates::TemplateStoreCodec::encode(store);
  if (!line) return std::unexpected(WriteError::encodeFailed(line.error().description()));
  line->push_back('\n');
  return std::move(*line);
}

std::expected<TemplateStoreWriter::Outcome, TemplateStoreWriter::WriteError>
TemplateStoreWriter::update(const std::string& path, const std::string& homeRoot,
                            const Transform& transform) {
  const internal::StoreLockParams params{
      .lockName = kLockName, .lockTimeout = kLockTimeout, .refuseLockName = true};
  return internal::underStoreLock(
      sys_, config_, path, homeRoot, params,
      [&](const internal::StoreOnDisk& disk) -> std::expected<Outcome, WriteError> {
        std::optional<TemplateStore> current;
        if (disk.bytes) {
          auto decoded = templates::TemplateStoreCodec::decode(*disk.bytes);
          if (!decoded) {
            return std::unexpected(WriteError::existingUnreadable(decoded.error().description()));
          }
          current = std::move(*decoded);
        }

        auto next = transform(current);
        if (!next) return Outcome::abandoned;
        auto payload = encode(*next);
        if (!payload) return std::unexpected(std::move(payload).error());
        auto reread = templates::TemplateStoreCodec::decode(*payload);
        if (!reread) {
          return std::unexpected(WriteError::notRoundTrippable(reread.error().description()));
        }
        if (!(*reread == *next)) {
          return std::unexpected(
              WriteError::notRoundTrippable("decoded store differs from the input"));
        }
        // A store already on disk, byte for byte and private, is left alone:
        // its modification time then still says when the user last changed it.
        if (disk.bytes && *disk.bytes == *payload && disk.mode && (*disk.mode & 077) == 0) {
          return Outcome::unchanged;
        }
        if (auto committed = config_.commitAtomically(*payload, disk.path, disk.folder, disk.mode);
            !committed) {
          return std::unexpected(WriteError::fromConfig(std::move(committed).error()));
        }
        return Outcome::written;
      });
}

std::expected<TemplateStoreWriter::Outcome, TemplateStoreWriter::WriteError>
TemplateStoreWriter::write(const TemplateStore& store, const std::string& path,
                           const std::string& homeRoot) {
  return update(path, homeRoot, [&](const std::optional<TemplateStore>&) { return store; });
}

}  // namespace klovi::app
