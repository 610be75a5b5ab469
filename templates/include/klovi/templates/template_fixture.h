// TemplateFixture: the preview sample, a short staged meeting transcript in
// the engine's Markdown transcript form, which the template editor's live
// preview summarizes so that a user sees what a template produces.
//
// Thread-safe: the text is a constant.
#pragma once

#include <string_view>

namespace klovi::templates::TemplateFixture {

// Names no real recording; only the sample's audio line uses it.
inline constexpr std::string_view audioPath = ".recordings/preview-sample.m4a";

// "## 🎙️ Transcript", the audio line, a blank line, then 20 alternating
// turns of "me" and "others" (label line, speech, blank line).
std::string_view stagedTranscript();

}  // namespace klovi::templates::TemplateFixture
