/*
 * Recognises Markdown block markers at the level of a single line and turns star and underscore
 * emphasis into i and b tags. The heading and list tests return the content with its marker
 * removed, or nullopt when the line is something else. inlineRuns cuts the text into plain
 * stretches and marker runs, has matchRuns pair the runs, then writes everything out in order. The
 * two share the run list: matchRuns reads each length as the full run, then overwrites it with the
 * count left unpaired, which is printed literally.
 */
#include "core/markdown_rules.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/notes_text.h"

namespace klovi::delivery::notes {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Delimiter matching over the runs; fills the opens and closes of each run.
void matchRuns(std::vector<EmphasisRun>& runs, std::vector<std::vector<int>>& opens,
               std::vector<std::vector<int>>& closes) {
  std::vector<int> remaining;
  for (const EmphasisRun& run : runs) remaining.push_back(run.length);
  std::array<std::vector<size_t>, 2> stacks;
  // Lowest run index still worth searching, per marker and kind of closer. A failed search raises
  // it, so later closers of that kind do not rescan openers already refused.
  std::array<std::array<size_t, 6>, 2> bottoms{};
  auto side = [](char marker) { return marker == '*' ? 0 : 1; };
  for (size_t c = 0; c < runs.size(); ++c) {
    const EmphasisRun& closer = runs[c];
    const int m = side(closer.marker);
    if (closer.canClose) {
      // Slots 0 to 2 are closers that can also open, 3 to 5 those that cannot; the skip test below
      // depends on nothing else about the closer.
      const size_t index = (closer.canOpen ? 0 : 3) + static_cast<size_t>(closer.length % 3);
      while (remaining[c] > 0) {
        std::vector<size_t>& stack = stacks[m];
        std::optional<size_t> found;
        for (size_t s = stack.size(); s-- > 0;) {
          const size_t o = stack[s];
          if (o < bottoms[m][index]) break;
          const EmphasisRun& opener = runs[o];
          const int sum = opener.length + closer.length;
          // In "*a**b*" the middle run can open and close, and 1 + 2 is divisible by 3, so it
          // pairs with neither neighbour. The outer stars pair and the middle two stay literal.
          if ((opener.canClose || closer.canOpen) && sum % 3 == 0 &&
              !(opener.length % 3 == 0 && closer.length % 3 == 0)) {
            continue;
          }
          found = s;
          break;
        }
        if (!found) {
          bottoms[m][index] = c;
          break;
        }
        const size_t o = stack[*found];
        // Takes all that both sides have, so three stars against three make one pair of 3, not a 2
        // and a 1.
        const int used = std::min(remaining[o], remaining[c]);
        remaining[o] -= used;
        remaining[c] -= used;
        opens[o].push_back(used);
        closes[c].push_back(used);
        // Openers inside the new pair, of either marker, can no longer match; otherwise pairs
        // could cross and the tags would not nest.
        for (auto& other : stacks) {
          std::erase_if(other, [o](size_t x) { return x > o; });
        }
        if (remaining[o] == 0) std::erase(stack, o);
      }
    }
    if (closer.canOpen && remaining[c] > 0) stacks[m].push_back(c);
  }
  for (size_t r = 0; r < runs.size(); ++r) runs[r].length = remaining[r];
}

}  // namespace

bool isThematicBreak(std::string_view line) {
  if (scalarsIn(line) < 3) return false;
  char kind = 0;
  for (char c : line) {
    if (c == ' ') continue;
    if (c != '-' && c != '*' && c != '_') return false;
    if (kind != 0 && c != kind) return false;
    kind = c;
  }
  return kind != 0;
}

std::optional<std::pair<int, std::string>> atxHeading(std::string_view line) {
  size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  if (level < 1 || level > 6) return std::nullopt;
  const std::string_view rest = line.substr(level);
  // "#tag" is no heading, while "##" alone is one with empty text.
  if (!rest.empty() && rest.front() != ' ') return std::nullopt;
  return std::pair<int, std::string>(static_cast<int>(level), trimWhite(rest));
}

std::optional<std::string> bulletItem(std::string_view line) {
  if (!startsWith(line, "- ") && !startsWith(line, "* ") && !startsWith(line, "+ ")) {
    return std::nullopt;
  }
  std::string_view text = line.substr(2);
  // A task box is dropped along with its state: "- [x] done" gives "done".
  for (std::string_view box : {"[ ] ", "[x] ", "[X] "}) {
    if (startsWith(text, box)) text.remove_prefix(box.size());
  }
  return std::string(text);
}

std::optional<std::string> orderedItem(std::string_view line) {
  size_t at = 0;
  int digits = 0;
  while (at < line.size()) {
    size_t next = 0;
    const char32_t c = scalarAt(line, at, &next);
    if (!isNumber(c)) break;
    // Counts scalars, not bytes; a tenth one rules the line out.
    if (++digits > 9) return std::nullopt;
    at = next;
  }
  if (digits == 0) return std::nullopt;
  const std::string_view rest = line.substr(at);
  if (!startsWith(rest, ". ") && !startsWith(rest, ") ")) return std::nullopt;
  return std::string(rest.substr(2));
}

std::string inlineRuns(std::string_view text, bool insideEmphasis) {
  // Items: text stretches, and runs as indexes into `runs`.
  struct Item {
    std::string_view text;
    int run = -1;
  };
  std::vector<Item> items;
  std::vector<EmphasisRun> runs;
  size_t at = 0;
  size_t textStart = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c != '*' && c != '_') {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && text[end] == c) ++end;
    if (at > textStart) items.push_back({text.substr(textStart, at - textStart)});
    size_t ignored = 0;
    // The ends of the text count as spaces, so a run there can open at the start and close at the
    // end.
    const char32_t prev = at == 0 ? U' ' : scalarBefore(text, at, &ignored);
    const char32_t next = end == text.size() ? U' ' : scalarAt(text, end, &ignored);
    const bool prevWhite = isWhiteSpace(prev);
    const bool nextWhite = isWhiteSpace(next);
    const bool prevPunct = isPunctuationOrSymbol(prev);
    const bool nextPunct = isPunctuationOrSymbol(next);
    const bool left = !nextWhite && (!nextPunct || prevWhite || prevPunct);
    const bool right = !prevWhite && (!prevPunct || nextWhite || nextPunct);
    EmphasisRun run{c, static_cast<int>(end - at), left, right};
    if (c == '_') {
      // Underscores inside a word, as in snake_case, flank both sides without punctuation and so
      // neither open nor close.
      run.canOpen = left && (!right || prevPunct);
      run.canClose = right && (!left || nextPunct);
    }
    items.push_back({{}, static_cast<int>(runs.size())});
    runs.push_back(run);
    at = end;
    textStart = end;
  }
  if (textStart < text.size()) items.push_back({text.substr(textStart)});

  std::vector<std::vector<int>> opens(runs.size());
  std::vector<std::vector<int>> closes(runs.size());
  matchRuns(runs, opens, closes);

  std::string out;
  // Only the outermost pair writes tags. Starting at 1 suppresses them all, as the caller's
  // emphasis already surrounds the text.
  int depth = insideEmphasis ? 1 : 0;
  auto tag = [](int length) { return length % 2 == 1 ? "i" : "b"; };
  for (const Item& item : items) {
    if (item.run < 0) {
      out += escapeText(item.text);
      continue;
    }
    const size_t r = static_cast<size_t>(item.run);
    for (int length : closes[r]) {
      if (depth-- == 1) out += std::string("</") + tag(length) + ">";
    }
    out.append(static_cast<size_t>(runs[r].length), runs[r].marker);
    // Pairs were recorded innermost first, so opening walks backwards to meet the outermost first.
    for (size_t o = opens[r].size(); o-- > 0;) {
      if (depth++ == 0) out += std::string("<") + tag(opens[r][o]) + ">";
    }
  }
  return out;
}

}  // namespace klovi::delivery::notes
