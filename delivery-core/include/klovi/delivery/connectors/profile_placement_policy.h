// ProfilePlacementPolicy: what a destination profile's own configuration
// implies for where a note goes (a new note, or the configured running
// note), and how a request to replace a marked block becomes that placement
// for a connector that cannot replace blocks. Used when a note is rerouted
// from one destination to another.
//
// Only the Markdown folder connector has a placement of its own (its
// "mode" and "append_note"); every other connector has none.
//
// Threading: no state; any thread. resolve() reads the file system (through
// the Markdown folder connector's configuration parser) when called.
#pragma once

#include <optional>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/delivery_request.h"
#include "klovi/delivery/core/destination_connector.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/target_hint.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

class ProfilePlacementPolicy {
 public:
  ProfilePlacementPolicy() = delete;

  struct Placement {
    DeliveryOperation operation = DeliveryOperation::create;
    TargetHint targetHint;

    friend bool operator==(const Placement&, const Placement&) = default;
  };

  // For a markdown_folder profile: (append, note path = folder + "/" +
  // append_note) in append mode, (create, empty hint) in create mode. When
  // its configuration does not parse, the operation is append exactly when
  // config "mode" is the string "append" (else create) and the hint is
  // empty; the configuration error itself surfaces when the connector
  // validates or delivers. For every other connector: none.
  static std::optional<Placement> resolve(const DestinationProfile& profile,
                                          platform::FileSystem& fs, platform::Environment& env);

  // `request` unchanged unless it is an anchored replace that `capabilities`
  // cannot carry out. Such a request becomes the profile's placement
  // (resolve(), or create with an empty hint when there is none), keeping
  // its force flag and payload and dropping its known block digests, when
  // the capabilities hold that placement's operation; otherwise it stays
  // unchanged. Never fails.
  static DeliveryRequest supported(const DeliveryRequest& request,
                                   const DestinationProfile& profile,
                                   const CapabilitySet& capabilities, platform::FileSystem& fs,
                                   platform::Environment& env);
};

}  // namespace klovi::delivery
