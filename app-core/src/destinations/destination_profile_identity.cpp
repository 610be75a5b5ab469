/*
 * Decides which stored profile a picked destination lands in, and which id it gets if none fits.
 * The plan call merges the candidate into the stored profiles in order and takes the first one
 * whose content the merge leaves unchanged; otherwise it mints an id from the connector name and
 * the fingerprint. The same minting rule later tells whether a stored profile could be made again
 * by picking its place, which the commit checks before dropping one. The staging epoch stands
 * apart: a staged flag with a counter that moves on each call.
 */
#include "klovi/app/destinations/destination_profile_identity.h"

#include <algorithm>
#include <cctype>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/destinations/meeting_destination.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/profile_fingerprint.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DestinationProfile;

constexpr std::size_t kMaxIdLength = 64;

bool inAlphabet(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// Missing, not a string and empty all come back as nothing, so callers treat the three alike.
std::optional<std::string> nonEmptyString(const DestinationProfile& profile, const char* key) {
  const auto found = profile.config.find(key);
  if (found == profile.config.end()) return std::nullopt;
  const std::string* text = found->second.stringValue();
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

// Two missing values are not a match: both profiles must hold the key with the same non-empty
// text.
bool sameString(const DestinationProfile& a, const DestinationProfile& b, const char* key) {
  const auto left = nonEmptyString(a, key);
  const auto right = nonEmptyString(b, key);
  return left && right && *left == *right;
}

// Drops the dashes, lowers the case and keeps 16 characters:
// "550E8400-E29B-41D4-A716-446655440000" gives "550e8400e29b41d4".
std::string freshToken(platform::Random& random) {
  std::string token;
  for (const char c : random.uuid()) {
    if (c == '-') continue;
    token += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return token.substr(0, 16);
}

// For Obsidian and the markdown folder these must equal the display names the commit code writes.
// If one side changes alone, isRebuildableByThePicker stops recognising new profiles.
std::optional<std::string_view> pickerName(ConnectorType connector) {
  switch (connector) {
    case ConnectorType::obsidian:
      return "Obsidian vault";
    case ConnectorType::markdownFolder:
      return "Meeting notes folder";
    case ConnectorType::appleNotes:
      return "Apple Notes";
    case ConnectorType::notion:
      return "Notion";
    case ConnectorType::fake:
      return std::nullopt;
  }
  return std::nullopt;
}

// The first candidate uniqueMintedId tries.
std::string firstMintedId(const DestinationProfile& profile,
                          const DestinationProfileIdentity::Seams& seams) {
  const auto fingerprint = delivery::ProfileFingerprint::fingerprint(profile);
  return DestinationProfileIdentity::compose(DestinationProfileIdentity::connectorSlug(profile),
                                             fingerprint ? *fingerprint : freshToken(seams.random));
}

}  // namespace

// Keeps an id within 64 characters by shortening the slug before the unique part. A 16-character
// unique part leaves room for 47 slug characters; a 60-character one leaves 3, so
// "markdown_folder" shrinks to "mar". From 63 characters on, the unique part stands alone.
std::string DestinationProfileIdentity::compose(const std::string& slug,
                                                const std::string& unique) {
  const std::string u = unique.substr(0, kMaxIdLength);
  // Signed arithmetic, because a 64-character unique part gives -1, which would wrap to a huge
  // value as size_t.
  const auto room = static_cast<long>(kMaxIdLength) - static_cast<long>(u.size()) - 1;
  if (room > 0) {
    const std::string head = slug.substr(0, static_cast<std::size_t>(room));
    if (!head.empty()) return head + "-" + u;
  }
  return u;
}

std::string DestinationProfileIdentity::connectorSlug(const DestinationProfile& profile) {
  std::string slug(delivery::rawValue(profile.connector));
  std::ranges::replace_if(
      slug, [](char c) { return !inAlphabet(c); }, '_');
  return slug.empty() ? "profile" : slug;
}

// The same content gives the same first id, since it comes from the fingerprint. If that id is
// taken, "-2" to "-99" are tried, joined to the unique part so that compose shortens the slug
// rather than the number. A random token is used when there is no fingerprint or the numbers run
// out.
std::string DestinationProfileIdentity::uniqueMintedId(const DestinationProfile& profile,
                                                       const std::set<std::string>& avoiding,
                                                       const Seams& seams) {
  const auto fingerprint = delivery::ProfileFingerprint::fingerprint(profile);
  const std::string slug = connectorSlug(profile);
  const std::string first = compose(slug, fingerprint ? *fingerprint : freshToken(seams.random));
  if (!avoiding.contains(first)) return first;
  if (fingerprint) {
    for (int n = 2; n <= 99; ++n) {
      const std::string next = compose(slug, *fingerprint + "-" + std::to_string(n));
      if (!avoiding.contains(next)) return next;
    }
  }
  return compose(slug, freshToken(seams.random));
}

// Compares where notes go, not how they are written: folder mode and filename pattern play no
// part. Paths are resolved first, so two spellings of one folder can match. Notion needs the same
// credential reference and parent page.
bool DestinationProfileIdentity::samePlace(const DestinationProfile& a, const DestinationProfile& b,
                                           const Seams& seams) {
  if (a.connector != b.connector) return false;
  const auto samePath = [&](const char* key) {
    const auto left = nonEmptyString(a, key);
    const auto right = nonEmptyString(b, key);
    return left && right &&
           delivery::resolveDestinationPath(*left, seams.fs, seams.system) ==
               delivery::resolveDestinationPath(*right, seams.fs, seams.system);
  };
  switch (a.connector) {
    case ConnectorType::obsidian:
      return samePath("vault_path");
    case ConnectorType::markdownFolder:
      return samePath("folder_path");
    case ConnectorType::appleNotes:
      return sameString(a, b, "account_id") && sameString(a, b, "folder_id");
    case ConnectorType::notion:
      return a.credentialRef && b.credentialRef && *a.credentialRef == *b.credentialRef &&
             sameString(a, b, "parent_page_id");
    case ConnectorType::fake:
      return false;
  }
  return false;
}

DestinationProfileIdentity::Plan DestinationProfileIdentity::plan(
    const DestinationProfile& candidate,
    const std::optional<delivery::DestinationProfileStore>& store, bool notionEnabled,
    const Seams& seams) {
  // Gives the reference below something to bind to when there is no store; it must live as long as
  // that reference.
  const delivery::DestinationProfileStore empty;
  const auto& profiles = store ? store->profiles : empty.profiles;

  std::optional<DestinationProfile> currentMeeting;
  if (store) {
    if (const auto route = store->defaults.find("meeting"); route != store->defaults.end()) {
      const DestinationProfile* meeting = store->profile(route->second);
      if (meeting != nullptr && samePlace(*meeting, candidate, seams)) currentMeeting = *meeting;
    }
  }

  std::optional<Plan> planned;
  for (const DestinationProfile& existing : profiles) {
    DestinationProfile merged = DestinationStep::merged(existing, candidate);
    // A stored profile that would not be valid after the merge is passed over, even if its content
    // matches.
    if (!MeetingDestination::summarize(merged, notionEnabled, false, std::nullopt, seams.fs,
                                       seams.system)
             .valid) {
      continue;
    }
    const auto before = delivery::ProfileFingerprint::fingerprint(existing);
    const auto after = delivery::ProfileFingerprint::fingerprint(merged);
    if (!before || !after || *before != *after) continue;
    // Matching fingerprints are not enough on their own: the config and credential reference must
    // be equal as well, so reuse changes no stored setting.
    if (merged.connector != existing.connector || !(merged.config == existing.config) ||
        merged.credentialRef != existing.credentialRef) {
      continue;
    }
    // The merge took the candidate's id, so the stored one has to be put back or routes to it
    // would break.
    merged.profileId = existing.profileId;
    planned = Plan{existing.profileId, std::move(merged), existing};
    break;
  }
  if (!planned) {
    std::set<std::string> ids;
    for (const auto& profile : profiles) ids.insert(profile.profileId);
    const std::string id = uniqueMintedId(candidate, ids, seams);
    DestinationProfile minted = candidate;
    minted.profileId = id;
    planned = Plan{id, std::move(minted), std::nullopt};
  }
  // Saving the place meetings already go to keeps its template choice.
  if (currentMeeting) planned->profile.templateId = currentMeeting->templateId;
  return std::move(*planned);
}

// True only if picking the same place would give the same id and the same set of config keys. A
// numbered id such as one ending in "-2" fails, as does a profile with a credential, a template or
// an extra key. Notes and Notion profiles fail too, since pickerConfigShape has no shape for them.
bool DestinationProfileIdentity::isRebuildableByThePicker(const DestinationProfile& profile,
                                                          const Seams& seams) {
  if (profile.profileId != firstMintedId(profile, seams)) return false;
  if (profile.credentialRef || profile.templateId) return false;
  const auto name = pickerName(profile.connector);
  if (!name || profile.displayName != *name) return false;
  const auto shape = DestinationStep::pickerConfigShape(profile);
  if (!shape) return false;
  std::set<std::string> keys;
  for (const auto& [key, value] : profile.config) keys.insert(key);
  return keys == *shape;
}

// Without raising, the flag can stay or fall but not rise: complete input leaves an unstaged epoch
// unstaged, and incomplete input clears it. With raising, it simply follows complete.
void DestinationStagingEpoch::staged(bool complete, bool raising) {
  isStaged_ = raising ? complete : (complete && isStaged_);
  ++stamp_;  // unsigned: wraps at the top
}

// The stamp moves here too, so a stamp noted before the clear no longer equals the current one.
void DestinationStagingEpoch::cleared() {
  isStaged_ = false;
  ++stamp_;
}

}  // namespace klovi::app
