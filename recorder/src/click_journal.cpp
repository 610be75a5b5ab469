/*
 * Keeps a bounded list of posted banners in a JSON file and works out from it which banner a click
 * came from. The functions in `journal` are pure: they turn a list, the set of banners still
 * delivered and a time into a new list or a verdict, with no file access. NotifyClickJournal wraps
 * them in one cycle: take the lock, read the file, transform the list, write it back. A cold click
 * reads and resolves without the lock, so claimSettle() checks again under it before the click
 * counts as claimed. List order carries meaning: new entries go to the end, and trimming takes
 * from the front.
 */
#include "click_journal.h"

#include <algorithm>
#include <cmath>

#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"
#include "state_dir.h"

namespace klovi::recorder {
namespace {

using json::JSONValue;

// Together with the pause below, this bounds the wait for another process to roughly half a second
// (20 × 25 ms).
constexpr int kLockAttempts = 20;
constexpr auto kLockPause = std::chrono::milliseconds(25);
// What a read takes in whole. Writes keep the file within it, so only a
// file written by something else can be larger.
constexpr std::size_t kReadCap = 1024 * 1024;

// An absent set means the delivered banners are unknown, so nothing counts as gone; a present but
// empty set makes every entry gone.
bool isGone(const NotifyClickJournalEntry& entry, const DeliveredSet& delivered) {
  return delivered && !delivered->contains(entry.id);
}

// The bound is strict: with now = 1000 and a grace of 60, an entry at 941 is young and one at 940
// is not. A time ahead of `now` counts as young too.
bool isYoung(const NotifyClickJournalEntry& entry, double now) {
  return entry.at > now - journal::kPruneGrace;
}

// Relies on the oldest entries being at the front: of 203 entries, the first 3 go.
JournalEntries keepLast(JournalEntries entries) {
  if (entries.size() > journal::kCap) {
    entries.erase(entries.begin(), entries.end() - static_cast<long>(journal::kCap));
  }
  return entries;
}

// An entry needs a non-empty id and a numeric time, or it is dropped. A missing or empty token
// leaves it in the list as a banner that cannot be routed.
std::optional<NotifyClickJournalEntry> decodeEntry(const JSONValue& element) {
  const auto* object = element.objectValue();
  if (object == nullptr || object->empty()) return std::nullopt;
  const auto id = object->find("id");
  const auto at = object->find("at");
  if (id == object->end() || id->second.stringValue() == nullptr ||
      id->second.stringValue()->empty() || at == object->end() || !at->second.numericValue()) {
    return std::nullopt;
  }
  NotifyClickJournalEntry entry{*id->second.stringValue(), std::nullopt, *at->second.numericValue(),
                                std::nullopt};
  if (auto token = object->find("token"); token != object->end()) {
    if (const auto* text = token->second.stringValue(); text != nullptr && !text->empty()) {
      entry.token = *text;
    }
  }
  if (auto stamp = object->find("expires_at"); stamp != object->end()) {
    const auto value = stamp->second.numericValue();
    // A stamp that cannot be read counts as passed.
    entry.expiresAt = value && std::isfinite(*value) ? *value : 0.0;
  }
  return entry;
}

}  // namespace

namespace journal {

// A non-finite number fails the whole list, as JSON has no form for it. An empty list still
// encodes to an object with "v" and "entries", so the empty string can stand for failure alone.
std::string encode(const JournalEntries& entries) {
  JSONValue::Array list;
  for (const auto& entry : entries) {
    if (!std::isfinite(entry.at) || (entry.expiresAt && !std::isfinite(*entry.expiresAt))) {
      return "";
    }
    JSONValue::Object object;
    object.emplace("id", JSONValue::string(entry.id));
    object.emplace("at", JSONValue::number(entry.at));
    if (entry.token) object.emplace("token", JSONValue::string(*entry.token));
    if (entry.expiresAt) object.emplace("expires_at", JSONValue::number(*entry.expiresAt));
    list.push_back(JSONValue::object(std::move(object)));
  }
  JSONValue::Object top;
  top.emplace("v", JSONValue::integer(kVersion));
  top.emplace("entries", JSONValue::array(std::move(list)));
  auto text = json::write(top, json::WritePolicy{});
  return text ? *text : std::string();
}

JournalEntries decode(std::string_view bytes) {
  auto value = json::parseValue(bytes);
  if (!value || value->objectValue() == nullptr || value->objectValue()->empty()) return {};
  const auto& top = *value->objectValue();
  const auto version = top.find("v");
  // numericValue() is an optional, and an empty one compares unequal to kVersion, so a version
  // that is not a number is refused here too.
  if (version == top.end() || version->second.numericValue() != kVersion) return {};
  const auto list = top.find("entries");
  if (list == top.end() || list->second.arrayValue() == nullptr) return {};
  // One element that is not an object rejects the whole list, whereas an object with unusable
  // fields is merely skipped in the loop below.
  for (const auto& element : *list->second.arrayValue()) {
    if (element.objectValue() == nullptr) return {};
  }
  JournalEntries entries;
  for (const auto& element : *list->second.arrayValue()) {
    if (auto entry = decodeEntry(element)) entries.push_back(std::move(*entry));
  }
  return entries;
}

// Adopted banners get no token and `now` as their time. They matter to resolve(): if one later
// disappears, it counts among the gone, so its click is not blamed on another entry.
JournalEntries adoptUnknown(JournalEntries entries, const DeliveredSet& delivered, double now) {
  if (!delivered) return entries;
  std::set<std::string> known;
  for (const auto& entry : entries) known.insert(entry.id);
  for (const auto& id : *delivered) {  // std::set: ascending order
    if (!known.contains(id)) entries.push_back({id, std::nullopt, now, std::nullopt});
  }
  return entries;
}

// Drops entries that are both gone and past the grace period. Without a delivered set there is no
// telling which are gone, so the cap alone applies.
JournalEntries prune(JournalEntries entries, const DeliveredSet& delivered, double now) {
  if (!delivered) return keepLast(std::move(entries));
  std::erase_if(entries, [&](const auto& e) { return isGone(e, delivered) && !isYoung(e, now); });
  return capped(std::move(entries), delivered, now);
}

// Gives up gone, no longer young entries first, wherever they stand, and then the oldest. With 203
// entries of which 2 are gone and old, those 2 go and keepLast() takes 1 more from the front.
JournalEntries capped(JournalEntries entries, const DeliveredSet& delivered, double now) {
  if (entries.size() <= kCap) return entries;
  if (!delivered) return keepLast(std::move(entries));
  std::size_t excess = entries.size() - kCap;
  JournalEntries kept;
  for (auto& entry : entries) {
    if (excess > 0 && isGone(entry, delivered) && !isYoung(entry, now)) {
      --excess;
      continue;
    }
    kept.push_back(std::move(entry));
  }
  return keepLast(std::move(kept));
}

// `current` is the list as it is now, `resolvedFrom` the one the verdict was drawn from. Entries
// added in between stay, even if already gone, because no verdict has covered them yet.
JournalEntries settle(JournalEntries current, const JournalEntries& resolvedFrom,
                      const DeliveredSet& delivered) {
  if (!delivered) return keepLast(std::move(current));
  std::set<std::string> settled;
  for (const auto& entry : resolvedFrom) {
    if (isGone(entry, delivered)) settled.insert(entry.id);
  }
  std::erase_if(current, [&](const auto& e) { return settled.contains(e.id); });
  return keepLast(std::move(current));
}

// With A, B and C journalled and A and C delivered, B is the click and is routed if it has a
// token. With A alone delivered, B and C are both candidates, so the verdict is the recordings
// list. Neither the age of an entry nor its expiry is looked at here.
NotifyColdClickResolution resolve(const JournalEntries& entries, const DeliveredSet& delivered) {
  using Kind = NotifyColdClickResolution::Kind;
  if (entries.empty()) return {};
  if (!delivered) return {Kind::recordings, {}};
  std::vector<const NotifyClickJournalEntry*> gone;
  for (const auto& entry : entries) {
    if (isGone(entry, delivered)) gone.push_back(&entry);
  }
  if (gone.empty()) return {};
  if (gone.size() > 1) return {Kind::recordings, {}};
  if (!gone.front()->token) return {};
  return {Kind::route, *gone.front()};
}

std::string kind(const NotifyColdClickResolution& resolution) {
  switch (resolution.kind) {
    case NotifyColdClickResolution::Kind::route:
      return "route";
    case NotifyColdClickResolution::Kind::recordings:
      return "recordings";
    case NotifyColdClickResolution::Kind::nothing:
      return "nothing";
  }
  return "nothing";
}

// Unlike kind(), this puts the token itself into the text.
std::string describe(const NotifyColdClickResolution& resolution) {
  if (resolution.kind != NotifyColdClickResolution::Kind::route) return kind(resolution);
  return "route:" + resolution.entry.token.value_or("<none>");
}

}  // namespace journal

NotifyClickJournal::NotifyClickJournal(platform::FileSystem& fs, platform::Clock& clock,
                                       std::ostream& err, std::string path)
    : fs_(fs), clock_(clock), err_(err), path_(std::move(path)) {}

JournalEntries NotifyClickJournal::read() { return readWhole().value_or(JournalEntries{}); }

// No value means too large, which keeps writers from replacing a file they could not see. A
// missing file gives an empty list, so the first update can create it.
std::optional<JournalEntries> NotifyClickJournal::readWhole() {
  auto bytes = platform::readFile(fs_, path_, kReadCap);
  if (!bytes) {
    if (bytes.error().kind() != platform::ErrorKind::tooLarge) return JournalEntries{};
    return std::nullopt;
  }
  return journal::decode(*bytes);
}

std::optional<JournalEntries> NotifyClickJournal::readForChange() {
  auto entries = readWhole();
  if (!entries) {
    err_ << "notify: journal too large to read — leaving it as it was\n" << std::flush;
  }
  return entries;
}

// True says that `body` ran, not that it succeeded; callers carry its outcome out in a captured
// variable.
bool NotifyClickJournal::withLock(const std::function<void()>& body) {
  if (withPolledLock(fs_, clock_, platform::parentPath(path_), ".notify-clicks.lock",
                     {kLockAttempts, kLockPause, true}, body)) {
    return true;
  }
  err_ << "notify: journal lock busy — leaving it to the holder\n" << std::flush;
  return false;
}

// The caller must hold the lock, since the list was read under it and would otherwise overwrite
// another process's change.
bool NotifyClickJournal::writeLocked(JournalEntries entries) {
  std::string bytes = journal::encode(entries);
  // Long tokens can make even the capped list too large to read back; the
  // oldest entries give way, as they do to the cap.
  while (bytes.size() > kReadCap && entries.size() > 1) {
    // As many as the excess takes at the list's mean entry size, at least one.
    const std::size_t mean = bytes.size() / entries.size();
    // For 1,200,000 bytes in 100 entries the mean is 12,000 and the excess 151,424, so 12 entries
    // go before the size is measured again. The upper limit spares the newest entry, and the
    // loop's size check keeps it from falling below the lower limit of 1.
    const std::size_t drop = std::clamp<std::size_t>(
        (bytes.size() - kReadCap) / std::max<std::size_t>(mean, 1), 1, entries.size() - 1);
    entries.erase(entries.begin(), entries.begin() + static_cast<long>(drop));
    bytes = journal::encode(entries);
  }
  if (bytes.size() > kReadCap) {
    err_ << "notify: journal entry too large — leaving it as it was\n" << std::flush;
    return false;
  }
  if (bytes.empty()) {
    err_ << "notify: journal encode produced nothing — leaving it as it was\n" << std::flush;
    return false;
  }
  auto written = platform::writeFileAtomically(fs_, path_, bytes, {.mode = 0600});
  if (!written) {
    err_ << "notify: journal write failed: " << written.error().message() << "\n" << std::flush;
    return false;
  }
  (void)fs_.setMode(path_, 0600);  // the write already asked for 0600
  return true;
}

bool NotifyClickJournal::update(const std::function<JournalEntries(JournalEntries)>& transform) {
  bool written = false;
  if (!withLock([&] {
        if (auto current = readForChange()) written = writeLocked(transform(std::move(*current)));
      })) {
    return false;
  }
  return written;
}

bool NotifyClickJournal::record(const std::string& id, const std::optional<std::string>& token,
                                const DeliveredSet& delivered, double now,
                                std::optional<double> expiresAt) {
  return update([&](JournalEntries entries) {
    entries = journal::adoptUnknown(std::move(entries), delivered, now);
    // Must follow the adoption, which may just have added this very id without a token if the
    // desktop already lists it. Erasing and appending also moves a reposted banner to the newest
    // end.
    std::erase_if(entries, [&](const auto& e) { return e.id == id; });
    entries.push_back({id, token, now, expiresAt});
    // The new entry survives this even when `delivered` does not list it yet: its time is `now`,
    // so it is young, and it stands last.
    return journal::prune(std::move(entries), delivered, now);
  });
}

bool NotifyClickJournal::recordPostedClick(const std::string& id,
                                           const std::optional<std::string>& clickToken,
                                           bool addSucceeded, const DeliveredSet& delivered,
                                           double now, std::optional<double> expiresAt) {
  if (!shouldRecord(addSucceeded)) return false;
  return record(id, clickToken, delivered, now, expiresAt);
}

// Ids that are not in the journal do no harm; the file is rewritten all the same.
bool NotifyClickJournal::forget(const std::set<std::string>& ids) {
  if (ids.empty()) return true;
  return update([&](JournalEntries entries) {
    std::erase_if(entries, [&](const auto& e) { return ids.contains(e.id); });
    return entries;
  });
}

// Pass the same list and delivered set that resolve() was given: settling must remove the routed
// entry, as its absence is what tells a second launch that the click is taken.
NotifyClickClaim NotifyClickJournal::claimSettle(
    const std::optional<NotifyClickJournalEntry>& routing, const JournalEntries& resolvedFrom,
    const DeliveredSet& delivered) {
  NotifyClickClaim claim = NotifyClickClaim::unrecorded;
  const bool locked = withLock([&] {
    auto whole = readForChange();
    if (!whole) return;  // unrecorded: the file stays as it was
    JournalEntries current = std::move(*whole);
    // If two launches both resolve to B, the first to get the lock removes B and the second stops
    // here without writing. Without `routing` there is no entry to look for, so that claim cannot
    // be lost.
    if (routing && std::none_of(current.begin(), current.end(),
                                [&](const auto& e) { return e.id == routing->id; })) {
      err_ << "notify: cold click already claimed by another launch\n" << std::flush;
      claim = NotifyClickClaim::lost;
      return;
    }
    claim = writeLocked(journal::settle(std::move(current), resolvedFrom, delivered))
                ? NotifyClickClaim::claimed
                : NotifyClickClaim::unrecorded;
  });
  return locked ? claim : NotifyClickClaim::unrecorded;
}

}  // namespace klovi::recorder
