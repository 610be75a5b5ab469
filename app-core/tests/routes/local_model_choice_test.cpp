/*
 * Checks that the stored model text, the choice made from it, the picker id and the display name
 * agree. Stored text is turned into a choice, and a picker row leads back to one through its id,
 * so both ways must end at the same values.
 */
#include "klovi/app/routes/local_model_choice.h"

#include <gtest/gtest.h>

namespace klovi::app {
namespace {

using K = LocalModelChoice::Kind;

TEST(LocalModelChoiceFormsTest, StoredTextPickerIdAndNameAgree) {
  struct Case {
    std::string stored;
    K kind;
    std::string raw;
    std::string_view id;
    std::optional<std::string_view> name;
  };
  // White space around the text is trimmed, and blank text means automatic. Known models are
  // matched with exact case: the lower-case Qwen name becomes a custom choice and keeps its own
  // spelling.
  const Case cases[] = {
      {" \n\t", K::automatic, "", "automatic", std::nullopt},
      {"  mlx-community/Llama-3.2-3B-Instruct-4bit\n", K::llama3B,
       "mlx-community/Llama-3.2-3B-Instruct-4bit", "llama-3b", "Llama 3.2 3B"},
      {"mlx-community/Llama-3.1-8B-Instruct-4bit", K::llama8B,
       "mlx-community/Llama-3.1-8B-Instruct-4bit", "llama-8b", "Llama 3.1 8B"},
      {"mlx-community/Qwen2.5-14B-Instruct-4bit", K::qwen14B,
       "mlx-community/Qwen2.5-14B-Instruct-4bit", "qwen-14b", "Qwen 2.5 14B"},
      {"mlx-community/qwen2.5-14b-instruct-4bit", K::custom,
       "mlx-community/qwen2.5-14b-instruct-4bit", "custom", std::nullopt},
      {" my/own-model ", K::custom, "my/own-model", "custom", std::nullopt},
  };
  for (const auto& c : cases) {
    const LocalModelChoice choice(c.stored);
    EXPECT_EQ(choice.kind, c.kind) << c.stored;
    EXPECT_EQ(choice.raw(), c.raw) << c.stored;
    EXPECT_EQ(choice.id(), c.id) << c.stored;
    EXPECT_EQ(choice.displayName(), c.name) << c.stored;
    // Storing raw() and reading it back must give the same choice, or a saved setting would change
    // at the next start.
    EXPECT_EQ(LocalModelChoice(choice.raw()), choice) << c.stored;
  }
}

TEST(LocalModelChoiceFormsTest, PickerRowsNameTheirChoices) {
  const auto& rows = LocalModelChoice::pickerRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0],
            (LocalModelChoice::PickerRow{"automatic", "Automatic (by transcript length)"}));
  EXPECT_EQ(rows[1].label, "Llama 3.2 3B (fast, ~2 GB)");
  EXPECT_EQ(rows[4], (LocalModelChoice::PickerRow{"custom", "Custom\u2026"}));
  for (const auto& row : rows) {
    const auto choice = LocalModelChoice::named(row.id);
    // The custom row has no choice of its own, because its id does not say which model is meant.
    if (row.id == "custom") {
      EXPECT_EQ(choice, std::nullopt);
    } else {
      ASSERT_TRUE(choice) << row.id;
      EXPECT_EQ(choice->id(), row.id);
    }
  }
  EXPECT_EQ(LocalModelChoice::named(""), std::nullopt);
  // Row ids are matched with exact case too.
  EXPECT_EQ(LocalModelChoice::named("Llama-3b"), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
