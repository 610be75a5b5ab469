// Block fingerprints: a block Klovi wrote to Notion and the same block
// listed back reduce to one canonical form (NotionCanonical), encoded as one
// exact string; a listed block is the written block, unchanged, exactly when
// the two strings are equal. The digest ("nb2-" and two FNV-1a lanes) is
// what receipts record.
//
// Canonical encoding: null "z;", true "t;", false "f;", a number
// "n<bytes>:<text>;", a string "s<bytes>:<text>;", an array
// "a<count>[...]", an object "o<count>{key value ...}" with keys in byte
// order; lengths are UTF-8 byte counts.
//
// Threading: plain values and pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

class NotionCanonical {
 public:
  enum class Kind { boolean, number, string, array, object, null };
  using Array = std::vector<NotionCanonical>;
  using Object = std::map<std::string, NotionCanonical, std::less<>>;

  static NotionCanonical boolean(bool value) {
    return NotionCanonical(std::in_place_index<0>, value);
  }
  // `text` as the JSON reader renders the number.
  static NotionCanonical number(std::string text) {
    return NotionCanonical(std::in_place_index<1>, std::move(text));
  }
  static NotionCanonical string(std::string value) {
    return NotionCanonical(std::in_place_index<2>, std::move(value));
  }
  static NotionCanonical array(Array value) {
    return NotionCanonical(std::in_place_index<3>, std::move(value));
  }
  static NotionCanonical object(Object value) {
    return NotionCanonical(std::in_place_index<4>, std::move(value));
  }
  static NotionCanonical null() {
    return NotionCanonical(std::in_place_index<5>, std::monostate{});
  }

  // The canonical form of a value from the JSON reader; every value the
  // reader gives has one.
  static NotionCanonical fromJSON(const JSONValue& value);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  std::string encoded() const;
  void encode(std::string& out) const;

  friend bool operator==(const NotionCanonical&, const NotionCanonical&) = default;

 private:
  using Payload = std::variant<bool, std::string, std::string, Array, Object, std::monostate>;
  // Built in place: g++ 12 misreads a moved variant of this type as
  // uninitialized (-Wmaybe-uninitialized).
  template <std::size_t I, typename T>
  NotionCanonical(std::in_place_index_t<I> tag, T&& value)
      : payload_(tag, std::forward<T>(value)) {}
  Payload payload_;
};

// Everything about a rich-text run but its text.
struct NotionRunFace {
  std::string type = "text";  // "text", "mention" or "equation"
  bool bold = false;
  bool italic = false;
  bool strikethrough = false;
  bool underline = false;
  bool code = false;
  std::string color = "default";
  std::optional<std::string> link;
  std::optional<std::string> href;
  std::optional<NotionCanonical> mention;
  std::optional<std::string> expression;
  friend bool operator==(const NotionRunFace&, const NotionRunFace&) = default;
};

struct NotionCanonicalRun {
  NotionRunFace face;
  std::string text;
  friend bool operator==(const NotionCanonicalRun&, const NotionCanonicalRun&) = default;
};

struct NotionBlockFingerprint {
  // The canonical encoding of the block.
  std::string canonical;

  // "nb2-" and 32 lowercase hexadecimal digits.
  std::string digest() const;

  // The run's canonical object: ten members for a plain text run, plus
  // "mention" or "expression" when it has one.
  static NotionCanonical encode(const NotionCanonicalRun& run);
  // Drops empty text runs and merges a text run into the one before when
  // their faces are equal; mention and equation runs stay as they are.
  static std::vector<NotionCanonicalRun> normalised(const std::vector<NotionCanonicalRun>& runs);

  // The fingerprint of a block: its type, colour, has-children flag and
  // runs (normalised here), "checked" for a to_do and "is_toggleable" for a
  // heading. Nothing else a listing carries takes part.
  struct Block {
    std::string type;
    std::string color = "default";
    bool hasChildren = false;
    std::vector<NotionCanonicalRun> runs;
    std::optional<bool> checked;
    std::optional<bool> isToggleable;
  };
  static NotionBlockFingerprint of(const Block& block);

  friend bool operator==(const NotionBlockFingerprint& a, const NotionBlockFingerprint& b) {
    return a.canonical == b.canonical;
  }
};

// One block as the Notion API lists it.
struct NotionListedBlock {
  std::string id;  // canonical
  std::string type;
  std::optional<std::string> plainText;
  bool hasChildren = false;
  bool trashed = false;
  std::optional<NotionBlockFingerprint> fingerprint;
  friend bool operator==(const NotionListedBlock&, const NotionListedBlock&) = default;
};

// Reading blocks back from Notion's answers. Malformed input gives nothing,
// never an error.
class NotionBlockReading {
 public:
  NotionBlockReading() = delete;

  // One element of a block list's "results"; none without a Notion id or a
  // type. A block Klovi could not have written, or one whose rich text or
  // type object cannot be read, is listed without a fingerprint.
  static std::optional<NotionListedBlock> listed(const JSONValue& element);
  // The runs of a "rich_text" array, or none when any element is unreadable.
  static std::optional<std::vector<NotionCanonicalRun>> readRuns(const JSONValue::Array& richText);
  // The "plain_text" of every element joined; none when one lacks it.
  static std::optional<std::string> plainText(const JSONValue::Array& richText);
  // The fingerprint of a listed block of `type` with type object `body`:
  // only the members the renderer writes or Notion fills in for them
  // ("color", "checked", "is_toggleable") count, so members Notion adds
  // (an "icon", say) leave it equal to the rendered block's.
  static std::optional<NotionBlockFingerprint> blockFingerprint(
      const std::string& type, const JSONValue::Object& body,
      const std::vector<NotionCanonicalRun>& runs, bool hasChildren);
};

}  // namespace klovi::delivery
