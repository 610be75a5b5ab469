/*
 * Builds the errors that saving the settings can return and words them for the user. Each factory
 * pairs a kind with one detail string, which is a key, a path or a description of the failed step,
 * and userText later sets that detail into the sentence for its kind. What a caller passes in is
 * therefore what the user reads.
 */
#include "klovi/app/env/config_writer_error.h"

namespace klovi::app {

ConfigWriterError ConfigWriterError::invalidKey(std::string key) {
  return {Kind::invalidKey, std::move(key)};
}
ConfigWriterError ConfigWriterError::shellSensitiveKey(std::string key) {
  return {Kind::shellSensitiveKey, std::move(key)};
}
ConfigWriterError ConfigWriterError::symlinkedParent(std::string folder) {
  return {Kind::symlinkedParent, std::move(folder)};
}
ConfigWriterError ConfigWriterError::symlinkedOrIrregularTarget(std::string path) {
  return {Kind::symlinkedOrIrregularTarget, std::move(path)};
}
ConfigWriterError ConfigWriterError::lockTimeout(std::string lockPath) {
  return {Kind::lockTimeout, std::move(lockPath)};
}
// userText puts the detail after a colon and adds a full stop, so it reads best without closing
// punctuation of its own.
ConfigWriterError ConfigWriterError::ioFailure(std::string detail) {
  return {Kind::ioFailure, std::move(detail)};
}
ConfigWriterError ConfigWriterError::ioFailure(std::string_view step,
                                               const platform::Error& cause) {
  // Code 0 means there is no errno to show, so the reason stands in. For the step "fsync", code 28
  // gives "fsync errno=28", while code 0 with the reason "closed" gives "fsync: closed".
  if (cause.code() == 0) return {Kind::ioFailure, std::string(step) + ": " + cause.reason()};
  return {Kind::ioFailure, std::string(step) + " errno=" + std::to_string(cause.code())};
}
ConfigWriterError ConfigWriterError::unsafeParentPath(std::string folder) {
  return {Kind::unsafeParentPath, std::move(folder)};
}

std::string ConfigWriterError::userText() const {
  const std::string cantSave = "Klovi can't save your settings: ";
  switch (kind_) {
    case Kind::invalidKey:
      return cantSave + "\"" + detail_ +
             "\" isn't a valid setting name. This is a bug in Klovi \u2014 please report it.";
    case Kind::shellSensitiveKey:
      return cantSave + "\"" + detail_ +
             "\" is a shell variable Klovi refuses to store in its settings file. This is a bug "
             "in Klovi \u2014 please report it.";
    case Kind::symlinkedParent:
      return cantSave + detail_ +
             " is a link that leads outside your home folder, and Klovi won't write through it. "
             "Point it at a folder inside your home folder (or move the real folder back) and "
             "try again.";
    case Kind::symlinkedOrIrregularTarget:
      return cantSave + detail_ +
             " is a link or a special file rather than a regular file. Remove or replace it and "
             "try again.";
    case Kind::lockTimeout:
      return "Klovi couldn't get exclusive access to your settings folder (" + detail_ +
             ") \u2014 another copy of Klovi may be writing to it. Quit any other Klovi window "
             "and try again.";
    case Kind::ioFailure:
      return "Klovi couldn't write your settings file: " + detail_ +
             ". Check that the folder is writable and the disk isn't full.";
    case Kind::unsafeParentPath:
      return cantSave + detail_ +
             " isn't a plain absolute folder path (it's relative, or it contains \"..\"). Point "
             "Klovi at a direct path and try again.";
  }
  // Reached when kind_ holds none of the listed values. The switch has no default, which lets a
  // compiler warn when a new kind lacks its message.
  return {};
}

}  // namespace klovi::app
