/*
 * Keeps the retry state of each delivery chain, named by an artifact and a profile, in one JSON
 * file, and decides from it whether a chain may be attempted now. Nothing is cached: each question
 * loads and checks the whole file, and each edit loads it, changes entries and replaces it. Two
 * edits must therefore not overlap, or the later write would drop the earlier change. A file that
 * fails its checks is reported as a fault and left as it is, so damage cannot quietly reset the
 * attempt counts. An edit returns nothing on success and the fault otherwise.
 */
#include "klovi/app/notes_drain/notes_drain_cadence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"

namespace klovi::app {
namespace {

using json::JSONValue;
using Entry = NotesDrainCadence::Entry;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t wholeSeconds(NotesDrainCadence::TimePoint instant) {
  // duration_cast truncates toward zero, as the file's instants are read.
  return std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
}

// Keeps the fraction, which recordDeferral needs in order to round up.
double seconds(NotesDrainCadence::TimePoint instant) {
  return std::chrono::duration<double>(instant.time_since_epoch()).count();
}

// Stops at the nearest limit instead of wrapping, so a huge deadline stays in the future and does
// not turn negative. Overflow needs two operands of the same sign, which is why the sign of b
// alone tells which limit was passed.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? kMax : std::numeric_limits<std::int64_t>::min();
  return sum;
}

enum class Field { required, optional };

// A member by its JSON type; a null counts as absent. False when a required
// member is absent or any member has another type.
bool readInt(const JSONValue::Object& object, const char* key, Field field,
             std::optional<std::int64_t>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->second.isNull()) return field == Field::optional;
  out = it->second.intValue();
  return out.has_value();
}

bool readBool(const JSONValue::Object& object, const char* key, Field field,
              std::optional<bool>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->second.isNull()) return field == Field::optional;
  out = it->second.boolValue();
  return out.has_value();
}

// Gives nothing when a required member is missing or any known member has the wrong type, and load
// then refuses the whole file. Optional members may be absent, so a record without them still
// loads with zero, false or no reset time.
std::optional<Entry> decodeEntry(const JSONValue& value) {
  const auto* object = value.objectValue();
  if (!object) return std::nullopt;
  Entry entry;
  for (auto [key, target] :
       {std::pair{"artifact_id", &entry.artifactId}, std::pair{"profile_id", &entry.profileId}}) {
    const auto it = object->find(key);
    if (it == object->end() || !it->second.stringValue()) return std::nullopt;
    *target = *it->second.stringValue();
  }
  std::optional<std::int64_t> attempts, next, reset, manual, conflicts;
  std::optional<bool> awaiting, switched;
  if (!readInt(*object, "automatic_attempts", Field::required, attempts) ||
      !readInt(*object, "next_eligible_at", Field::required, next) ||
      !readInt(*object, "last_manual_reset_at", Field::optional, reset) ||
      !readBool(*object, "awaiting_setup", Field::required, awaiting) ||
      !readInt(*object, "manual_retries", Field::optional, manual) ||
      !readInt(*object, "consecutive_conflicts", Field::optional, conflicts) ||
      !readBool(*object, "switched_to_create", Field::optional, switched)) {
    return std::nullopt;
  }
  entry.automaticAttempts = *attempts;
  entry.nextEligibleAt = *next;
  entry.lastManualResetAt = reset;
  entry.awaitingSetup = *awaiting;
  // A negative value in these two counters is read as zero, for instance -3 as 0. The attempt
  // count and the deadline are passed on unchanged, because load treats a negative one as a fault.
  entry.manualRetries = std::max<std::int64_t>(manual.value_or(0), 0);
  entry.consecutiveConflicts = std::max<std::int64_t>(conflicts.value_or(0), 0);
  entry.switchedToCreate = switched.value_or(false);
  return entry;
}

// Adds an entry when the chain has none, so an edit of an unknown chain creates it. The result is
// an index because push_back may move the entries and leave an earlier reference dangling.
std::size_t indexOf(std::vector<Entry>& entries, const std::string& artifactId,
                    const std::string& profileId) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].artifactId == artifactId && entries[i].profileId == profileId) return i;
  }
  entries.push_back(Entry{.artifactId = artifactId, .profileId = profileId});
  return entries.size() - 1;
}

// Returns a copy and adds nothing, so asking about a chain does not create it.
std::optional<Entry> findEntry(const std::vector<Entry>& entries, const std::string& artifactId,
                               const std::string& profileId) {
  for (const auto& entry : entries) {
    if (entry.artifactId == artifactId && entry.profileId == profileId) return entry;
  }
  return std::nullopt;
}

}  // namespace

NotesDrainCadence NotesDrainCadence::forStateDir(platform::FileSystem& fs,
                                                 const std::string& stateDir) {
  return NotesDrainCadence(fs, platform::joinPath(stateDir, kFileName));
}

std::string NotesDrainCadence::fault(const char* what) const {
  return "the drain cadence record at " + path_ + " " + what;
}

std::expected<std::vector<Entry>, NotesDrainCadenceFault> NotesDrainCadence::load() const {
  auto bytes = platform::readFile(*fs_, path_, kReadCap);
  if (!bytes) {
    // Only a missing file means no chains yet. Taking other read errors for an empty list would
    // let the next edit overwrite the record and hand every chain its attempts back.
    if (bytes.error().kind() == platform::ErrorKind::notFound) return std::vector<Entry>{};
    return std::unexpected(NotesDrainCadenceFault{fault("cannot be read")});
  }
  if (bytes->empty()) {
    return std::unexpected(NotesDrainCadenceFault{fault("is empty, which this code never writes")});
  }
  const auto invalid = NotesDrainCadenceFault{fault("is not valid JSON")};
  const auto root = json::parseValue(*bytes);
  if (!root || !root->arrayValue()) return std::unexpected(invalid);
  std::vector<Entry> entries;
  for (const auto& element : *root->arrayValue()) {
    auto entry = decodeEntry(element);
    if (!entry) return std::unexpected(invalid);
    entries.push_back(std::move(*entry));
  }
  for (const auto& entry : entries) {
    // A negative count would grant extra attempts below the ceiling, so the file is refused, not
    // corrected.
    if (entry.automaticAttempts < 0 || entry.nextEligibleAt < 0) {
      return std::unexpected(
          NotesDrainCadenceFault{fault("holds a negative attempt count or deadline")});
    }
  }
  // The lookups stop at the first match, so a second entry for the same chain would be ignored
  // without notice. Three entries over two chains give a set of two, which is smaller than the
  // list and so a fault.
  std::set<std::pair<std::string, std::string>> chains;
  for (const auto& entry : entries) chains.emplace(entry.artifactId, entry.profileId);
  if (chains.size() < entries.size()) {
    return std::unexpected(NotesDrainCadenceFault{fault("holds more than one entry for a chain")});
  }
  return entries;
}

// There are two levels of result: a fault when the record cannot be used, and an empty optional
// when it can but has no such chain.
std::expected<std::optional<Entry>, NotesDrainCadenceFault> NotesDrainCadence::entry(
    const std::string& artifactId, const std::string& profileId) const {
  auto entries = load();
  if (!entries) return std::unexpected(std::move(entries).error());
  return findEntry(*entries, artifactId, profileId);
}

// The ceiling is tested before the deadline, so a chain that has spent its attempts stays stopped
// however much time passes. An unknown chain is eligible at once.
NotesDrainCadence::Eligibility NotesDrainCadence::eligibility(const std::string& artifactId,
                                                              const std::string& profileId,
                                                              TimePoint now) const {
  auto entries = load();
  if (!entries) return {Eligibility::Kind::cadenceUnavailable, 0, entries.error().reason};
  const auto found = findEntry(*entries, artifactId, profileId);
  if (!found) return {Eligibility::Kind::eligible, 0, {}};
  if (found->automaticAttempts >= automaticAttemptCeiling) {
    return {Eligibility::Kind::ceilingReached, 0, {}};
  }
  const std::int64_t n = wholeSeconds(now);
  // The deadline itself counts as due: for 1000, the instant 999.9 is cut to 999 and waits, while
  // 1000.0 passes. A chain past its deadline is eligible even if awaitingSetup is still set,
  // because that flag only names the reason for a wait.
  if (found->nextEligibleAt <= n) return {Eligibility::Kind::eligible, 0, {}};
  return {found->awaitingSetup ? Eligibility::Kind::awaitingSetup : Eligibility::Kind::backingOff,
          found->nextEligibleAt,
          {}};
}

// An unreadable record answers false, the same as an unknown chain. Use entry where the difference
// matters.
bool NotesDrainCadence::hasSwitchedToCreate(const std::string& artifactId,
                                            const std::string& profileId) const {
  const auto found = entry(artifactId, profileId);
  return found && *found && (*found)->switchedToCreate;
}

// Gives zero for an unknown chain and also when the record cannot be read.
std::int64_t NotesDrainCadence::consecutiveConflicts(const std::string& artifactId,
                                                     const std::string& profileId) const {
  const auto found = entry(artifactId, profileId);
  return found && *found ? (*found)->consecutiveConflicts : 0;
}

std::string NotesDrainCadence::encode(std::vector<Entry> entries) {
  // Sorted by chain, so the same entries give the same text in whatever order they were added. The
  // list is taken by value, so the caller's order is untouched.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.artifactId != b.artifactId) return a.artifactId < b.artifactId;
    return a.profileId < b.profileId;
  });
  JSONValue::Array array;
  for (const auto& entry : entries) {
    JSONValue::Object object{
        {"artifact_id", JSONValue::string(entry.artifactId)},
        {"automatic_attempts", JSONValue::integer(entry.automaticAttempts)},
        {"awaiting_setup", JSONValue::boolean(entry.awaitingSetup)},
        {"consecutive_conflicts", JSONValue::integer(entry.consecutiveConflicts)},
        {"manual_retries", JSONValue::integer(entry.manualRetries)},
        {"next_eligible_at", JSONValue::integer(entry.nextEligibleAt)},
        {"profile_id", JSONValue::string(entry.profileId)},
        {"switched_to_create", JSONValue::boolean(entry.switchedToCreate)},
    };
    // Left out when unset, which decodeEntry reads back as no reset.
    if (entry.lastManualResetAt) {
      object.emplace("last_manual_reset_at", JSONValue::integer(*entry.lastManualResetAt));
    }
    array.push_back(JSONValue::object(std::move(object)));
  }
  // Only integers, booleans and texts: encoding cannot fail.
  return json::write(JSONValue::array(std::move(array)), json::WritePolicy::slashEscaped())
      .value_or("[]");
}

NotesDrainCadence::Change NotesDrainCadence::write(const std::vector<Entry>& entries) const {
  const NotesDrainCadenceFault unwritable{fault("cannot be written")};
  // The folder may not exist before the first write.
  if (!fs_->createDirectories(platform::parentPath(path_))) return unwritable;
  // The temporary file and the folder are flushed around the rename, so a
  // crash leaves the old record or the new one, never an empty file that
  // would stop the drain until someone removes it.
  if (!platform::writeFileAtomically(*fs_, path_, encode(entries))) return unwritable;
  return std::nullopt;
}

// The common path of edits to one chain: load, find or add the entry, change it, save. If the load
// fails, the edit does not run and the file is not written.
template <typename Edit>
NotesDrainCadence::Change NotesDrainCadence::modify(const std::string& artifactId,
                                                    const std::string& profileId, Edit edit) const {
  auto entries = load();
  if (!entries) return std::move(entries).error();
  edit((*entries)[indexOf(*entries, artifactId, profileId)]);
  return write(*entries);
}

// Counts an attempt before it is made. The deadline is not looked at, so callers must have asked
// eligibility first. Any returned value, a refusal or a failed save, means the attempt must not go
// ahead.
NotesDrainCadence::Change NotesDrainCadence::chargeAutomaticAttempt(const std::string& artifactId,
                                                                    const std::string& profileId,
                                                                    TimePoint) const {
  auto entries = load();
  if (!entries) return std::move(entries).error();
  auto& chain = (*entries)[indexOf(*entries, artifactId, profileId)];
  std::optional<NotesDrainCadenceFault> refusal;
  if (chain.automaticAttempts >= automaticAttemptCeiling) {
    refusal = NotesDrainCadenceFault{"chain " + artifactId + "/" + profileId + " has spent its " +
                                     std::to_string(automaticAttemptCeiling) +
                                     " automatic attempts; only a manual retry re-arms it"};
  } else {
    chain.automaticAttempts += 1;
    // A chain being attempted is no longer waiting for setup, so a later wakeAfterSetup will not
    // wipe out the backoff that a failure sets.
    chain.awaitingSetup = false;
  }
  auto written = write(*entries);
  // The refusal wins over a failed save, as it is the reason that lasts.
  if (refusal) return refusal;
  return written;
}

// Expects the attempt to have been charged already, because the wait grows with the stored count.
// A third attempt failing at 1000 waits 240 seconds, until 1240, unless the maximum is lower.
NotesDrainCadence::Change NotesDrainCadence::recordFailure(const std::string& artifactId,
                                                           const std::string& profileId,
                                                           TimePoint completedAt,
                                                           bool conflict) const {
  return modify(artifactId, profileId, [&](Entry& chain) {
    chain.awaitingSetup = false;
    // Counts conflicts in a row: two conflicts give 2, and a failure of another kind sets it back
    // to 0.
    chain.consecutiveConflicts = conflict ? saturatingAdd(chain.consecutiveConflicts, 1) : 0;
    chain.nextEligibleAt =
        saturatingAdd(wholeSeconds(completedAt), backoff(chain.automaticAttempts));
  });
}

// Moves the deadline without touching the attempt count or the setup flag, so being put off costs
// the chain nothing.
NotesDrainCadence::Change NotesDrainCadence::recordDeferral(const std::string& artifactId,
                                                            const std::string& profileId,
                                                            TimePoint until, TimePoint now) const {
  // Rounded up because eligibility cuts the current time down to whole seconds: a deferral to
  // 1000.2 is stored as 1001, while 1000 would let the chain through too early.
  const double t = std::ceil(seconds(boundedDeferral(until, now)));
  // Converting a double outside the integer's range is undefined in C++, so the value is checked
  // before the cast.
  if (!std::isfinite(t) || t < 0 || t >= 1e15) {
    return NotesDrainCadenceFault{"a deferral to an unusable instant was refused"};
  }
  const auto target = static_cast<std::int64_t>(t);
  return modify(artifactId, profileId, [&](Entry& chain) {
    // Only ever pushes the deadline back. With 1200 stored, a deferral to 1001 leaves 1200, so it
    // cannot shorten a backoff.
    chain.nextEligibleAt = std::max(chain.nextEligibleAt, target);
  });
}

// Gives the chain a full set of attempts and makes it due at once, since a deadline of 0 has
// passed. The conflict count and the switch to creating are kept.
NotesDrainCadence::Change NotesDrainCadence::recordManualRetry(const std::string& artifactId,
                                                               const std::string& profileId,
                                                               TimePoint now) const {
  return modify(artifactId, profileId, [&](Entry& chain) {
    chain.automaticAttempts = 0;
    chain.awaitingSetup = false;
    chain.lastManualResetAt = wholeSeconds(now);
    chain.nextEligibleAt = 0;
    chain.manualRetries = saturatingAdd(chain.manualRetries, 1);
  });
}

// For chains parked before an attempt was charged, so the count stays as it is. The deadline is
// replaced, even by an earlier one.
NotesDrainCadence::Change NotesDrainCadence::recordAwaitingSetup(const std::string& artifactId,
                                                                 const std::string& profileId,
                                                                 TimePoint completedAt) const {
  return modify(artifactId, profileId, [&](Entry& chain) {
    chain.awaitingSetup = true;
    chain.nextEligibleAt = saturatingAdd(wholeSeconds(completedAt), setupRecheckSeconds);
  });
}

NotesDrainCadence::Change NotesDrainCadence::recordPermissionPark(const std::string& artifactId,
                                                                  const std::string& profileId,
                                                                  TimePoint completedAt) const {
  return modify(artifactId, profileId, [&](Entry& chain) {
    chain.awaitingSetup = true;
    // Gives back the attempt charged before the missing permission came to light, so 3 becomes 2.
    // It stops at 0 because load refuses a record with a negative count.
    chain.automaticAttempts = std::max<std::int64_t>(chain.automaticAttempts - 1, 0);
    chain.nextEligibleAt = saturatingAdd(wholeSeconds(completedAt), setupRecheckSeconds);
  });
}

NotesDrainCadence::Change NotesDrainCadence::recordConnectionPark(const std::string& artifactId,
                                                                  const std::string& profileId,
                                                                  TimePoint completedAt) const {
  return modify(artifactId, profileId, [&](Entry& chain) {
    // Returns the attempt as a permission park does but leaves the setup flag off. The wait then
    // reads as a backoff, and wakeAfterSetup does not cut it short.
    chain.awaitingSetup = false;
    chain.automaticAttempts = std::max<std::int64_t>(chain.automaticAttempts - 1, 0);
    chain.nextEligibleAt = saturatingAdd(wholeSeconds(completedAt), setupRecheckSeconds);
  });
}

// No other edit clears this flag; it goes only when forget removes the entry.
NotesDrainCadence::Change NotesDrainCadence::recordSwitchToCreate(
    const std::string& artifactId, const std::string& profileId) const {
  return modify(artifactId, profileId, [](Entry& chain) { chain.switchedToCreate = true; });
}

// Ends the wait of the chains parked for setup and leaves ordinary backoffs alone. Attempt counts
// stay, so a chain at its ceiling is still held there.
NotesDrainCadence::Change NotesDrainCadence::wakeAfterSetup() const {
  auto entries = load();
  if (!entries) return std::move(entries).error();
  for (auto& chain : *entries) {
    if (!chain.awaitingSetup) continue;
    chain.awaitingSetup = false;
    chain.nextEligibleAt = 0;
  }
  return write(*entries);
}

// Afterwards the chain is unknown again, which means eligible with no attempts spent. Forgetting a
// chain that has no entry is not an error.
NotesDrainCadence::Change NotesDrainCadence::forget(const std::string& artifactId,
                                                    const std::string& profileId) const {
  auto entries = load();
  if (!entries) return std::move(entries).error();
  std::erase_if(*entries, [&](const Entry& chain) {
    return chain.artifactId == artifactId && chain.profileId == profileId;
  });
  return write(*entries);
}

// Doubles with each attempt from the second on: 2 gives 120 seconds, 3 gives 240 and 4 gives 480,
// up to the maximum. The shift stops at 21, where the value is 62,914,560, because a large count
// would otherwise shift beyond 64 bits.
std::int64_t NotesDrainCadence::backoff(std::int64_t attempts) {
  if (attempts < 2) return initialBackoffSeconds;
  const std::int64_t shift = std::min<std::int64_t>(attempts, 21);
  return std::min<std::int64_t>(std::int64_t{30} << shift, maximumBackoffSeconds);
}

// Limits a deferral to between one second and the maximum from now. A time 50 seconds in the past
// becomes one second ahead, which keeps a stale time from causing one sweep right after another.
NotesDrainCadence::TimePoint NotesDrainCadence::boundedDeferral(TimePoint wanted, TimePoint now) {
  double delay = std::chrono::duration<double>(wanted - now).count();
  if (!std::isfinite(delay)) {
    delay = static_cast<double>(maximumDeferralSeconds);
  } else if (delay <= 1) {
    delay = 1;
  } else if (delay > static_cast<double>(maximumDeferralSeconds)) {
    delay = static_cast<double>(maximumDeferralSeconds);
  }
  return now +
         std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(delay));
}

}  // namespace klovi::app
