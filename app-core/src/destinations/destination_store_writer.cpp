#include "klovi/app/destinations/destination_store_writer.h"

#include <fmt/format.h>

#include "klovi/app/destinations/template_store_writer.h"
#include "klovi/app/env/env_lock.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/file_util.h"

namespace klovi::app {
namespace {

using delivery::DestinationProfileStore;
using delivery::SchemaCodec;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

using WriteError = DestinationStoreWriter::WriteError;

WriteError WriteError::invalidStore(std::vector<std::string> problems) {
  WriteError error(Kind::invalidStore, {});
  error.problems_ = std::move(problems);
  return error;
}
WriteError WriteError::notRoundTrippable(std::string detail) {
  return WriteError(Kind::notRoundTrippable, std::move(detail));
}
WriteError WriteError::alreadyExists(std::string path) {
  return WriteError(Kind::alreadyExists, std::move(path));
}
WriteError WriteError::existingUnreadable(std::string reason) {
  return WriteError(Kind::existingUnreadable, std::move(reason));
}
WriteError WriteError::encodeFailed(std::string detail) {
  return WriteError(Kind::encodeFailed, std::move(detail));
}
WriteError WriteError::fromConfig(ConfigWriterError error) {
  WriteError out(Kind::config, {});
  out.config_ = std::move(error);
  return out;
}

std::string WriteError::userText() const {
  switch (kind_) {
    case Kind::invalidStore:
      return "Klovi can't save your destinations: " + joined(problems_, "; ");
    case Kind::notRoundTrippable:
      return "Klovi can't save your destinations: the file it was about to write would not read "
             "back correctly (" +
             detail_ + "). This is a bug in Klovi \u2014 please report it.";
    case Kind::alreadyExists:
      return "A destinations file already exists at " + detail_ + "; refusing to replace it.";
    case Kind::existingUnreadable:
      return "Your destinations file can't be read (" + detail_ +
             "). Fix or remove it, then try again. Klovi won't overwrite a file it can't read.";
    case Kind::encodeFailed:
      return "Klovi can't save your destinations: " + detail_;
    case Kind::config:
      return config_->userText();
  }
  return {};
}

std::expected<std::string, WriteError> DestinationStoreWriter::encode(
    const DestinationProfileStore& store) {
  auto line = SchemaCodec::encodeLine(store);
  if (!line) return std::unexpected(WriteError::encodeFailed(line.error().description()));
  line->push_back('\n');
  return std::move(*line);
}

std::expected<DestinationStoreWriter::Outcome, WriteError> DestinationStoreWriter::update(
    const std::string& path, const std::string& homeRoot, bool replacing,
    const Transform& transform) {
  const auto configError = [](ConfigWriterError error) {
    return std::unexpected(WriteError::fromConfig(std::move(error)));
  };
  const std::string folder = platform::parentPath(path);
  auto approved = config_.approvedWritableParent(folder, homeRoot);
  if (!approved) return configError(approved.error());
  const std::string storePath =
      *approved == folder ? path : *approved + "/" + platform::baseName(path);

  auto lock = EnvLock::open(sys_.fs, *approved + "/" + std::string(kLockName));
  if (!lock) return configError(lock.error());
  if (auto held = lock->acquire(sys_.clock, kLockTimeout); !held) return configError(held.error());
  struct Unlock {
    EnvLock& lock;
    ~Unlock() { lock.release(); }
  } unlock{*lock};

  std::optional<DestinationProfileStore> current;
  std::optional<std::uint32_t> existingMode;
  if (auto status = sys_.fs.lstat(storePath); !status) {
    if (!status.error().isNotFound()) {
      return configError(ConfigWriterError::ioFailure(
          fmt::format("lstat({}) errno={}", storePath, status.error().code())));
    }
  } else if (!replacing) {
    // Whatever is there (a file, a folder, a dangling link) is the user's.
    return std::unexpected(WriteError::alreadyExists(storePath));
  } else if (!status->isRegular()) {
    return configError(ConfigWriterError::symlinkedOrIrregularTarget(storePath));
  } else {
    existingMode = status->mode & 0777;
    auto bytes = TemplateStoreWriter::readBounded(
        sys_.fs, storePath, TemplateStoreWriter::Identity{status->device, status->inode});
    if (const auto* failed = std::get_if<TemplateStoreWriter::Failed>(&bytes)) {
      return std::unexpected(WriteError::existingUnreadable(failed->reason));
    }
    if (const auto* data = std::get_if<std::string>(&bytes)) {
      auto decoded = SchemaCodec::decode<DestinationProfileStore>(*data);
      if (!decoded) {
        return std::unexpected(WriteError::existingUnreadable(decoded.error().description()));
      }
      current = std::move(*decoded);
    }
  }

  auto next = transform(current);
  if (!next) return Outcome::abandoned;
  std::vector<std::string> problems;
  for (const auto& problem : next->validateForWrite()) problems.push_back(problem.message);
  if (!problems.empty()) return std::unexpected(WriteError::invalidStore(std::move(problems)));
  auto payload = encode(*next);
  if (!payload) return std::unexpected(std::move(payload).error());
  auto reread = SchemaCodec::decode<DestinationProfileStore>(*payload);
  if (!reread) return std::unexpected(WriteError::notRoundTrippable(reread.error().description()));
  if (!(*reread == *next)) {
    return std::unexpected(WriteError::notRoundTrippable("decoded store differs from the input"));
  }

  if (replacing) {
    if (auto committed = config_.commitAtomically(*payload, storePath, *approved, existingMode);
        !committed) {
      return configError(committed.error());
    }
  } else {
    if (auto committed = commitExclusively(*payload, storePath, *approved); !committed) {
      return std::unexpected(std::move(committed).error());
    }
  }
  return Outcome::written;
}

std::expected<DestinationStoreWriter::Outcome, WriteError> DestinationStoreWriter::write(
    const DestinationProfileStore& store, const std::string& path, const std::string& homeRoot,
    bool replacing) {
  return update(path, homeRoot, replacing,
                [&](const std::optional<DestinationProfileStore>&) { return store; });
}

std::expected<void, WriteError> DestinationStoreWriter::commitExclusively(
    std::string_view payload, const std::string& writePath, const std::string& dir) {
  const std::string tempPath = dir + "/.cw-" + sys_.random.uuid();
  auto file = sys_.fs.open(
      tempPath, {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0600});
  if (!file) {
    return std::unexpected(WriteError::fromConfig(ConfigWriterError::ioFailure(
        fmt::format("open({}) errno={}", tempPath, file.error().code()))));
  }
  const auto fail = [&](WriteError error) {
    (*file).reset();
    (void)sys_.fs.unlink(tempPath);
    return std::unexpected(std::move(error));
  };
  const auto ioFailure = [](std::string_view step, const platform::Error& error) {
    return WriteError::fromConfig(
        ConfigWriterError::ioFailure(fmt::format("{} errno={}", step, error.code())));
  };
  if (auto written = (*file)->write(payload); !written) {
    return fail(ioFailure("short write", written.error()));
  }
  if (auto synced = (*file)->sync(); !synced) return fail(ioFailure("fsync", synced.error()));
  // link(2) never replaces: a file that appeared since the inspection wins,
  // and a reader sees no file or the whole new one.
  if (auto linked = sys_.fs.link(tempPath, writePath); !linked) {
    if (linked.error().isAlreadyExists()) return fail(WriteError::alreadyExists(writePath));
    return fail(WriteError::fromConfig(ConfigWriterError::ioFailure(
        fmt::format("link({}) errno={}", writePath, linked.error().code()))));
  }
  // The file is in place; a lost folder sync only weakens crash safety.
  (void)sys_.fs.syncDirectory(dir);
  (*file).reset();
  (void)sys_.fs.unlink(tempPath);
  return {};
}

}  // namespace klovi::app
