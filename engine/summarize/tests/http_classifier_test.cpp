/*
 * Pins how an HTTP status or a transport error code is sorted into an ErrorClass. Both tests walk
 * a table through the overloaded HTTPClassifier::errorClass: one overload takes a status and may
 * answer with no class, the other takes a TransportError. The checks don't stop at a mismatch, so
 * one run reports each row that is off.
 */
#include "http_classifier.h"

#include <gtest/gtest.h>

namespace klovi::summarize {
namespace {

// Success is 200 up to and including 299 and has no class; the neighbours 199 and 300 are already
// other. 408 and 503 are other too, not connection, which is kept for transport errors.
TEST(HTTPClassifierTest, StatusTable) {
  const std::pair<int, std::optional<ErrorClass>> cases[] = {
      {200, std::nullopt},      {204, std::nullopt},      {299, std::nullopt},
      {199, ErrorClass::other}, {300, ErrorClass::other}, {301, ErrorClass::other},
      {401, ErrorClass::auth},  {403, ErrorClass::auth},  {429, ErrorClass::rateLimit},
      {404, ErrorClass::other}, {408, ErrorClass::other}, {500, ErrorClass::other},
      {100, ErrorClass::other}, {503, ErrorClass::other},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(HTTPClassifier::errorClass(status), expected) << status;
  }
}

TEST(HTTPClassifierTest, ErrorTable) {
  // Only failing to reach the server, or losing it, is connection. A cancelled request or a failed
  // secure connection is other.
  const std::pair<URLErrorCode, ErrorClass> cases[] = {
      {URLErrorCode::timedOut, ErrorClass::connection},
      {URLErrorCode::cannotConnectToHost, ErrorClass::connection},
      {URLErrorCode::networkConnectionLost, ErrorClass::connection},
      {URLErrorCode::notConnectedToInternet, ErrorClass::connection},
      {URLErrorCode::cannotFindHost, ErrorClass::connection},
      {URLErrorCode::dnsLookupFailed, ErrorClass::connection},
      {URLErrorCode::cancelled, ErrorClass::other},
      {URLErrorCode::badServerResponse, ErrorClass::other},
      {URLErrorCode::dataLengthExceedsMaximum, ErrorClass::other},
      {URLErrorCode::badURL, ErrorClass::other},
      {URLErrorCode::secureConnectionFailed, ErrorClass::other},
      {URLErrorCode::unknown, ErrorClass::other},
      {URLErrorCode::notURLError, ErrorClass::other},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(HTTPClassifier::errorClass(TransportError(code, "x")), expected) << codeName(code);
  }
}

}  // namespace
}  // namespace klovi::summarize
