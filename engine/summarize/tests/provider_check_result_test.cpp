#include "klovi/summarize/provider_check_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/summarize/check_error_class.h"
#include "klovi/summarize/check_http_classifier.h"

namespace klovi::summarize {

// Failure output shows the class and sentence instead of raw bytes.
void PrintTo(const CheckFailure& failure, std::ostream* out) {
  *out << rawValue(failure.errorClass) << ": " << failure.message;
}

namespace {

TEST(CheckErrorClassWords, RoundTripExactlyTheFiveWords) {
  for (const CheckErrorClass c :
       {CheckErrorClass::auth, CheckErrorClass::model, CheckErrorClass::endpoint,
        CheckErrorClass::network, CheckErrorClass::other}) {
    EXPECT_EQ(checkErrorClassFromRawValue(rawValue(c)), c);
  }
  EXPECT_EQ(rawValue(CheckErrorClass::endpoint), "endpoint");
  for (const char* word : {"Auth", " model", "network ", "", "rate_limit"}) {
    EXPECT_EQ(checkErrorClassFromRawValue(word), std::nullopt) << word;
  }
}

TEST(CheckLineTexts, EscapesWhatJsonNeedsAndNothingElse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"a/b", "a/b"},
      {"quote \" back \\", "quote \\\" back \\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {std::string("nul\0here", 8), "nul\\u0000here"},
      {"Zoë · ✓ 🎉", "Zoë · ✓ 🎉"},
      {"\x7f", "\x7f"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(failureJsonLine(CheckErrorClass::model, text),
              R"({"ok":false,"error_class":"model","message":")" + escaped + "\"}")
        << text;
  }
}

TEST(ProviderCheckResultLine, IsBuiltByHandInFixedOrder) {
  EXPECT_EQ(ProviderCheckResult::success().jsonLine(), R"({"ok":true})");
  EXPECT_EQ(ProviderCheckResult::failure(CheckErrorClass::other, "Unknown provider 'a\"b\\c\nd/e'")
                .jsonLine(),
            R"({"ok":false,"error_class":"other","message":"Unknown provider 'a\"b\\c\nd/e'"})");
  EXPECT_EQ((ProviderCheckResult{false, std::nullopt, std::nullopt}).jsonLine(),
            R"({"ok":false,"error_class":"other","message":""})");
  EXPECT_EQ(ProviderCheckResult::failure(CheckErrorClass::auth, "x").jsonLine(),
            R"({"ok":false,"error_class":"auth","message":"x"})");
}

TEST(CheckHTTPClassifierStatus, ClassesAndSentences) {
  struct Case {
    int status;
    std::string model;
    std::optional<CheckFailure> expected;
  };
  const std::vector<Case> cases = {
      {200, "m", std::nullopt},
      {299, "m", std::nullopt},
      {401, "m", CheckFailure{CheckErrorClass::auth, "Invalid API key (401)"}},
      {403, "m", CheckFailure{CheckErrorClass::auth, "Invalid API key (403)"}},
      {404, "gpt-x", CheckFailure{CheckErrorClass::model, "Model 'gpt-x' not found (404)"}},
      {400, "", CheckFailure{CheckErrorClass::model, "Model the configured model not found (400)"}},
      {429, "m",
       CheckFailure{CheckErrorClass::other,
                    "Rate limited (429). The key works, but the quota is used up."}},
      {500, "m", CheckFailure{CheckErrorClass::other, "Unexpected HTTP 500"}},
      {199, "m", CheckFailure{CheckErrorClass::other, "Unexpected HTTP 199"}},
      {302, "m", CheckFailure{CheckErrorClass::other, "Unexpected HTTP 302"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckHTTPClassifier::classify(c.status, c.model), c.expected) << c.status;
  }
}

TEST(CheckHTTPClassifierError, ClassesAndSentencesWithoutUserInfo) {
  const std::string endpoint = "https://user:sk-secret@llm.example:8443/v1";
  const std::string shown = "https://llm.example:8443/v1";
  struct Case {
    URLErrorCode code;
    CheckFailure expected;
  };
  const std::vector<Case> cases = {
      {URLErrorCode::cannotFindHost,
       {CheckErrorClass::endpoint, "Cannot resolve host for " + shown}},
      {URLErrorCode::dnsLookupFailed,
       {CheckErrorClass::endpoint, "Cannot resolve host for " + shown}},
      {URLErrorCode::cannotConnectToHost,
       {CheckErrorClass::network, "Network unreachable or connection refused (" + shown + ")"}},
      {URLErrorCode::networkConnectionLost,
       {CheckErrorClass::network, "Network unreachable or connection refused (" + shown + ")"}},
      {URLErrorCode::notConnectedToInternet,
       {CheckErrorClass::network, "Network unreachable or connection refused (" + shown + ")"}},
      {URLErrorCode::timedOut, {CheckErrorClass::endpoint, "Connection timed out (" + shown + ")"}},
      {URLErrorCode::badURL, {CheckErrorClass::endpoint, "Invalid endpoint URL: " + shown}},
      {URLErrorCode::dataLengthExceedsMaximum,
       {CheckErrorClass::other, "Unexpected error: the body is too large"}},
      {URLErrorCode::notURLError,
       {CheckErrorClass::other, "Unexpected error: the body is too large"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        CheckHTTPClassifier::classify(TransportError(c.code, "the body is too large"), endpoint),
        c.expected)
        << codeName(c.code);
  }
  EXPECT_EQ(CheckHTTPClassifier::withoutUserInfo("http://localhost:11434"),
            "http://localhost:11434");
  EXPECT_EQ(CheckHTTPClassifier::withoutUserInfo("http://a@b/c@d"), "http://b/c@d");
}

}  // namespace
}  // namespace klovi::summarize
