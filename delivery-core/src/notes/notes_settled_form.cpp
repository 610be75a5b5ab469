// The comparing half of NotesHTMLRenderer: the settled normal form, digests
// and the cutting of one recording's block out of a stored body. Bodies can
// be megabytes long, so every step is one linear pass.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>

#include "core/notes_text.h"
#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/delivery/notes/notes_html_renderer.h"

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

// A link target as written in the settled form: bare when it holds nothing
// that would end or change it when read again, else quoted with "&", "<",
// ">" and the quote as entities and white space runs as one space, so that
// settling settled text changes nothing.
std::string hrefText(std::string_view value) {
  if (!value.empty() && value.find_first_of(" \t\n\r\"'<>&") == std::string_view::npos) {
    return std::string(value);
  }
  std::string collapsed;
  bool space = false;
  for (char c : value) {
    const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!white || !space) collapsed += white ? ' ' : c;
    space = white;
  }
  return "\"" + notes::replaced(notes::escapeText(collapsed), "\"", "&quot;") + "\"";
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

// Settles a body in one pass: tags are read, hoisted and written as they
// come, text is gathered until the next written tag and then decoded and
// written, so the cost follows the size of the body.
//
// Emphasis: bold inside bold (italic inside italic) shows nothing more, so
// such an inner pair is dropped. The open emphasis is then at most one bold
// and one italic, and what hoisting writes stays proportional to the body
// however deep a hostile body nests its tags.
class Settler {
 public:
  // `raw`: tags and text are written as they stand and only empty emphasis
  // is removed (the hoisting step alone).
  explicit Settler(bool raw) : raw_(raw) {}

  void tag(std::string_view text, std::string_view name, bool closing) {
    if (name == "b" || name == "i") {
      const size_t kind = name == "b" ? 0 : 1;
      const bool open = std::find(stack_.begin(), stack_.end(), kind) != stack_.end();
      if (!closing && open) {
        ++nested_[kind];
        return;
      }
      if (closing && nested_[kind] > 0) {
        --nested_[kind];
        return;
      }
      // The text before the tag is read under the emphasis it stood in.
      flushText();
      if (!closing) {
        stack_.push_back(kind);
      } else if (open) {
        stack_.erase(std::find(stack_.begin(), stack_.end(), kind));
      }
    }
    writeTag(text);
  }

  // Text is gathered as it comes and read for emoji only when a tag is
  // written: pieces around a dropped tag (a comment, a span, a nested bold)
  // are one text in the settled form, and are read as one here.
  void text(std::string_view text) { pending_ += text; }

  std::string finish() {
    flushText();
    if (!raw_) {
      while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    }
    return std::move(out_);
  }

 private:
  static constexpr std::string_view kOpens[] = {"<b>", "<i>"};
  static constexpr std::string_view kCloses[] = {"</b>", "</i>"};

  void writeTag(std::string_view text) {
    static const std::vector<std::string_view> kEmpty = {"<b></b>", "<i></i>"};
    // Empty emphasis and split runs go as they complete.
    static const std::vector<std::string_view> kCancel = {"<b></b>", "<i></i>", "</b><b>",
                                                          "</i><i>", "</code><code>"};
    flushText();
    if (raw_) {
      appendCancelling(out_, text, kEmpty);
      return;
    }
    flushSpace(true);
    appendCancelling(out_, text, kCancel);
  }

  // Writes the gathered text. Under emphasis, every emoji in it is written
  // outside the emphasis (closed before it, opened again after it).
  //
  // Tags that cancel join the text on their two sides, so the text may
  // continue the run that ends the output: bytes of one character split by
  // "</code><code>", or a mark that extends the run's last character. Such
  // a run's last non-ASCII characters are taken back and read with the new
  // text, so that every run is read whole, as settling the settled form
  // reads it. Two characters are enough: completing the last one can only
  // let the one before it extend over it, and an ASCII character always
  // stands alone.
  void flushText() {
    if (pending_.empty()) return;
    if (stack_.empty()) {
      emit(pending_);
      pending_.clear();
      return;
    }
    std::string text;
    if (rejoinable_ > 0 && !pendingSpace_ && out_.size() == runEnd_) {
      text = out_.substr(out_.size() - rejoinable_);
      out_.resize(out_.size() - rejoinable_);
    }
    text += pending_;
    pending_.clear();

    size_t plain = 0;
    size_t at = 0;
    size_t last = std::string::npos;      // start of the last non-ASCII character
    size_t previous = std::string::npos;  // of the one right before it, when non-ASCII
    while (at < text.size()) {
      if (static_cast<unsigned char>(text[at]) < 0x80) {
        last = previous = std::string::npos;
        ++at;
        continue;
      }
      const size_t end = characterEnd(text, at);
      if (NotesHTMLRenderer::rendersAsEmoji(text.substr(at, end - at))) {
        emit(text.substr(plain, at - plain));
        for (size_t s = stack_.size(); s-- > 0;) writeTag(kCloses[stack_[s]]);
        emit(text.substr(at, end - at));
        for (size_t kind : stack_) writeTag(kOpens[kind]);
        plain = end;
        last = previous = std::string::npos;
      } else {
        previous = last;
        last = at;
      }
      at = end;
    }
    emit(text.substr(plain));
    // Non-ASCII bytes come out as they went in, so the run's last
    // characters are the output's last bytes.
    const size_t from = previous != std::string::npos ? previous : last;
    rejoinable_ = from != std::string::npos ? text.size() - from : 0;
  }

  // Text keeps "<", ">" and "&" as entities, so that no text turns into
  // markup or an entity when the settled form is settled again (pieces of
  // text meet when the tags between them cancel): the form is a fixed point.
  void emit(std::string_view raw) {
    if (raw.empty()) return;
    if (raw_) {
      out_ += raw;
    } else {
      for (const char c : NotesHTMLRenderer::decodeEntities(raw)) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
          pendingSpace_ = true;
          continue;
        }
        flushSpace(false);
        if (c == '<') {
          out_ += "&lt;";
        } else if (c == '>') {
          out_ += "&gt;";
        } else if (c == '&') {
          out_ += "&amp;";
        } else {
          out_ += c;
        }
      }
    }
    runEnd_ = out_.size();
    rejoinable_ = 0;
  }

  // White space runs become one space, and none stands between two tags.
  void flushSpace(bool beforeTag) {
    if (pendingSpace_ && !out_.empty() && out_.back() != ' ' &&
        !(beforeTag && out_.back() == '>')) {
      out_ += ' ';
    }
    pendingSpace_ = false;
  }

  bool raw_;
  std::string out_;
  std::string pending_;
  bool pendingSpace_ = false;
  // The size of the output when text was last written, and how many of its
  // last bytes may join text that follows under emphasis.
  size_t runEnd_ = 0;
  size_t rejoinable_ = 0;
  std::vector<size_t> stack_;
  size_t nested_[2] = {0, 0};
};

// Feeds `html` to `settler`: comments, nameless and presentational tags
// dropped, other tags reduced to their lowercased names (and a link's
// target); with `raw`, every tag as written.
std::string settle(std::string_view html, bool raw) {
  Settler settler(raw);
  size_t at = 0;
  while (at < html.size()) {
    const size_t lt = html.find('<', at);
    if (lt == std::string_view::npos) break;
    const size_t gt = html.find('>', lt + 1);
    if (gt == std::string_view::npos) break;  // no later "<" has a ">" either
    settler.text(html.substr(at, lt - at));
    at = gt + 1;
    const std::string_view content = html.substr(lt + 1, gt - lt - 1);
    const std::string name = tagName(content);
    const bool closing = content.starts_with("/");
    if (raw) {
      settler.tag(html.substr(lt, gt + 1 - lt), name, closing);
      continue;
    }
    if (content.starts_with("!--") || name.empty() || isPresentational(name)) continue;
    std::string tag = closing ? "</" : "<";
    tag += name;
    if (name == "a") {
      if (auto href = NotesHTMLRenderer::hrefValue(content)) tag += " href=" + hrefText(*href);
    }
    tag += '>';
    settler.tag(tag, name, closing);
  }
  settler.text(html.substr(at));
  return settler.finish();
}

}  // namespace

std::string NotesHTMLRenderer::hoistEmojiOutOfEmphasis(std::string_view html) {
  return settle(html, true);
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
  return settle(html, false);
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
