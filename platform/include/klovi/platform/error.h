// platform::Error: what went wrong in a call to the operating system.
//
// An error has a kind (the one thing callers branch on), the OS error number
// when there was one (kept exactly, so a caller can quote it or tell EACCES
// from EPERM), the path the call concerned, and a message for people. The
// printed form (toString) may change; code must not parse it.
//
// Errors are plain values: copyable, comparable by field, safe to share.
#pragma once

#include <string>
#include <string_view>

namespace klovi::platform {

enum class ErrorKind {
  notFound,         // ENOENT: no such file or folder
  alreadyExists,    // EEXIST, ENOTEMPTY: the name is taken
  permission,       // EACCES, EPERM
  notRegular,       // the object is not a regular file (FIFO, folder, ...)
  notDirectory,     // ENOTDIR, or a folder was expected and something else is there
  wouldBlock,       // EAGAIN/EWOULDBLOCK: a non-blocking call could not proceed
  invalidArgument,  // EINVAL or a malformed argument (unknown time zone, bad pattern)
  noSpace,          // ENOSPC, EDQUOT: the disk or the quota is full
  tooLarge,         // the content exceeds a caller-given cap
  notSupported,     // EOPNOTSUPP: the file system cannot do what was asked
  io,               // every other failure (ELOOP, EIO, EISDIR, ...)
};

// "notFound", "alreadyExists", ...: the kind's name, for messages and tests.
std::string_view kindName(ErrorKind kind);

// The operating system's text for the error number `err` ("No such file or
// directory"), as strerror gives it. The one place in Klovi that turns an
// errno into words; every message that quotes the system goes through it.
// 0 is no error number: it reads kNoSystemReason, never the system's
// "Success".
std::string errnoMessage(int err);

// What errnoMessage(0) and a failure without an error number say.
inline constexpr std::string_view kNoSystemReason = "the system gave no reason";

class Error {
 public:
  // The one errno mapping. `err` is kept as code(); the kind follows the table
  // above; the message is errnoMessage(err), prefixed with `what` when given.
  // An `err` of 0 (a caller that read errno after a call that did not set
  // it) gives kind io and the message kNoSystemReason, never "Success".
  static Error fromErrno(int err, std::string path, std::string_view what = {});

  // Named constructors for failures that have no OS error number (code() == 0).
  static Error notFound(std::string path, std::string message = "no such file");
  static Error notRegular(std::string path, std::string message = "not a regular file");
  static Error notDirectory(std::string path, std::string message = "not a directory");
  static Error invalidArgument(std::string message, std::string path = {});
  static Error tooLarge(std::string path, std::string message = "larger than the read cap");
  static Error io(std::string message, std::string path = {});

  Error(ErrorKind kind, int code, std::string path, std::string message);

  ErrorKind kind() const { return kind_; }
  // The OS error number (errno) of the failed call; 0 when there was none.
  int code() const { return code_; }
  // The path the failed call concerned; may be empty.
  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }
  // The cause in words, for a sentence that names the operation itself:
  // the system's text for code() when there is one, else message() (the
  // words of a failure without an error number), else kNoSystemReason.
  std::string reason() const;
  // "errno N" for a failure with an error number, else reason(): for
  // messages that quote the number, so that none quotes errno 0.
  std::string errnoOrReason() const;

  bool isNotFound() const { return kind_ == ErrorKind::notFound; }
  bool isAlreadyExists() const { return kind_ == ErrorKind::alreadyExists; }
  bool isWouldBlock() const { return kind_ == ErrorKind::wouldBlock; }

  // "<path>: <message> (errno N)" for people; the form may change.
  std::string toString() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  int code_;
  std::string path_;
  std::string message_;
};

}  // namespace klovi::platform
