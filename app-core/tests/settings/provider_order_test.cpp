/*
 * Checks the rules for the user's order of LLM providers, calling static functions that take an
 * order and return a new one, with no state between them. An empty order stands for all five
 * providers, names are cleaned before use, and `local-mlx` stays on whatever the order says.
 */
#include "klovi/app/settings/provider_order.h"

#include <gtest/gtest.h>

namespace klovi::app {
namespace {

using Order = ProviderOrder::Order;
using Row = ProviderOrder::Row;

const Order kAll = {"openai", "anthropic", "azure", "ollama", "local-mlx"};

TEST(ProviderOrderTest, NormalizeCleansOrFallsBackToAllFive) {
  // The first case shows the whole cleaning: blanks are trimmed and case is lowered, the second
  // `openai` is a duplicate and `gpt` is unknown, which leaves two. An order with nothing left
  // becomes all five.
  const std::pair<Order, Order> cases[] = {
      {{"  OpenAI ", "ollama", "openai", "gpt"}, {"openai", "ollama"}},
      {{}, kAll},
      {{"auto", "nope"}, kAll},
      {{"\tAzure\t"}, {"azure"}},
      // Line breaks are not blanks here.
      {{"openai\n", "anthropic"}, {"anthropic"}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ProviderOrder::normalize(input), expected);
}

TEST(ProviderOrderTest, RowsShowTheOrderOnThenTheRestOff) {
  // `local-mlx` is shown as on although the order leaves it out, placed after the chosen ones.
  // When the order names it, as below, it keeps its own place.
  EXPECT_EQ(ProviderOrder::rows({"ollama"}), (std::vector<Row>{{"ollama", true},
                                                               {"local-mlx", true},
                                                               {"openai", false},
                                                               {"anthropic", false},
                                                               {"azure", false}}));
  EXPECT_EQ(ProviderOrder::rows({"local-mlx", "openai"}), (std::vector<Row>{{"local-mlx", true},
                                                                            {"openai", true},
                                                                            {"anthropic", false},
                                                                            {"azure", false},
                                                                            {"ollama", false}}));
}

TEST(ProviderOrderTest, TheOnDeviceProviderAndTheLastOneCannotBeSwitchedOff) {
  EXPECT_FALSE(ProviderOrder::canDisable("ollama", {"ollama"}));
  EXPECT_TRUE(ProviderOrder::canDisable("ollama", {"ollama", "openai"}));
  EXPECT_FALSE(ProviderOrder::canDisable("local-mlx", kAll));
  EXPECT_FALSE(ProviderOrder::canDisable("azure", {"openai"}));

  // The empty order is read as all five first, so switching one off leaves four.
  EXPECT_EQ(ProviderOrder::setEnabled("openai", false, {}),
            (Order{"anthropic", "azure", "ollama", "local-mlx"}));
  EXPECT_EQ(ProviderOrder::setEnabled("local-mlx", false, kAll), kAll);
  EXPECT_EQ(ProviderOrder::setEnabled("openai", false, {"openai"}), (Order{"openai"}));
  // An unknown name adds nothing, but the order still comes back cleaned.
  EXPECT_EQ(ProviderOrder::setEnabled("gemini", true, {"Azure"}), (Order{"azure"}));
  EXPECT_EQ(ProviderOrder::setEnabled("ollama", true, {"azure"}), (Order{"azure", "ollama"}));
  EXPECT_EQ(ProviderOrder::setEnabled("OpenAI", true, {"azure"}), (Order{"azure"}));
}

TEST(ProviderOrderTest, PromoteAndMovePlaceTheProvider) {
  EXPECT_EQ(ProviderOrder::promote("azure", {"openai"}), (Order{"azure", "openai"}));
  EXPECT_EQ(ProviderOrder::promote("ollama", {"openai", "ollama"}), (Order{"ollama", "openai"}));

  const Order three = {"openai", "anthropic", "ollama"};
  // Moving down lands after the target and moving up lands before it, so the provider takes the
  // place the target had.
  EXPECT_EQ(ProviderOrder::move("openai", std::string_view("ollama"), three),
            (Order{"anthropic", "ollama", "openai"}));
  EXPECT_EQ(ProviderOrder::move("ollama", std::string_view("openai"), three),
            (Order{"ollama", "openai", "anthropic"}));
  // An index out of range is held to the ends: 10 becomes the last place and -3 the first.
  EXPECT_EQ(ProviderOrder::move("anthropic", 10L, three), (Order{"openai", "ollama", "anthropic"}));
  EXPECT_EQ(ProviderOrder::move("anthropic", -3L, three), (Order{"anthropic", "openai", "ollama"}));
  EXPECT_EQ(ProviderOrder::move("azure", 0L, three), three);
  EXPECT_EQ(ProviderOrder::move("azure", std::string_view("openai"), three), three);
  EXPECT_EQ(ProviderOrder::move("openai", std::string_view("azure"), three), three);
}

}  // namespace
}  // namespace klovi::app
