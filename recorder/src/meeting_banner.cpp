/*
 * Builds the action menu of a meeting banner and turns a picked action back into a template id.
 * Templates come from a JSON roster, and each menu action carries the template's id with a digest
 * of its id and shown name. When a pick comes back it is parsed and checked against a roster
 * again, so a template renamed or removed in between is refused. Category ids carry their posting
 * time, which decides what to keep and what to withdraw. No state is held here: rosters, times and
 * existing categories are all passed in.
 */
#include "meeting_banner.h"

#include <algorithm>
#include <cmath>

#include "klovi/json/parser.h"
#include "klovi/platform/digest.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::recorder::meeting {
namespace {

// The two colons make this the first two of the four fields parse() expects, so a change here must
// be matched there.
constexpr std::string_view kTemplateActionPrefix = "klovi.act:tpl:";
constexpr std::string_view kRecordStartToken = "klovi-app:record-start";

// U+2028 and U+2029 are separators in Unicode, neither control nor format characters, so the
// control test in displaySafeMenuTitle() would not remove them.
bool isNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Keeps empty pieces: "a::b" gives "a", "" and "b", and empty text gives one empty piece. The
// pieces point into the text, which must outlive them.
std::vector<std::string_view> splitAll(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  while (true) {
    const auto end = text.find(separator, begin);
    pieces.push_back(text.substr(begin, end - begin));
    if (end == std::string_view::npos) return pieces;
    begin = end + 1;
  }
}

}  // namespace

// The allowed characters leave out ':' and newline. That keeps an action id at exactly four fields
// and lets digest() join id and name with a newline without ambiguity.
bool isValidTemplateID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::string digest(std::string_view id, std::string_view name) {
  const auto hash = platform::sha256(std::string(id) + "\n" + std::string(name));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each hash byte gives two hex digits, so 0xAF becomes "af". The digits must stay lowercase, as
  // isDigest() refuses capitals.
  for (std::size_t i = 0; i < kDigestLength / 2; ++i) {
    out += kHex[hash[i] >> 4];
    out += kHex[hash[i] & 15];
  }
  return out;
}

bool isDigest(std::string_view text) {
  return text.size() == kDigestLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string templateActionID(std::string_view id, std::string_view digestText) {
  return std::string(kTemplateActionPrefix) + std::string(digestText) + ":" + std::string(id);
}

// Invalid UTF-8 gives an empty title, which roster() treats as no name. Trimming comes before the
// cut, so leading spaces do not use up the 64 graphemes.
std::string displaySafeMenuTitle(std::string_view text) {
  if (!platform::unicode::isValidUtf8(text)) return "";
  std::u32string kept;
  for (char32_t c : platform::unicode::scalars(text)) {
    if (!platform::unicode::isControlOrFormat(c) && !isNewline(c)) kept.push_back(c);
  }
  const std::string cleaned = platform::unicode::utf8(kept);
  return platform::unicode::firstGraphemes(platform::unicode::trimWhiteSpace(cleaned), 64);
}

// A fault in the file's structure, such as a wrong version or an element that is no object,
// empties the whole roster. An entry with a bad id or name is only skipped, and a skipped entry
// does not count as a duplicate.
std::vector<RosterEntry> roster(platform::FileSystem& fs, const std::string& path) {
  auto bytes = platform::readFile(fs, path, kMaxRosterBytes);
  if (!bytes) return {};
  auto value = json::parseValue(*bytes);
  if (!value || value->objectValue() == nullptr || value->objectValue()->empty()) return {};
  const auto& top = *value->objectValue();
  const auto version = top.find("v");
  if (version == top.end() || version->second.numericValue() != 1.0) return {};
  const auto list = top.find("shortcuts");
  if (list == top.end() || list->second.arrayValue() == nullptr) return {};
  std::vector<RosterEntry> entries;
  std::set<std::string> seen;
  for (const auto& element : *list->second.arrayValue()) {
    const auto* object = element.objectValue();
    if (object == nullptr) return {};
    if (object->empty()) continue;
    const auto id = object->find("id");
    const auto name = object->find("name");
    if (id == object->end() || id->second.stringValue() == nullptr ||
        !isValidTemplateID(*id->second.stringValue())) {
      continue;
    }
    if (name == object->end() || name->second.stringValue() == nullptr) continue;
    std::string cleaned = displaySafeMenuTitle(*name->second.stringValue());
    if (cleaned.empty()) continue;
    // A duplicate id makes every pick ambiguous: offer no template at all.
    if (!seen.insert(*id->second.stringValue()).second) return {};
    // The cleaned name is stored, so the digest covers exactly the title the menu shows.
    entries.push_back({*id->second.stringValue(), std::move(cleaned)});
  }
  return entries;
}

std::vector<MenuItem> menu(const std::vector<RosterEntry>& entries) {
  // The plain start action comes first, even with an empty roster. Templates beyond kTemplateSlots
  // are left out.
  std::vector<MenuItem> items{{std::string(kStartActionID), std::string(kStartActionTitle)}};
  for (std::size_t i = 0; i < entries.size() && i < kTemplateSlots; ++i) {
    items.push_back(
        {templateActionID(entries[i].id, digest(entries[i].id, entries[i].name)), entries[i].name});
  }
  return items;
}

std::optional<Pick> parse(std::string_view actionIdentifier) {
  if (actionIdentifier == kStartActionID) return PlainPick{};
  const auto fields = splitAll(actionIdentifier, ':');
  if (fields.size() != 4 || fields[0] != "klovi.act" || fields[1] != "tpl" ||
      !isDigest(fields[2]) || !isValidTemplateID(fields[3])) {
    return std::nullopt;
  }
  return TemplatePick{std::string(fields[3]), std::string(fields[2])};
}

Resolution resolve(const Pick& pick, const std::vector<RosterEntry>& entries) {
  const auto* picked = std::get_if<TemplatePick>(&pick);
  // An engaged result holding an empty optional means a plain start without a template. The bare
  // nullopt returned below means the pick is refused.
  if (picked == nullptr) return std::optional<std::string>();
  const RosterEntry* match = nullptr;
  for (const auto& entry : entries) {
    if (entry.id != picked->id) continue;
    if (match != nullptr) return std::nullopt;
    match = &entry;
  }
  // The digest is computed anew from the current name, so a pick made under an old title does not
  // start a template that has since been renamed.
  if (match == nullptr || digest(match->id, match->name) != picked->digest) return std::nullopt;
  return std::optional<std::string>(match->id);
}

std::optional<NotifyCategory> makeCategory(const std::string& identifier,
                                           const std::vector<MenuItem>& items) {
  if (items.empty()) return std::nullopt;
  NotifyCategory category{identifier, {}, {}};
  for (const auto& item : items) {
    category.actions.push_back({item.identifier, item.title, {.authenticationRequired = true}});
  }
  return category;
}

std::string categoryID(double now, platform::Random& random) {
  // A time that is not finite becomes 0, and the upper bound keeps the stamp to ten digits, within
  // the twelve categoryPostedAt() accepts. A time of 1700000000.9 is written as 1700000000.
  double clamped = std::isfinite(now) ? std::clamp(now, 0.0, 9999999999.0) : 0.0;
  return std::string(kCategoryPrefix) + std::to_string(static_cast<long long>(clamped)) + "." +
         random.uuid();
}

bool isOurCategory(std::string_view identifier) { return identifier.starts_with(kCategoryPrefix); }

std::optional<double> categoryPostedAt(std::string_view identifier) {
  if (!isOurCategory(identifier)) return std::nullopt;
  const std::string_view rest = identifier.substr(kCategoryPrefix.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view stamp = rest.substr(0, dot);
  // With digits only and at most twelve of them, std::stoll can neither throw nor overflow.
  if (stamp.empty() || stamp.size() > 12 ||
      !std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return static_cast<double>(std::stoll(std::string(stamp)));
}

// Categories of other kinds are all kept and do not count towards the cap. Of ours, newID is kept
// whatever the cap, with at most cap - 1 others: a cap of 3 allows two more.
std::vector<std::string> categoriesToKeep(
    const std::set<std::string>& existing,
    const std::optional<std::set<std::string>>& stillDelivered, const std::string& newID,
    double now, std::size_t cap) {
  std::vector<std::string> keep;
  std::vector<std::string> ours;
  for (const auto& id : existing) {  // std::set: ascending
    if (!isOurCategory(id)) {
      keep.push_back(id);
      continue;
    }
    if (id == newID) continue;
    const auto stamp = categoryPostedAt(id);
    // A recently posted banner may not be in the delivered list yet, so its category is kept for
    // the grace period. A stamp later than now does not count as young.
    const bool young = stamp && now >= *stamp && now - *stamp < kCategoryDeliveryGrace;
    if (!stillDelivered || stillDelivered->contains(id) || young) ours.push_back(id);
  }
  keep.push_back(newID);
  // Testing cap first matters because cap - 1 would wrap to a huge number for a cap of 0.
  for (std::size_t i = 0; cap >= 1 && i < ours.size() && i < cap - 1; ++i) keep.push_back(ours[i]);
  return keep;
}

bool shouldWithdraw(std::string_view category, const std::optional<std::string>& token,
                    double deliveredAt, std::optional<double> before) {
  const bool ours = isOurCategory(category);
  if (!ours && token != kRecordStartToken) return false;
  if (!before) return true;
  // The stamp in the category id wins over the delivery time, which serves when there is no
  // readable stamp. The comparison is strict: a banner stamped 100 stays when before is 100.
  const double postedAt = ours ? categoryPostedAt(category).value_or(deliveredAt) : deliveredAt;
  return postedAt < *before;
}

}  // namespace klovi::recorder::meeting
