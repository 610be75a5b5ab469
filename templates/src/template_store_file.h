// TemplateStoreFile: reads and writes templates.json on a FileSystem, for
// the two programs that keep it (the template editor's store writer and the
// engine's summarization). Where the file lives is the caller's choice.
//
// Reading is bounded (TemplateLimits::maxStoreBytes) and never follows a
// symbolic link or opens anything but a regular file. Writing refuses a
// store that breaks a write rule or would not read back equal, refuses a
// symbolic link or other non-regular object at the path, and replaces the
// file atomically (a reader sees the old or the new document). Serialising
// writers (a lock) is the caller's job.
//
// Thread-safe as the FileSystem given; blocks on file I/O.
#pragma once

#include <expected>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/templates/template_store.h"

namespace klovi::templates {

struct TemplateStoreFileError {
  enum class Kind {
    notFound,            // nothing at the path
    notRegular,          // a symbolic link, folder, FIFO or other object
    tooLarge,            // over maxStoreBytes
    io,                  // the file system failed
    malformed,           // the bytes do not read as a store, or break a cap
    unsupportedVersion,  // written by a newer version
    refused,             // writing: a write rule is broken, or the bytes would not read back equal
  };

  Kind kind = Kind::io;
  std::string path;
  // For people and logs: the codec's description, the store's problems, or
  // the OS message.
  std::string message;

  // "<path>: <message>".
  std::string description() const;
};

class TemplateStoreFile {
 public:
  TemplateStoreFile() = delete;

  // The store in the file at `path`, caps applied. Errors as listed in
  // TemplateStoreFileError::Kind; nothing is returned with an error.
  [[nodiscard]] static std::expected<TemplateStore, TemplateStoreFileError> read(
      platform::FileSystem& fs, const std::string& path);

  // Writes the store's canonical JSON and one line feed to `path`, replacing
  // a regular file there (keeping its permission bits; 0600 when new).
  // Requires: the folder of `path` exists. On error the file is unchanged
  // (except when only the final folder sync failed: kind io, new content in
  // place).
  [[nodiscard]] static std::expected<void, TemplateStoreFileError> write(
      platform::FileSystem& fs, const std::string& path, const TemplateStore& store);
};

}  // namespace klovi::templates
