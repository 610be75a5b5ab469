/*
 * Checks how system error numbers become errors with a kind, a path and a printed text, and how
 * the KLOVI_TRY macro hands errors up. An error keeps its original number beside the broader kind,
 * so callers can decide by either. Number zero gets a wording of its own, because the system's
 * text for it would claim success. Two small halving functions serve as the chain through which
 * the macro passes a value or an error.
 */
#include "klovi/platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "klovi/platform/try.h"

namespace klovi::platform {
namespace {

TEST(Error, ErrnoMapsToKindAndTheNumberSurvives) {
  struct Case {
    int err;
    ErrorKind kind;
  };
  // Several numbers share a kind: EEXIST and ENOTEMPTY are both alreadyExists, and only code()
  // tells them apart. Numbers without a kind of their own, such as ELOOP or EISDIR, end as io.
  for (const Case& c :
       {Case{ENOENT, ErrorKind::notFound}, Case{EEXIST, ErrorKind::alreadyExists},
        Case{ENOTEMPTY, ErrorKind::alreadyExists}, Case{EACCES, ErrorKind::permission},
        Case{EPERM, ErrorKind::permission}, Case{ENOTDIR, ErrorKind::notDirectory},
        Case{EWOULDBLOCK, ErrorKind::wouldBlock}, Case{EINVAL, ErrorKind::invalidArgument},
        Case{ENOSPC, ErrorKind::noSpace}, Case{EDQUOT, ErrorKind::noSpace},
        Case{ELOOP, ErrorKind::io}, Case{EIO, ErrorKind::io}, Case{EISDIR, ErrorKind::io},
        Case{ENXIO, ErrorKind::io}}) {
    Error error = Error::fromErrno(c.err, "/p");
    EXPECT_EQ(error.kind(), c.kind) << c.err;
    EXPECT_EQ(error.code(), c.err);
    EXPECT_EQ(error.path(), "/p");
  }
}

TEST(Error, PrintedFormNamesPathReasonAndErrno) {
  // The path, the operation and the reason are joined by colons, and the number follows in
  // brackets; an error that did not come from errno has no number to show.
  EXPECT_EQ(Error::fromErrno(EACCES, "/s/lock", "open").toString(),
            "/s/lock: open: Permission denied (errno 13)");
  EXPECT_EQ(Error::notRegular("/s/lock").toString(), "/s/lock: not a regular file");
  EXPECT_EQ(Error::tooLarge("/x").code(), 0);
}

// A caller that reads errno after a call that did not set it, or quotes
// the number of a failure that had none, must not be told "Success".
TEST(Error, NoErrorNumberIsNeverGivenAsTheCause) {
  EXPECT_EQ(errnoMessage(0), "the system gave no reason");
  const Error zero = Error::fromErrno(0, "/s/2026-12.md", "read");
  EXPECT_EQ(zero.kind(), ErrorKind::io);
  EXPECT_EQ(zero.code(), 0);
  EXPECT_EQ(zero.toString(), "/s/2026-12.md: read: the system gave no reason");
  // With neither path nor operation the message is the reason alone, with no colon left in front.
  EXPECT_EQ(Error::fromErrno(0, "").message(), "the system gave no reason");

  struct Case {
    Error error;
    const char* reason;
  };
  // For a numbered error the reason leaves out the operation: "Permission denied", not "open:
  // Permission denied". Without a number the message itself serves as reason, so zero keeps its
  // "read: ".
  for (const Case& c : {Case{Error::fromErrno(EACCES, "/p", "open"), "Permission denied"},
                        Case{Error::notRegular("/p"), "not a regular file"},
                        Case{Error::invalidArgument("is not valid UTF-8 at byte offset 7", "/p"),
                             "is not valid UTF-8 at byte offset 7"},
                        Case{Error(ErrorKind::io, 0, "/p", ""), "the system gave no reason"},
                        Case{zero, "read: the system gave no reason"}}) {
    EXPECT_EQ(c.error.reason(), c.reason) << c.error.toString();
    EXPECT_EQ(c.error.reason().find("Success"), std::string::npos);
  }
}

[[nodiscard]] std::expected<int, Error> half(int value) {
  if (value % 2 != 0) return std::unexpected(Error::invalidArgument("odd"));
  return value / 2;
}

[[nodiscard]] std::expected<int, Error> quarter(int value) {
  // The macro yields the value or returns the error from this function at once. For 8 the halves
  // are 4 and 2; for 6 the first is 3, which the second call refuses as odd.
  int once = KLOVI_TRY(half(value));
  return KLOVI_TRY(half(once));
}

TEST(KloviTry, PassesValuesOnAndReturnsTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  auto odd = quarter(6);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "odd");
}

}  // namespace
}  // namespace klovi::platform
