/*
 * Turns a stored model setting into a choice and back, and supplies the rows a picker shows. Blank
 * text means automatic, three known strings map to preset models, and other text is kept as a
 * custom model. The short IDs in the picker rows, named and id must stay in step, since they link
 * a row to its choice.
 */
#include "klovi/app/routes/local_model_choice.h"

namespace klovi::app {
namespace {

bool isSpaceOrBreak(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpaceOrBreak(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpaceOrBreak(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

LocalModelChoice::LocalModelChoice(std::string_view raw) {
  // Trimming comes first, so surrounding whitespace neither hides a preset nor ends up in the
  // custom text. The match itself is exact and case-sensitive.
  const std::string_view text = trimmed(raw);
  if (text.empty()) {
    kind = Kind::automatic;
  } else if (text == kLlama3BRaw) {
    kind = Kind::llama3B;
  } else if (text == kLlama8BRaw) {
    kind = Kind::llama8B;
  } else if (text == kQwen14BRaw) {
    kind = Kind::qwen14B;
  } else {
    kind = Kind::custom;
    custom = std::string(text);
  }
}

// The rows have static storage, so the returned reference stays valid for the life of the program.
const std::array<LocalModelChoice::PickerRow, 5>& LocalModelChoice::pickerRows() {
  static constexpr std::array<PickerRow, 5> rows = {{
      {"automatic", "Automatic (by transcript length)"},
      {"llama-3b", "Llama 3.2 3B (fast, ~2 GB)"},
      {"llama-8b", "Llama 3.1 8B (~5 GB)"},
      {"qwen-14b", "Qwen 2.5 14B (~8 GB)"},
      {"custom", "Custom\u2026"},
  }};
  return rows;
}

// Goes through the constructor, so a picked row equals the same setting read from text. "custom"
// gives no choice, as does an unknown ID: the ID alone does not carry the model text.
std::optional<LocalModelChoice> LocalModelChoice::named(std::string_view id) {
  if (id == "automatic") return LocalModelChoice("");
  if (id == "llama-3b") return LocalModelChoice(kLlama3BRaw);
  if (id == "llama-8b") return LocalModelChoice(kLlama8BRaw);
  if (id == "qwen-14b") return LocalModelChoice(kQwen14BRaw);
  return std::nullopt;
}

// Gives the text the constructor accepts. It is the trimmed form, so " my-model " comes back as
// "my-model".
std::string LocalModelChoice::raw() const {
  switch (kind) {
    case Kind::automatic:
      return {};
    case Kind::llama3B:
      return std::string(kLlama3BRaw);
    case Kind::llama8B:
      return std::string(kLlama8BRaw);
    case Kind::qwen14B:
      return std::string(kQwen14BRaw);
    case Kind::custom:
      return custom;
  }
  return {};
}

std::string_view LocalModelChoice::id() const {
  switch (kind) {
    case Kind::automatic:
      return "automatic";
    case Kind::llama3B:
      return "llama-3b";
    case Kind::llama8B:
      return "llama-8b";
    case Kind::qwen14B:
      return "qwen-14b";
    case Kind::custom:
      return "custom";
  }
  return "custom";
}

std::optional<std::string_view> LocalModelChoice::displayName() const {
  switch (kind) {
    case Kind::llama3B:
      return kLlama3BName;
    case Kind::llama8B:
      return kLlama8BName;
    case Kind::qwen14B:
      return kQwen14BName;
    // Neither of these stands for one preset model, so there is no fixed name and the caller must
    // word it.
    case Kind::automatic:
    case Kind::custom:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace klovi::app
