// Small builders for segment fixtures in the transcription tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/engine/segment.h"

namespace klovi::engine::testing {

// A segment from its JSON object text; fails the test when it is not one.
inline Segment seg(std::string_view json) {
  auto value = parseDocument(json);
  EXPECT_TRUE(value.has_value()) << json;
  if (!value) return Segment();
  auto s = Segment::decode(*value);
  EXPECT_TRUE(s.has_value()) << json;
  return s ? *s : Segment();
}

// The texts of the segments, "<none>" for a segment without one.
inline std::vector<std::string> texts(const std::vector<Segment>& segments) {
  std::vector<std::string> out;
  for (const Segment& s : segments) out.push_back(s.text().value_or("<none>"));
  return out;
}

// Sets (or, with nullopt, unsets) an environment variable for the life of
// the guard and restores the earlier state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace klovi::engine::testing
