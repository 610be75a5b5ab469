// app::LocalModelChoice: which on-device language model writes summaries,
// read from the stored model text (the settings' model override, or the
// model a ledger line names): left to the engine, one of the three models
// the engine knows, or a model the user named.
//
// Threading: a plain value; any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::app {

struct LocalModelChoice {
  enum class Kind { automatic, llama3B, llama8B, qwen14B, custom };

  // The repository ids of the three known models, as the engine names them.
  static constexpr std::string_view kLlama3BRaw = "mlx-community/Llama-3.2-3B-Instruct-4bit";
  static constexpr std::string_view kLlama8BRaw = "mlx-community/Llama-3.1-8B-Instruct-4bit";
  static constexpr std::string_view kQwen14BRaw = "mlx-community/Qwen2.5-14B-Instruct-4bit";

  // The text trimmed of white space and line breaks: empty is automatic, a
  // known repository id its model, anything else custom with the trimmed
  // text.
  explicit LocalModelChoice(std::string_view raw);

  Kind kind = Kind::automatic;
  std::string custom;  // the trimmed text, for `custom` only

  friend bool operator==(const LocalModelChoice&, const LocalModelChoice&) = default;
};

}  // namespace klovi::app
