// DeliveryRequestRules: what a delivery request asked for by a person (an
// operation, perhaps a target note) must hold for the profile it goes to,
// before the router journals an attempt: which operations need a target
// note, where a relative target note lies, and a Markdown folder's running
// note. Every caller that builds a request from such choices shares them.
//
// Threading: no state; any thread. resolveTargetNote() and
// destinationFolder() read the working directory and the file system when
// called.
#pragma once

#include <optional>
#include <string>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

class DeliveryRequestRules {
 public:
  DeliveryRequestRules() = delete;

  // The running note a markdown_folder profile appends to when no note is
  // named: config "append_note" as written, when it is a string holding
  // something besides spaces and tabs. None for every other profile.
  static std::optional<std::string> runningNote(const DestinationProfile& profile);

  // Whether `operation` to `profile` cannot go ahead without a target note:
  // anchored_replace and targeted_update always; append unless the profile
  // has a running note; create never.
  static bool needsTargetNote(DeliveryOperation operation, const DestinationProfile& profile);

  // The folder a relative target note is named in: a markdown_folder
  // profile's "folder_path" or an obsidian profile's "vault_path", resolved
  // as the connectors resolve it (resolveDestinationPath). None for a
  // profile whose notes are not files, and for a folder that is missing,
  // not a string or only spaces and tabs.
  static std::optional<std::string> destinationFolder(const DestinationProfile& profile,
                                                      platform::FileSystem& fs,
                                                      platform::Environment& env);

  // `note` as the connector is to find it: a relative note (not starting
  // with "/" or "~") joined to destinationFolder(), when there is one; else
  // `note` unchanged. A note that leaves the folder is kept as given, for
  // the connector to refuse. Requires: `note` is not empty.
  static std::string resolveTargetNote(const std::string& note, const DestinationProfile& profile,
                                       platform::FileSystem& fs, platform::Environment& env);
};

}  // namespace klovi::delivery
