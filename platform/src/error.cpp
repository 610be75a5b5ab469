/*
 * Builds the platform's error values and turns them into text. Errors made from an errno keep its
 * number as their code, while the named factories store 0, and the text methods branch on that: a
 * nonzero code is explained by the system's wording or number, a zero code by the stored message.
 */
#include "klovi/platform/error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace klovi::platform {

std::string_view kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::notFound:
      return "notFound";
    case ErrorKind::alreadyExists:
      return "alreadyExists";
    case ErrorKind::permission:
      return "permission";
    case ErrorKind::notRegular:
      return "notRegular";
    case ErrorKind::notDirectory:
      return "notDirectory";
    case ErrorKind::wouldBlock:
      return "wouldBlock";
    case ErrorKind::invalidArgument:
      return "invalidArgument";
    case ErrorKind::noSpace:
      return "noSpace";
    case ErrorKind::tooLarge:
      return "tooLarge";
    case ErrorKind::notSupported:
      return "notSupported";
    case ErrorKind::io:
      return "io";
  }
  // Reached only by a value outside the cases above; with no default label, the compiler can warn
  // when a new kind is left out.
  return "io";
}

std::string errnoMessage(int err) {
  // strerror_r gives "Success" for 0, which would read as the cause of the
  // very failure it is quoted for.
  if (err == 0) return std::string(kNoSystemReason);
  // strerror_r (GNU form) may return a static string instead of filling buf.
  char buf[256];
  // The result may point into buf, so it is copied into the returned string before buf goes.
  return strerror_r(err, buf, sizeof buf);
}

Error::Error(ErrorKind kind, int code, std::string path, std::string message)
    : kind_(kind), code_(code), path_(std::move(path)), message_(std::move(message)) {}

// Errnos not listed become io but keep their number in the code. The kinds notRegular and tooLarge
// are never chosen here; they come from their own factories.
Error Error::fromErrno(int err, std::string path, std::string_view what) {
  ErrorKind kind = ErrorKind::io;
  switch (err) {
    case ENOENT:
      kind = ErrorKind::notFound;
      break;
    case EEXIST:
    // Shares a kind with EEXIST, so only the code tells the two apart.
    case ENOTEMPTY:
      kind = ErrorKind::alreadyExists;
      break;
    case EACCES:
    case EPERM:
      kind = ErrorKind::permission;
      break;
    case ENOTDIR:
      kind = ErrorKind::notDirectory;
      break;
    // On Linux EWOULDBLOCK has the same value, so this covers both.
    case EAGAIN:
      kind = ErrorKind::wouldBlock;
      break;
    case EINVAL:
      kind = ErrorKind::invalidArgument;
      break;
    case ENOSPC:
    case EDQUOT:
      kind = ErrorKind::noSpace;
      break;
    case EOPNOTSUPP:
      kind = ErrorKind::notSupported;
      break;
    default:
      break;
  }
  std::string text = errnoMessage(err);
  std::string message = what.empty() ? std::move(text) : fmt::format("{}: {}", what, text);
  return Error(kind, err, std::move(path), std::move(message));
}

Error Error::notFound(std::string path, std::string message) {
  return Error(ErrorKind::notFound, 0, std::move(path), std::move(message));
}

Error Error::notRegular(std::string path, std::string message) {
  return Error(ErrorKind::notRegular, 0, std::move(path), std::move(message));
}

Error Error::notDirectory(std::string path, std::string message) {
  return Error(ErrorKind::notDirectory, 0, std::move(path), std::move(message));
}

// Here and in io the message comes first and the path second, the reverse of the other factories.
// Both are strings, so swapped arguments would still compile.
Error Error::invalidArgument(std::string message, std::string path) {
  return Error(ErrorKind::invalidArgument, 0, std::move(path), std::move(message));
}

Error Error::tooLarge(std::string path, std::string message) {
  return Error(ErrorKind::tooLarge, 0, std::move(path), std::move(message));
}

Error Error::io(std::string message, std::string path) {
  return Error(ErrorKind::io, 0, std::move(path), std::move(message));
}

// With a code set, this gives the system's text alone, without the "what" prefix that fromErrno
// put into the message.
std::string Error::reason() const {
  if (code_ != 0) return errnoMessage(code_);
  if (!message_.empty()) return message_;
  return std::string(kNoSystemReason);
}

std::string Error::errnoOrReason() const {
  if (code_ != 0) return fmt::format("errno {}", code_);
  return reason();
}

// ENOENT on path "/a" with what "open" reads "/a: open: No such file or directory (errno 2)".
std::string Error::toString() const {
  std::string out;
  if (!path_.empty()) out = path_ + ": ";
  out += message_;
  if (code_ != 0) out += fmt::format(" (errno {})", code_);
  return out;
}

}  // namespace klovi::platform
