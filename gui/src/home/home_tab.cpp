/*
 * Maps tokens and settings segments to home tabs, and gives each tab its tag and title. Both
 * lookups go through one constant table, and a tag given by tag() leads back to the same tab
 * through from().
 */
#include "klovi/gui/home/home_tab.h"

namespace klovi::gui::home {
namespace {

struct Token {
  std::string_view word;
  HomeTab::Value tab;
};

// Two tabs answer to a second word: "summaries" to summarization and "quicknotes" to voice. The
// words that tag() returns must stay listed, because the rail hands them back to from().
constexpr Token kTokens[] = {
    {"general", HomeTab::general},
    {"transcription", HomeTab::transcription},
    {"summarization", HomeTab::summarization},
    {"summaries", HomeTab::summarization},
    {"providers", HomeTab::providers},
    {"recordings", HomeTab::recordings},
    {"voice", HomeTab::voice},
    {"quicknotes", HomeTab::voice},
    {"dictation", HomeTab::dictation},
};

}  // namespace

// The match is exact, so "General" finds no tab, just as an absent token.
std::optional<HomeTab> HomeTab::from(std::optional<std::string_view> token) {
  if (!token) return std::nullopt;
  for (const auto& known : kTokens) {
    if (known.word == *token) return HomeTab(known.tab);
  }
  return std::nullopt;
}

// Empty when the segment's token is not in the table.
std::optional<HomeTab> HomeTab::of(klovi::app::SettingsSegment segment) {
  return from(klovi::app::tabToken(segment));
}

std::string_view HomeTab::tag() const {
  switch (value_) {
    case general:
      return "general";
    case transcription:
      return "transcription";
    case summarization:
      return "summarization";
    case providers:
      return "providers";
    case recordings:
      return "recordings";
    case voice:
      return "voice";
    case dictation:
      return "dictation";
  }
  return "general";
}

std::string_view HomeTab::title() const {
  switch (value_) {
    case general:
      return "General";
    case transcription:
      return "Transcription";
    case summarization:
      return "Summaries";
    case providers:
      return "Providers";
    case recordings:
      return "Recordings";
    case voice:
      return "Quick Notes";
    case dictation:
      return "Dictation";
  }
  return "General";
}

}  // namespace klovi::gui::home
