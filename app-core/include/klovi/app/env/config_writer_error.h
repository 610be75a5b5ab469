// app::ConfigWriterError: why a write into the settings folder failed. Code
// branches on kind(); userText() is the sentence the user reads.
//
// A plain value: copyable, comparable (kind and detail).
#pragma once

#include <string>
#include <string_view>

#include "klovi/platform/error.h"

namespace klovi::app {

class ConfigWriterError {
 public:
  enum class Kind {
    invalidKey,                  // detail: the key
    shellSensitiveKey,           // detail: the key
    symlinkedParent,             // detail: the folder path as given
    symlinkedOrIrregularTarget,  // detail: the file path
    lockTimeout,                 // detail: the lock file's path
    ioFailure,                   // detail: a short technical account
    unsafeParentPath,            // detail: the folder path as given
  };

  static ConfigWriterError invalidKey(std::string key);
  static ConfigWriterError shellSensitiveKey(std::string key);
  static ConfigWriterError symlinkedParent(std::string folder);
  static ConfigWriterError symlinkedOrIrregularTarget(std::string path);
  static ConfigWriterError lockTimeout(std::string lockPath);
  static ConfigWriterError ioFailure(std::string detail);
  // ioFailure of the step `step` ("open(<path>)", "fsync", ...) that failed
  // with `cause`: "<step> errno=N", or "<step>: " and the cause's words
  // when it had no errno (never "errno=0").
  static ConfigWriterError ioFailure(std::string_view step, const platform::Error& cause);
  static ConfigWriterError unsafeParentPath(std::string folder);

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  // The whole sentence for the user, naming the fix.
  std::string userText() const;

  friend bool operator==(const ConfigWriterError&, const ConfigWriterError&) = default;

 private:
  ConfigWriterError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace klovi::app
