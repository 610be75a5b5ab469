/*
 * Reports the version text compiled in through KLOVI_SHORT_VERSION, or "dev" when that text is
 * empty.
 */
#include "klovi/app/env/app_bundle_info.h"

#ifndef KLOVI_SHORT_VERSION
#define KLOVI_SHORT_VERSION ""
#endif

namespace klovi::app {

std::string AppBundleInfo::clientVersion() { return clientVersion(KLOVI_SHORT_VERSION); }

std::string AppBundleInfo::clientVersion(std::string_view shortVersion) {
  if (shortVersion.empty()) return "dev";
  return std::string(shortVersion);
}

}  // namespace klovi::app
