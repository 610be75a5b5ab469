// Small builders for segment fixtures in the transcription tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "klovi/transcription/segment.h"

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

}  // namespace klovi::engine::testing
