// SummarizeInstructions: the user's optional per-run instructions, made safe
// to append to any system prompt as quoted data between fixed markers, and
// cut to the room the prompt leaves under the composed-prompt cap.
//
// Thread-safe: pure functions; overheadScalars() is computed once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::templates::SummarizeInstructions {

inline constexpr std::string_view fenceOpen = "<<<INSTRUCTIONS";
inline constexpr std::string_view fenceClose = ">>>";

// Unicode scalars of the wrapper around the instructions (the wrapped form
// of an empty text).
std::size_t overheadScalars();

// The instructions folded to one inert line with the markers removed, cut
// to clamp(8000 - basePromptScalars - overheadScalars(), 0, 1000) scalars.
std::string normalized(std::string_view instructions, std::size_t basePromptScalars);

// The quoted block to append directly after a system prompt of
// `basePromptScalars` scalars, or nothing when normalized() is empty. The
// prompt plus the block stays within 8000 scalars.
std::optional<std::string> block(std::string_view instructions, std::size_t basePromptScalars);

}  // namespace klovi::templates::SummarizeInstructions
