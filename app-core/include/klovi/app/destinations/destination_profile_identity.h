// app::DestinationProfileIdentity: under which id a destination picked in
// the walkthrough or the settings is stored: the id of a stored profile
// that the candidate describes exactly, else a fresh id minted from the
// connector and the profile fingerprint, unique in the store. Also whether
// two profiles point at the same place, and whether a stored profile is
// exactly what the picker would build by itself.
//
// app::DestinationStagingEpoch: whether a picker selection is staged but
// not committed, with a stamp that recognises stale commit completions.
//
// Threading: pure functions and plain values; any thread. `plan` runs
// inside the destinations writer's transform, against the store read under
// its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"

namespace klovi::app {

class DestinationProfileIdentity {
 public:
  DestinationProfileIdentity() = delete;

  struct Plan {
    std::string id;
    delivery::DestinationProfile profile;  // carries `id`
    std::optional<delivery::DestinationProfile> reusing;
    friend bool operator==(const Plan&, const Plan&) = default;
  };

  // The seams the checks and the fresh tokens need.
  struct Seams {
    platform::FileSystem& fs;
    platform::Environment& system;
    platform::Random& random;
  };

  // The first stored profile that, with the candidate merged over it, is
  // valid and keeps its fingerprint, connector, config and credential gives
  // its id; else a minted id. A candidate at the place of the current
  // meeting destination takes that destination's template id.
  static Plan plan(const delivery::DestinationProfile& candidate,
                   const std::optional<delivery::DestinationProfileStore>& store,
                   bool notionEnabled, const Seams& seams);

  // Same connector and the same place: the resolved vault or folder, the
  // Apple Notes account and folder ids, the Notion page and credential.
  static bool samePlace(const delivery::DestinationProfile& a,
                        const delivery::DestinationProfile& b, const Seams& seams);

  // A minted id, no credential or template, the picker's display name and
  // exactly the picker's config keys.
  static bool isRebuildableByThePicker(const delivery::DestinationProfile& profile,
                                       const Seams& seams);

  // The slug, "-" and `unique` within 64 characters; `unique` alone (cut
  // to 64) when no slug fits.
  static std::string compose(const std::string& slug, const std::string& unique);

  // The connector's id with characters outside [A-Za-z0-9._-] as "_".
  static std::string connectorSlug(const delivery::DestinationProfile& profile);

  // slug-fingerprint, else slug-fingerprint-N (2..99), else slug and 16
  // hexadecimal digits of a fresh UUID (not checked against `avoiding`).
  static std::string uniqueMintedId(const delivery::DestinationProfile& profile,
                                    const std::set<std::string>& avoiding, const Seams& seams);
};

class DestinationStagingEpoch {
 public:
  bool isStaged() const { return isStaged_; }
  std::uint64_t currentStamp() const { return stamp_; }

  // Staged as `complete` when `raising`, else only while it already was
  // and `complete` holds; the stamp advances either way.
  void staged(bool complete, bool raising);
  void cleared();
  // Whether nothing was staged or cleared since `stamp` was taken.
  bool mayClearStaging(std::uint64_t stamp) const { return stamp == stamp_; }

  friend bool operator==(const DestinationStagingEpoch&, const DestinationStagingEpoch&) = default;

 private:
  bool isStaged_ = false;
  std::uint64_t stamp_ = 0;
};

}  // namespace klovi::app
