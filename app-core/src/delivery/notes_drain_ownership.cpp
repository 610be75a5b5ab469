/*
 * Reads the Notes drain's cadence file and answers, for a chain of artifact and profile or for a
 * whole artifact, whether the drain may still act and whether it has already taken the work up.
 * Records are checked strictly, then sorted into parked and claimed sets that the queries look up.
 * When readable is false each query answers no, so a damaged file does not pass for an idle drain.
 */
#include "klovi/app/delivery/notes_drain_ownership.h"

#include <optional>
#include <string_view>

#include "klovi/json/json_members.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"

namespace klovi::app {
namespace {

using json::JSONValue;

using json::member;

// A required count or deadline: an integer, never negative.
std::optional<std::int64_t> requiredCount(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  const auto number = value->intValue();
  // A missing key, a value that is not an integer and a negative number all end as no value, and
  // record then gives up.
  if (!number || *number < 0) return std::nullopt;
  return number;
}

// An optional count: absent or negative reads as 0; another type is a fault.
std::optional<std::int64_t> optionalCount(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = member(object, key);
  if (value == nullptr) return 0;
  const auto number = value->intValue();
  if (!number) return std::nullopt;
  return *number < 0 ? 0 : *number;
}

// One bad field rejects the record, and read in turn rejects the whole file, so a half-understood
// cadence is not used.
std::optional<NotesDrainOwnership::CadenceRecord> record(const JSONValue& value) {
  const JSONValue::Object* object = value.objectValue();
  if (object == nullptr) return std::nullopt;
  const JSONValue* artifact = member(*object, "artifact_id");
  const JSONValue* profile = member(*object, "profile_id");
  const JSONValue* awaiting = member(*object, "awaiting_setup");
  if (artifact == nullptr || artifact->stringValue() == nullptr || profile == nullptr ||
      profile->stringValue() == nullptr || awaiting == nullptr || !awaiting->boolValue()) {
    return std::nullopt;
  }
  const auto attempts = requiredCount(*object, "automatic_attempts");
  const auto nextEligible = requiredCount(*object, "next_eligible_at");
  const auto retries = optionalCount(*object, "manual_retries");
  // consecutive_conflicts is checked for its type but not kept; a wrong type there still rejects
  // the record.
  if (!attempts || !nextEligible || !retries || !optionalCount(*object, "consecutive_conflicts")) {
    return std::nullopt;
  }
  if (const JSONValue* reset = member(*object, "last_manual_reset_at");
      reset != nullptr && (!reset->intValue() || *reset->intValue() < 0)) {
    return std::nullopt;
  }
  return NotesDrainOwnership::CadenceRecord{*artifact->stringValue(), *profile->stringValue(),
                                            *attempts, *retries, *awaiting->boolValue()};
}

}  // namespace

// The parameters have the members' names and are moved from by now, so the loops must go through
// this-> to see the chains.
NotesDrainOwnership::NotesDrainOwnership(bool readable, std::set<Chain> parked,
                                         std::set<Chain> claimed)
    : readable(readable), parked(std::move(parked)), claimed(std::move(claimed)) {
  for (const Chain& chain : this->parked) parkedArtifacts.insert(chain.first);
  for (const Chain& chain : this->claimed) claimedArtifacts.insert(chain.first);
}

NotesDrainOwnership::NotesDrainOwnership(const std::vector<CadenceRecord>& records)
    : readable(true) {
  for (const CadenceRecord& r : records) {
    Chain chain{r.artifactId, r.profileId};
    // From the 8th automatic attempt on the drain stops trying by itself.
    if (r.awaitingSetup || r.automaticAttempts > 7) {
      parked.insert(chain);
      parkedArtifacts.insert(r.artifactId);
    }
    // Parked and claimed are independent. A chain with 8 automatic attempts is in both sets; one
    // that awaits setup with no attempts or retries is only parked.
    if (r.automaticAttempts > 0 || r.manualRetries > 0) {
      claimed.insert(chain);
      claimedArtifacts.insert(r.artifactId);
    }
  }
}

// The result is empty but readable when there is no file, and unknown on any other fault: a failed
// open, something other than a regular file, too many bytes, bad JSON or a bad record.
NotesDrainOwnership NotesDrainOwnership::read(platform::FileSystem& fs,
                                              const std::string& stateDir) {
  const std::string path = stateDir + "/notes-drain-cadence.json";
  // noFollow refuses a link in the file's place, and nonBlocking keeps the open from hanging on a
  // pipe, which the isRegular test below then turns away.
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    // Only a file that is not there at all reads as an empty cadence; a
    // link in its place is a fault.
    if (file.error().kind() == platform::ErrorKind::notFound) {
      return NotesDrainOwnership(std::vector<CadenceRecord>{});
    }
    return unknown();
  }
  const auto status = (*file)->stat();
  if (!status || !status->isRegular() || status->size > kCadenceReadCap) return unknown();
  // One byte past the cap tells a file that grew while read.
  const auto bytes = (*file)->readAll(kCadenceReadCap + 1);
  if (!bytes || bytes->size() > kCadenceReadCap) return unknown();
  const auto parsed = json::parseValue(*bytes);
  if (!parsed || parsed->arrayValue() == nullptr) return unknown();
  std::vector<CadenceRecord> records;
  std::set<Chain> seen;
  for (const JSONValue& element : *parsed->arrayValue()) {
    auto found = record(element);
    // Two records for one chain could disagree about it, so a duplicate makes the whole file
    // unknown instead of letting one of them win.
    if (!found || !seen.emplace(found->artifactId, found->profileId).second) return unknown();
    records.push_back(std::move(*found));
  }
  return NotesDrainOwnership(records);
}

// A chain with no record counts as one the drain may still act on, since it is absent from parked.
// A missing profile id answers no, as there is no chain to look up.
bool NotesDrainOwnership::mayStillAct(const std::string& artifactId,
                                      const std::optional<std::string>& profileId) const {
  return readable && profileId && !parked.contains(Chain(artifactId, *profileId));
}

// Stricter than the chain form: one parked chain is enough for a no, even if the same artifact has
// another profile whose chain is free.
bool NotesDrainOwnership::mayStillAct(const std::string& artifactId) const {
  return readable && !parkedArtifacts.contains(artifactId);
}

bool NotesDrainOwnership::drainClaimed(const std::string& artifactId,
                                       const std::optional<std::string>& profileId) const {
  return readable && profileId && claimed.contains(Chain(artifactId, *profileId));
}

// One claimed chain of the artifact is enough for a yes, whichever profile it belongs to.
bool NotesDrainOwnership::drainClaimed(const std::string& artifactId) const {
  return readable && claimedArtifacts.contains(artifactId);
}

}  // namespace klovi::app
