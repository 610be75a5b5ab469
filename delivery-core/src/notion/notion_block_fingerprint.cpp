/*
 * Turns blocks listed by Notion into a deterministic text and a short digest of it, so that a
 * block can be compared with one recorded earlier. NotionBlockReading checks the JSON and reads
 * its rich text into runs; NotionBlockFingerprint merges equal neighbours and builds a
 * NotionCanonical tree, whose encoding is the fingerprint's canonical text. Reading is strict
 * where a fingerprint is at stake: a member that is missing or of the wrong type means no
 * fingerprint, not a guessed one. A block can still be listed without one. A change to the
 * encoding, the merging or the set of members changes the digests.
 */
#include "klovi/delivery/notion/notion_block_fingerprint.h"

#include <fmt/format.h>

#include "core/json_members.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/delivery/notion/notion_block_renderer.h"
#include "klovi/delivery/notion/notion_response.h"

namespace klovi::delivery {
namespace {

using internal::member;

// The digest's lane labels; never change them, or recorded digests stop
// matching.
constexpr std::string_view kFirstLane = "klovi.notion.block.lane-1";
// Both lanes hash the same canonical text and differ only in this label, so two texts share a
// digest only if they collide in both.
constexpr std::string_view kSecondLane = "klovi.notion.block.lane-2";

// The byte length goes before the text, so a delimiter inside it can't be taken for the end: tag s
// with "a;b" gives "s3:a;b;". Lengths count UTF-8 bytes, not characters.
void appendSized(std::string& out, char tag, std::string_view text) {
  out += fmt::format("{}{}:", tag, text.size());
  out += text;
  out += ';';
}

// The zero byte keeps the label apart from the text that follows. The hash is padded to 16 hex
// digits, so the lanes have a fixed width and can be joined without a separator.
std::string lane(std::string_view domain, std::string_view canonical) {
  std::string bytes(domain);
  bytes.push_back('\0');
  bytes.append(canonical);
  return fmt::format("{:016x}", ProfileFingerprint::fnv1a64(bytes));
}

// Keeps a missing text apart from an empty one: the first encodes as "z;", the second as "s0:;".
NotionCanonical optionalText(const std::optional<std::string>& text) {
  return text ? NotionCanonical::string(*text) : NotionCanonical::null();
}

// Stricter than truth below, which also takes numbers; style flags and the other fingerprinted
// flags go through this one.
std::optional<bool> boolean(const JSONValue* value) {
  if (!NotionResponse::isJSONBoolean(value)) return std::nullopt;
  return value->boolValue();
}

// Absent or null: valid without a value; a string: its value; else invalid.
std::optional<std::optional<std::string>> optionalString(const JSONValue* value) {
  if (value == nullptr || value->isNull()) return std::optional<std::string>();
  if (value->stringValue() == nullptr) return std::nullopt;
  return std::optional<std::string>(*value->stringValue());
}

// The truth value of a JSON number or boolean; none for anything else.
std::optional<bool> truth(const JSONValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto flag = value->boolValue()) return *flag;
  if (const auto number = value->numericValue()) return *number != 0;
  return std::nullopt;
}

// Reads one rich text element, or gives nothing if a needed member is missing or has the wrong
// type. The text comes from plain_text for each run type; the rest of the payload goes into the
// face.
std::optional<NotionCanonicalRun> readRun(const JSONValue& element) {
  const JSONValue::Object* run = element.objectValue();
  if (run == nullptr) return std::nullopt;
  const JSONValue* type = member(*run, "type");
  const JSONValue* plain = member(*run, "plain_text");
  const JSONValue* annotations = member(*run, "annotations");
  if (!type || !type->stringValue() || !plain || !plain->stringValue() || !annotations ||
      !annotations->objectValue()) {
    return std::nullopt;
  }
  const JSONValue::Object& styles = *annotations->objectValue();
  NotionCanonicalRun read;
  read.text = *plain->stringValue();
  read.face.type = *type->stringValue();
  const auto bold = boolean(member(styles, "bold"));
  const auto italic = boolean(member(styles, "italic"));
  const auto strike = boolean(member(styles, "strikethrough"));
  const auto underline = boolean(member(styles, "underline"));
  const auto code = boolean(member(styles, "code"));
  const JSONValue* color = member(styles, "color");
  // Two layers: the outer one is empty when href is invalid, the inner one when it is absent or
  // null. Only the first rejects the run.
  const auto href = optionalString(member(*run, "href"));
  if (!bold || !italic || !strike || !underline || !code || !color || !color->stringValue() ||
      !href) {
    return std::nullopt;
  }
  read.face.bold = *bold;
  read.face.italic = *italic;
  read.face.strikethrough = *strike;
  read.face.underline = *underline;
  read.face.code = *code;
  read.face.color = *color->stringValue();
  read.face.href = *href;

  // The type also names the member that holds the payload, so a run of type "equation" must have
  // an "equation" object.
  const std::string& kind = read.face.type;
  const JSONValue* payload = member(*run, kind);
  const JSONValue::Object* object = payload == nullptr ? nullptr : payload->objectValue();
  if (object == nullptr) return std::nullopt;
  if (kind == "text") {
    const JSONValue* content = member(*object, "content");
    // Content only has to be present as a string; its value isn't kept, since the run's text was
    // taken from plain_text.
    if (!content || !content->stringValue()) return std::nullopt;
    const JSONValue* link = member(*object, "link");
    // An absent or null link leaves face.link empty, while a link without a url string rejects the
    // run.
    if (link != nullptr && !link->isNull()) {
      const JSONValue::Object* linkObject = link->objectValue();
      const JSONValue* url = linkObject == nullptr ? nullptr : member(*linkObject, "url");
      if (!url || !url->stringValue()) return std::nullopt;
      read.face.link = *url->stringValue();
    }
    return read;
  }
  if (kind == "mention") {
    const JSONValue* mentionType = member(*object, "type");
    if (!mentionType || !mentionType->stringValue()) return std::nullopt;
    // A mention nests the same way: its own type names the member that describes the target.
    const JSONValue* target = member(*object, *mentionType->stringValue());
    if (target == nullptr) return std::nullopt;
    // The whole target is the fallback, for targets with neither an id nor a url string. Otherwise
    // the id wins over the url, and other members such as a name are left out, so their changes
    // don't alter the fingerprint.
    NotionCanonical shown = NotionCanonical::fromJSON(*target);
    if (const JSONValue::Object* targetObject = target->objectValue()) {
      const JSONValue* id = member(*targetObject, "id");
      const JSONValue* url = member(*targetObject, "url");
      if (id && id->stringValue()) {
        shown = NotionCanonical::string(*id->stringValue());
      } else if (url && url->stringValue()) {
        shown = NotionCanonical::string(*url->stringValue());
      }
    }
    read.face.mention =
        NotionCanonical::object({{"type", NotionCanonical::string(*mentionType->stringValue())},
                                 {"target", std::move(shown)}});
    return read;
  }
  if (kind == "equation") {
    const JSONValue* expression = member(*object, "expression");
    if (!expression || !expression->stringValue()) return std::nullopt;
    read.face.expression = *expression->stringValue();
    return read;
  }
  // An unknown run type can't be compared faithfully, so the run is rejected, and readRuns then
  // rejects the whole list.
  return std::nullopt;
}

}  // namespace

// Copies a JSON value recursively. Numbers become text here, so encode never has to format them.
NotionCanonical NotionCanonical::fromJSON(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::null:
      return null();
    case JSONValue::Kind::string:
      return string(*value.stringValue());
    case JSONValue::Kind::boolean:
      return boolean(*value.boolValue());
    case JSONValue::Kind::integer:
      return number(std::to_string(*value.intValue()));
    case JSONValue::Kind::number:
      // Gives the shortest decimal text that reads back as the same double, so 0.1 ends up encoded
      // as "n3:0.1;".
      return number(fmt::format("{}", *value.numericValue()));
    case JSONValue::Kind::array: {
      Array elements;
      for (const JSONValue& element : *value.arrayValue()) elements.push_back(fromJSON(element));
      return array(std::move(elements));
    }
    case JSONValue::Kind::object: {
      Object members;
      for (const auto& [key, element] : *value.objectValue())
        members.emplace(key, fromJSON(element));
      return object(std::move(members));
    }
  }
  return null();
}

// Each value starts with a tag for its kind, and containers also state their size, so different
// trees can't run together into the same text. The object {"a": [true, null]} becomes
// "o1{s1:a;a2[t;z;]}".
void NotionCanonical::encode(std::string& out) const {
  switch (kind()) {
    case Kind::null:
      out += "z;";
      return;
    case Kind::boolean:
      // The payload is read by position: 0 boolean, 1 number, 2 string, 3 array, 4 object.
      // Reordering those alternatives means changing this switch too.
      out += std::get<0>(payload_) ? "t;" : "f;";
      return;
    case Kind::number:
      appendSized(out, 'n', std::get<1>(payload_));
      return;
    case Kind::string:
      appendSized(out, 's', std::get<2>(payload_));
      return;
    case Kind::array: {
      const Array& elements = std::get<3>(payload_);
      out += fmt::format("a{}[", elements.size());
      for (const NotionCanonical& element : elements) element.encode(out);
      out += ']';
      return;
    }
    case Kind::object: {
      // std::map keeps keys in byte order, which is code point order for
      // UTF-8.
      const Object& members = std::get<4>(payload_);
      // The doubled brace is fmt's escape for a single one, so an object with two members opens
      // with "o2{".
      out += fmt::format("o{}{{", members.size());
      for (const auto& [key, value] : members) {
        appendSized(out, 's', key);
        value.encode(out);
      }
      out += '}';
      return;
    }
  }
}

std::string NotionCanonical::encoded() const {
  std::string out;
  encode(out);
  return out;
}

// 36 characters in all: the four of the prefix and 16 hex digits from each lane.
std::string NotionBlockFingerprint::digest() const {
  return "nb2-" + lane(kFirstLane, canonical) + lane(kSecondLane, canonical);
}

// Ten members are always written, with link and href as null when unset.
NotionCanonical NotionBlockFingerprint::encode(const NotionCanonicalRun& run) {
  const NotionRunFace& face = run.face;
  NotionCanonical::Object object{{"type", NotionCanonical::string(face.type)},
                                 {"text", NotionCanonical::string(run.text)},
                                 {"bold", NotionCanonical::boolean(face.bold)},
                                 {"italic", NotionCanonical::boolean(face.italic)},
                                 {"strikethrough", NotionCanonical::boolean(face.strikethrough)},
                                 {"underline", NotionCanonical::boolean(face.underline)},
                                 {"code", NotionCanonical::boolean(face.code)},
                                 {"color", NotionCanonical::string(face.color)},
                                 {"link", optionalText(face.link)},
                                 {"href", optionalText(face.href)}};
  // These two join only when set, so a plain text run has no such keys at all, not null ones.
  if (face.mention) object.emplace("mention", *face.mention);
  if (face.expression) object.emplace("expression", NotionCanonical::string(*face.expression));
  return NotionCanonical::object(std::move(object));
}

// Makes the fingerprint independent of how the text was cut into runs: "Hel", "" and "lo" with the
// same face become one run "Hello". Without this, the same text split differently would look
// edited.
std::vector<NotionCanonicalRun> NotionBlockFingerprint::normalised(
    const std::vector<NotionCanonicalRun>& runs) {
  std::vector<NotionCanonicalRun> out;
  for (const NotionCanonicalRun& run : runs) {
    const bool isText = run.face.type == "text";
    // Skipping an empty text run also lets the runs on either side of it merge.
    if (isText && run.text.empty()) continue;
    // The whole face must match, link and href included. Runs of other types are never merged, so
    // two equal mentions in a row stay two.
    if (isText && !out.empty() && out.back().face.type == "text" && out.back().face == run.face) {
      out.back().text += run.text;
      continue;
    }
    out.push_back(run);
  }
  return out;
}

// A block without text still gets a fingerprint, with "a0[]" as its rich_text.
NotionBlockFingerprint NotionBlockFingerprint::of(const Block& block) {
  NotionCanonical::Array runs;
  for (const NotionCanonicalRun& run : normalised(block.runs)) runs.push_back(encode(run));
  NotionCanonical::Object object{{"type", NotionCanonical::string(block.type)},
                                 {"color", NotionCanonical::string(block.color)},
                                 {"has_children", NotionCanonical::boolean(block.hasChildren)},
                                 {"rich_text", NotionCanonical::array(std::move(runs))}};
  // Written only when set, so a paragraph's encoding doesn't mention checked or is_toggleable. The
  // order of insertion doesn't matter, as the map sorts the keys.
  if (block.checked) object.emplace("checked", NotionCanonical::boolean(*block.checked));
  if (block.isToggleable) {
    object.emplace("is_toggleable", NotionCanonical::boolean(*block.isToggleable));
  }
  return NotionBlockFingerprint{NotionCanonical::object(std::move(object)).encoded()};
}

// All or nothing: one unreadable run voids the list, since a fingerprint of part of the text could
// match the wrong block. An empty array is valid and gives an empty list.
std::optional<std::vector<NotionCanonicalRun>> NotionBlockReading::readRuns(
    const JSONValue::Array& richText) {
  std::vector<NotionCanonicalRun> runs;
  for (const JSONValue& element : richText) {
    std::optional<NotionCanonicalRun> run = readRun(element);
    if (!run) return std::nullopt;
    runs.push_back(std::move(*run));
  }
  return runs;
}

// Needs only plain_text in each element, so a block with an unknown run type can still show its
// text though it gets no fingerprint.
std::optional<std::string> NotionBlockReading::plainText(const JSONValue::Array& richText) {
  std::string joined;
  for (const JSONValue& element : richText) {
    const JSONValue::Object* run = element.objectValue();
    const JSONValue* plain = run == nullptr ? nullptr : member(*run, "plain_text");
    if (!plain || !plain->stringValue()) return std::nullopt;
    joined += *plain->stringValue();
  }
  return joined;
}

std::optional<NotionBlockFingerprint> NotionBlockReading::blockFingerprint(
    const std::string& type, const JSONValue::Object& body,
    const std::vector<NotionCanonicalRun>& runs, bool hasChildren) {
  // Color is required, not defaulted, because it is part of the fingerprint.
  const JSONValue* color = member(body, "color");
  if (!color || !color->stringValue()) return std::nullopt;
  NotionBlockFingerprint::Block block;
  block.type = type;
  block.color = *color->stringValue();
  block.hasChildren = hasChildren;
  block.runs = runs;
  // Notion's listings grow members the connector never writes (paragraphs
  // gained an "icon" that is often null); folding them in would make every
  // block Klovi wrote look edited, and an old summary would never be
  // recognised again.
  if (type == "to_do") {
    block.checked = boolean(member(body, "checked"));
    if (!block.checked) return std::nullopt;
  } else if (type.starts_with("heading_")) {
    // Covers each type that starts with "heading_". As with checked above, a missing flag gives no
    // fingerprint rather than an assumed false.
    block.isToggleable = boolean(member(body, "is_toggleable"));
    if (!block.isToggleable) return std::nullopt;
  }
  return NotionBlockFingerprint::of(block);
}

// Only an element that isn't an object, or lacks a valid id or a non-empty type, is refused. Past
// that point a problem just leaves plainText or fingerprint empty, and the block is still listed.
std::optional<NotionListedBlock> NotionBlockReading::listed(const JSONValue& element) {
  const JSONValue::Object* object = element.objectValue();
  if (object == nullptr) return std::nullopt;
  const JSONValue* id = member(*object, "id");
  const JSONValue* type = member(*object, "type");
  const std::optional<std::string> canonical =
      id && id->stringValue() ? NotionID::canonical(*id->stringValue()) : std::nullopt;
  if (!canonical || !type || !type->stringValue() || type->stringValue()->empty()) {
    return std::nullopt;
  }
  NotionListedBlock block;
  block.id = *canonical;
  block.type = *type->stringValue();
  // A readable in_trash decides alone, so in_trash false with archived true is not trashed.
  // archived counts only when in_trash is missing or unreadable, and with neither the block is
  // taken as present.
  if (const auto inTrash = truth(member(*object, "in_trash")); inTrash.has_value()) {
    block.trashed = *inTrash;
  } else {
    block.trashed = truth(member(*object, "archived")).value_or(false);
  }
  // The optional is kept beside the plain flag: a missing has_children is listed as false but
  // rules out a fingerprint below, where false would be a guess.
  const std::optional<bool> hasChildren = boolean(member(*object, "has_children"));
  block.hasChildren = hasChildren.value_or(false);

  // The block's content sits under a member named after its type. Each step down passes a null
  // pointer on, so a block without rich text simply ends with runs null.
  const JSONValue* body = member(*object, block.type);
  const JSONValue::Object* bodyObject = body == nullptr ? nullptr : body->objectValue();
  const JSONValue* richText = bodyObject == nullptr ? nullptr : member(*bodyObject, "rich_text");
  const JSONValue::Array* runs = richText == nullptr ? nullptr : richText->arrayValue();
  if (runs != nullptr) block.plainText = plainText(*runs);
  // Fingerprints are made only for block types the renderer writes; others keep just their text.
  if (runs != nullptr && hasChildren &&
      NotionBlockRenderer::writtenBlockTypes().contains(block.type)) {
    if (const auto read = readRuns(*runs)) {
      block.fingerprint = blockFingerprint(block.type, *bodyObject, *read, *hasChildren);
    }
  }
  return block;
}

}  // namespace klovi::delivery
