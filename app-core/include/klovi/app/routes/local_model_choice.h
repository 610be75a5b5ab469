// app::LocalModelChoice: which on-device language model writes summaries,
// read from the stored model text (the settings' model override, or the
// model a ledger line names): left to the engine, one of the three models
// the engine knows, or a model the user named.
//
// Threading: a plain value; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

struct LocalModelChoice {
  enum class Kind { automatic, llama3B, llama8B, qwen14B, custom };

  // The repository ids of the three known models, as the engine names them.
  static constexpr std::string_view kLlama3BRaw = "mlx-community/Llama-3.2-3B-Instruct-4bit";
  static constexpr std::string_view kLlama8BRaw = "mlx-community/Llama-3.1-8B-Instruct-4bit";
  static constexpr std::string_view kQwen14BRaw = "mlx-community/Qwen2.5-14B-Instruct-4bit";
  // Their short names, as a recording's summary line shows them.
  static constexpr std::string_view kLlama3BName = "Llama 3.2 3B";
  static constexpr std::string_view kLlama8BName = "Llama 3.1 8B";
  static constexpr std::string_view kQwen14BName = "Qwen 2.5 14B";

  // One row of the model picker.
  struct PickerRow {
    std::string_view id;
    std::string_view label;
    friend bool operator==(const PickerRow&, const PickerRow&) = default;
  };
  // "automatic", "llama-3b", "llama-8b", "qwen-14b", "custom", in that order,
  // with their labels.
  static const std::array<PickerRow, 5>& pickerRows();
  // The choice of a picker row: the automatic row and the three models;
  // none for "custom" (the user types that one) and every other id.
  static std::optional<LocalModelChoice> named(std::string_view id);

  // The text trimmed of white space and line breaks: empty is automatic, a
  // known repository id its model, anything else custom with the trimmed
  // text.
  explicit LocalModelChoice(std::string_view raw);

  // The value to store: empty for automatic, the repository id of a model,
  // the custom text.
  std::string raw() const;
  // The picker row id of the choice.
  std::string_view id() const;
  // The short name of the three known models; none otherwise.
  std::optional<std::string_view> displayName() const;

  Kind kind = Kind::automatic;
  std::string custom;  // the trimmed text, for `custom` only

  friend bool operator==(const LocalModelChoice&, const LocalModelChoice&) = default;
};

}  // namespace klovi::app
