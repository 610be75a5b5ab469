// ChatReply: the reading of a 2xx chat-completions body. A plain value.
#pragma once

#include <optional>
#include <string>

namespace klovi::summarize {

struct ChatReply {
  enum class Kind {
    answer,         // `text` holds the trimmed answer, never empty
    reasoningOnly,  // the model reasoned (or, on the OpenAI host, ran out) without answering
    unusable,       // anything else
  };
  Kind kind = Kind::unusable;
  std::string text;
  // The choice's finish_reason when it is a string (reasoningOnly only).
  std::optional<std::string> finishReason;

  static ChatReply answer(std::string text) { return {Kind::answer, std::move(text), {}}; }
  static ChatReply reasoningOnly(std::optional<std::string> finishReason) {
    return {Kind::reasoningOnly, {}, std::move(finishReason)};
  }
  static ChatReply unusable() { return {Kind::unusable, {}, {}}; }

  friend bool operator==(const ChatReply&, const ChatReply&) = default;
};

}  // namespace klovi::summarize
