// The standard-error line splitter's limits, fed in pieces as a pipe hands
// them over.
#include "env/bounded_line_drain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::app::internal {
namespace {

std::vector<std::string> split(std::size_t lineBytes, std::size_t totalBytes, std::size_t lines,
                               const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  BoundedLineDrain drain(lineBytes, totalBytes, lines,
                         [&](const std::string& line) { out.push_back(line); });
  for (const auto& chunk : chunks) drain.consume(chunk);
  drain.finish();
  return out;
}

TEST(BoundedLineDrainTest, SplitsAcrossChunksCutsLongLinesAndSkipsEmptyOnes) {
  EXPECT_EQ(split(100, 1000, 100, {"one\r", "\n\ntw", "o\nthree"}),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(split(4, 1000, 100, {"abcdefgh\nxy\n"}),
            (std::vector<std::string>{"abcd\u2026", "xy"}));
  EXPECT_EQ(split(100, 1000, 100, {"bad \xFF byte\n"}),
            (std::vector<std::string>{"bad \uFFFD byte"}));
}

TEST(BoundedLineDrainTest, StopsEmittingAtTheLineAndByteLimits) {
  EXPECT_EQ(split(100, 1000, 2, {"a\nb\nc\nd\n"}), (std::vector<std::string>{"a", "b"}));
  // A line goes only when it fits in what is left; a later shorter one may.
  EXPECT_EQ(split(100, 5, 100, {"1234\n5678\nabcd\n1\n2\n"}),
            (std::vector<std::string>{"1234", "1"}));
}

TEST(BoundedLineDrainTest, RemembersTheLastFourLinesEvenWhenNotEmitted) {
  BoundedLineDrain drain(100, 1000, 1, [](const std::string&) {});
  drain.consume("a\nb\nc\nd\ne\n");
  EXPECT_EQ(drain.recent(), (std::deque<std::string>{"b", "c", "d", "e"}));
}

}  // namespace
}  // namespace klovi::app::internal
