// The comparing half of NotesHTMLRenderer: the settled normal form, digests
// and the cutting of one recording's block out of a stored body. Bodies can
// be megabytes long, so every step is one linear pass.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "klovi/delivery/notes_html_renderer.h"
#include "klovi/delivery/profile_fingerprint.h"
#include "notes_text.h"

namespace klovi::delivery {

namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The lowercased name of a tag's content (after any leading "/").
std::string tagName(std::string_view content) {
  size_t at = 0;
  while (at < content.size() && content[at] == '/') ++at;
  std::string name;
  while (at < content.size() && isAsciiAlnum(content[at])) name += lower(content[at++]);
  return name;
}

bool isPresentational(std::string_view name) {
  return name == "br" || name == "font" || name == "span" || name == "u";
}

// Appends `piece` to `out`, then removes any of `pairs` that now ends `out`,
// as often as that applies. Removing pairs as they complete gives the same
// text as removing them repeatedly from the whole until none is left.
void appendCancelling(std::string& out, std::string_view piece,
                      const std::vector<std::string_view>& pairs) {
  for (char c : piece) {
    out += c;
    if (c != '>') continue;
    for (bool again = true; again;) {
      again = false;
      for (std::string_view pair : pairs) {
        if (out.ends_with(pair)) {
          out.resize(out.size() - pair.size());
          again = true;
        }
      }
    }
  }
}

bool startsEntity(std::string_view rest) {
  for (std::string_view name : {"nbsp", "quot", "apos", "lt", "gt", "amp"}) {
    if (rest.starts_with(name)) return true;
  }
  return false;
}

// A link target as written in the settled form: bare when it holds nothing
// that would end or change it when read again, else quoted with "&", "<",
// ">" and the quote as entities and white space runs as one space, so that
// settling settled text changes nothing.
std::string hrefText(std::string_view value) {
  if (!value.empty() && value.find_first_of(" \t\n\r\"'<>&") == std::string_view::npos) {
    return std::string(value);
  }
  std::string out = "\"";
  bool space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!space) out += ' ';
      space = true;
      continue;
    }
    space = false;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// One piece of a body: a tag (its canonical text and lowercased name) or a
// stretch of text.
struct Token {
  bool tag = false;
  std::string text;
  std::string name;
  bool closing = false;
};

void addText(std::vector<Token>& tokens, std::string_view text) {
  if (text.empty()) return;
  if (!tokens.empty() && !tokens.back().tag) {
    tokens.back().text += text;
  } else {
    tokens.push_back({false, std::string(text), {}, false});
  }
}

// Tags reduced to their lowercased names (and a link's target); comments,
// nameless and presentational tags dropped. With `keepRaw`, tags keep their
// text as written (for hoisting on its own).
std::vector<Token> tokenize(std::string_view html, bool keepRaw) {
  std::vector<Token> tokens;
  size_t at = 0;
  while (at < html.size()) {
    const size_t lt = html.find('<', at);
    if (lt == std::string_view::npos) break;
    const size_t gt = html.find('>', lt + 1);
    if (gt == std::string_view::npos) break;  // no later "<" has a ">" either
    addText(tokens, html.substr(at, lt - at));
    at = gt + 1;
    const std::string_view content = html.substr(lt + 1, gt - lt - 1);
    const std::string name = tagName(content);
    if (keepRaw) {
      tokens.push_back(
          {true, std::string(html.substr(lt, gt + 1 - lt)), name, content.starts_with("/")});
      continue;
    }
    if (content.starts_with("!--") || name.empty() || isPresentational(name)) continue;
    Token tag{true, "<", name, content.starts_with("/")};
    if (tag.closing) tag.text += '/';
    tag.text += name;
    if (name == "a") {
      if (auto href = NotesHTMLRenderer::hrefValue(content)) tag.text += " href=" + hrefText(*href);
    }
    tag.text += '>';
    tokens.push_back(std::move(tag));
  }
  addText(tokens, html.substr(at));
  return tokens;
}

// The end of the user-perceived character that starts at `at`: the scalar
// and what extends it (combining marks, variation selectors, modifiers,
// joined sequences, a regional-indicator pair).
size_t characterEnd(std::string_view text, size_t at) {
  size_t next = 0;
  const char32_t first = notes::scalarAt(text, at, &next);
  const bool regional = first >= 0x1F1E6 && first <= 0x1F1FF;
  bool afterJoiner = false;
  bool pairedRegional = false;
  while (next < text.size()) {
    size_t after = 0;
    const char32_t c = notes::scalarAt(text, next, &after);
    const auto gcb = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    const bool extends = gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK;
    const bool joins =
        afterJoiner && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
    const bool pairs = regional && !pairedRegional && c >= 0x1F1E6 && c <= 0x1F1FF;
    if (!extends && !joins && !pairs) break;
    pairedRegional = pairedRegional || pairs;
    afterJoiner = gcb == U_GCB_ZWJ;
    next = after;
  }
  return next;
}

}  // namespace

namespace {

// Moves every emoji met inside bold or italic out of it: closes the open
// emphasis before it and reopens it after.
std::vector<Token> hoistTokens(std::vector<Token> tokens) {
  std::vector<Token> out;
  std::vector<std::string> stack;
  for (Token& token : tokens) {
    if (token.tag) {
      if (token.name == "b" || token.name == "i") {
        if (!token.closing) {
          stack.push_back(token.name);
        } else if (auto hit = std::find(stack.rbegin(), stack.rend(), token.name);
                   hit != stack.rend()) {
          stack.erase(std::next(hit).base());
        }
      }
      out.push_back(std::move(token));
      continue;
    }
    if (stack.empty()) {
      addText(out, token.text);
      continue;
    }
    const std::string_view text = token.text;
    size_t plain = 0;
    size_t at = 0;
    while (at < text.size()) {
      if (static_cast<unsigned char>(text[at]) < 0x80) {
        ++at;
        continue;
      }
      const size_t end = characterEnd(text, at);
      if (NotesHTMLRenderer::rendersAsEmoji(text.substr(at, end - at))) {
        addText(out, text.substr(plain, at - plain));
        for (size_t s = stack.size(); s-- > 0;) {
          out.push_back({true, "</" + stack[s] + ">", stack[s], true});
        }
        addText(out, text.substr(at, end - at));
        for (const std::string& name : stack) out.push_back({true, "<" + name + ">", name, false});
        plain = end;
      }
      at = end;
    }
    addText(out, text.substr(plain));
  }
  return out;
}

}  // namespace

std::string NotesHTMLRenderer::hoistEmojiOutOfEmphasis(std::string_view html) {
  static const std::vector<std::string_view> kEmpty = {"<b></b>", "<i></i>"};
  std::string out;
  for (const Token& token : hoistTokens(tokenize(html, true))) {
    appendCancelling(out, token.text, kEmpty);
  }
  return out;
}

bool NotesHTMLRenderer::rendersAsEmoji(std::string_view character) {
  if (character.empty()) return false;
  size_t next = 0;
  const auto first = static_cast<UChar32>(notes::scalarAt(character, 0, &next));
  if (u_hasBinaryProperty(first, UCHAR_EMOJI_PRESENTATION)) return true;
  return u_hasBinaryProperty(first, UCHAR_EMOJI) &&
         character.find("\xEF\xB8\x8F") != std::string_view::npos;
}

std::string NotesHTMLRenderer::decodeEntities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities = {{
      {"nbsp", "\xC2\xA0"},
      {"quot", "\""},
      {"apos", "'"},
      {"lt", "<"},
      {"gt", ">"},
      {"amp", "&"},
  }};
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(at, amp - at));
    at = amp + 1;
    bool decoded = false;
    for (const auto& [name, value] : kEntities) {
      if (text.substr(at, name.size()) != name) continue;
      out.append(value);
      at += name.size();
      if (at < text.size() && text[at] == ';') ++at;
      decoded = true;
      break;
    }
    if (!decoded) out += '&';
  }
  out.append(text.substr(at));
  return out;
}

std::optional<std::string> NotesHTMLRenderer::hrefValue(std::string_view content) {
  size_t at = std::string_view::npos;
  for (size_t i = 0; i + 4 <= content.size(); ++i) {
    if (lower(content[i]) == 'h' && lower(content[i + 1]) == 'r' && lower(content[i + 2]) == 'e' &&
        lower(content[i + 3]) == 'f') {
      at = i + 4;
      break;
    }
  }
  if (at == std::string_view::npos) return std::nullopt;
  while (at < content.size() && content[at] == ' ') ++at;
  if (at >= content.size() || content[at] != '=') return std::nullopt;
  ++at;
  while (at < content.size() && content[at] == ' ') ++at;
  if (at < content.size() && (content[at] == '"' || content[at] == '\'')) {
    const char quote = content[at];
    const size_t close = content.find(quote, at + 1);
    if (at + 1 >= content.size() || close == std::string_view::npos) return std::nullopt;
    return decodeEntities(content.substr(at + 1, close - at - 1));
  }
  const size_t end = content.find_first_of(" >", at);
  return decodeEntities(content.substr(at, end == std::string_view::npos ? end : end - at));
}

std::string NotesHTMLRenderer::normalizeSettled(std::string_view html) {
  // Empty emphasis and split runs go as they complete, white space runs
  // become one space and vanish between two tags. Text keeps "<", ">" and an
  // "&" that would start an entity as entities, so that no text turns into
  // markup when the settled form is settled again: the form is a fixed point.
  static const std::vector<std::string_view> kCancel = {"<b></b>", "<i></i>", "</b><b>", "</i><i>",
                                                        "</code><code>"};
  std::string out;
  out.reserve(html.size());
  bool pendingSpace = false;
  auto flushSpace = [&](bool beforeTag) {
    if (pendingSpace && !out.empty() && out.back() != ' ' && !(beforeTag && out.back() == '>')) {
      out += ' ';
    }
    pendingSpace = false;
  };
  for (const Token& token : hoistTokens(tokenize(html, false))) {
    if (token.tag) {
      flushSpace(true);
      appendCancelling(out, token.text, kCancel);
      continue;
    }
    const std::string text = decodeEntities(token.text);
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        pendingSpace = true;
        continue;
      }
      flushSpace(false);
      if (c == '<') {
        out += "&lt;";
      } else if (c == '>') {
        out += "&gt;";
      } else if (c == '&' && startsEntity(std::string_view(text).substr(i + 1))) {
        out += "&amp;";
      } else {
        out += c;
      }
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string NotesHTMLRenderer::digest(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t value = ProfileFingerprint::fnv1a64(text);
  std::string out(16, '0');
  for (size_t i = 16; i-- > 0; value >>= 4) out[i] = kHex[value & 0xF];
  return out;
}

std::string NotesHTMLRenderer::settledDigest(std::string_view html) {
  return digest(normalizeSettled(html));
}

std::optional<size_t> NotesHTMLRenderer::findMarker(std::string_view body, std::string_view marker,
                                                    size_t from) {
  static constexpr std::string_view kOpen = "href=\"";
  if (marker.empty()) return std::nullopt;
  for (size_t at = body.find(marker, from); at != std::string_view::npos;
       at = body.find(marker, at + 1)) {
    const size_t end = at + marker.size();
    if (at >= kOpen.size() && body.substr(at - kOpen.size(), kOpen.size()) == kOpen &&
        end < body.size() && body[end] == '"') {
      return at;
    }
  }
  return std::nullopt;
}

size_t NotesHTMLRenderer::markerElementStart(size_t position, std::string_view body) {
  const std::string_view before = body.substr(0, position);
  if (const size_t div = before.rfind("<div"); div != std::string_view::npos) return div;
  if (const size_t link = before.rfind("<a"); link != std::string_view::npos) return link;
  return position;
}

std::string_view NotesHTMLRenderer::trimmingFollowingSeparator(std::string_view slice) {
  std::string_view trimmed = slice;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\n' ||
                              trimmed.back() == '\t' || trimmed.back() == '\r')) {
    trimmed.remove_suffix(1);
  }
  if (!trimmed.ends_with(separator)) return slice;
  trimmed.remove_suffix(separator.size());
  return trimmed;
}

std::optional<std::string> NotesHTMLRenderer::settledBlock(std::string_view body,
                                                           std::string_view marker) {
  const std::optional<size_t> at = findMarker(body, marker);
  if (!at) return std::nullopt;
  const size_t start = markerElementStart(*at, body);
  const size_t next = body.find(sentinelPrefix, *at + marker.size());
  if (next == std::string_view::npos) return std::string(body.substr(start));
  const size_t end = markerElementStart(next, body);
  return std::string(trimmingFollowingSeparator(body.substr(start, end - start)));
}

}  // namespace klovi::delivery
