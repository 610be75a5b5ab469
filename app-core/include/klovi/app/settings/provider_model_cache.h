// app::ProviderModelCache: the last model list fetched from each provider
// with a model menu, one small JSON file per provider under
// <state directory>/provider-models/, so that a menu is complete as soon as
// the screen opens. A list is kept with the endpoint it came from and is
// read back only for that endpoint. Byte format: app-core/FORMAT.md.
//
// An endpoint is stored without a user name or password, and nothing here
// ever sees a provider's key.
//
// Threading: no state beyond the folder; any thread. Writes replace the
// whole file, so a reader sees the old or the new list; the last writer
// wins. Every call blocks on the file system.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/engine/provider_results.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class ProviderModelCache {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The largest cache file read; a larger one reads as no list.
  static constexpr std::size_t kReadCap = 2097152;

  struct Entry {
    std::vector<ProviderModelOption> models;
    TimePoint fetchedAt;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // Requires: `sys` and `refusals` outlive the cache.
  ProviderModelCache(platform::Services& sys, library::RefusalLog& refusals,
                     const std::string& stateDir)
      : sys_(sys), refusals_(refusals), directory_(stateDir + "/provider-models") {}

  const std::string& directory() const { return directory_; }

  // The list kept for `provider` and this endpoint; none when the provider
  // has no menu, or the file is missing, not a regular file, too large,
  // corrupt, has no positive fetch time, or was written for another
  // endpoint. Ids that are empty or repeat an earlier one are dropped.
  std::optional<Entry> read(std::string_view provider, const std::optional<std::string>& endpoint);

  // Replaces the provider's file (folder 0700 and file 0600, through a
  // synced temporary file and a rename). False, with the old file left, when
  // the provider has no menu or any step fails.
  bool write(std::string_view provider, const std::optional<std::string>& endpoint,
             const std::vector<ProviderModelOption>& models, TimePoint now);

  // Blanks trimmed, a user name and password removed, trailing "/"
  // removed; none for an absent or blank endpoint.
  static std::optional<std::string> normalized(const std::optional<std::string>& endpoint);

 private:
  platform::Services& sys_;
  library::RefusalLog& refusals_;
  std::string directory_;
};

}  // namespace klovi::app
