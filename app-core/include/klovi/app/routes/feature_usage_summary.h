// app::FeatureUsageSummary: how much of the product the user has used:
// meetings (and how many succeeded or failed), quick notes, imports,
// retries, structured-notes runs, the kinds of destinations configured and
// whether the walkthrough was completed. The counting is the delivery
// library's usage statistics; this selects and combines its numbers.
//
// Threading: compute() and usageCountsJSONText() are pure reads of files;
// any thread; they block on the file system.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "klovi/app/env/app_environment.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct FeatureUsageSummary {
  std::int64_t meetings = 0;
  std::int64_t meetingsOk = 0;
  std::int64_t meetingsFailed = 0;
  std::int64_t quickNotes = 0;
  std::int64_t imports = 0;
  std::int64_t retries = 0;
  std::int64_t structuredOk = 0;
  // Succeeded, came back empty, failed or were skipped.
  std::int64_t structuredTotal = 0;
  // Configured destination profiles per connector type ("obsidian", ...).
  std::map<std::string, std::int64_t> destinationKinds;
  bool onboardingCompleted = false;

  friend bool operator==(const FeatureUsageSummary&, const FeatureUsageSummary&) = default;

  // What a computation reads: the file system and the process's own
  // environment (its variables lie under the settings file's keys when the
  // destinations file is found). Refused settings-file keys go to
  // `refusals`. All must outlive the call.
  struct Reading {
    platform::FileSystem* fs = nullptr;
    platform::Environment* system = nullptr;
    library::RefusalLog* refusals = nullptr;
  };

  static FeatureUsageSummary empty() { return {}; }

  // Never fails: missing or unreadable ledgers count as empty, and a
  // destinations file that cannot be loaded gives no destination kinds.
  static FeatureUsageSummary compute(const AppEnvironment& env, const Reading& reading,
                                     bool onboardingCompleted);
  // The usage statistics as canonical JSON text (sorted keys); "{}" when
  // they cannot be encoded.
  static std::string usageCountsJSONText(const AppEnvironment& env, const Reading& reading);
};

}  // namespace klovi::app
