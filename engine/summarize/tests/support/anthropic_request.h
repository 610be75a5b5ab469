// Checks shared by the tests that talk to the Anthropic Messages endpoint
// over loopback: the request line and the headers every call carries.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "klovi/testing/loopback_server.h"

namespace klovi::summarize::testing {

// Expects `request` to be a JSON POST of /v1/messages with `key` as its API
// key and the API version the provider pins.
inline void expectMessagesPost(const klovi::testing::RecordedRequest& request,
                               const std::string& key) {
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), key);
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
}

}  // namespace klovi::summarize::testing
