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

}  // namespace klovi::app
