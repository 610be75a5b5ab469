// DestinationConnector: the interface through which the delivery router puts
// a note artifact into one kind of destination (a Markdown folder, an
// Obsidian vault, Apple Notes, Notion, the scripted fake).
//
// The router holds a connector for its whole life and files it under
// connectorType(). It validates profiles before taking the delivery lock,
// and calls deliver, probe, plannedCreatePath, failureFallback,
// releaseLandedChains and capabilities while it holds that lock; openTarget
// runs without it. A connector never writes the receipts journal and never
// takes the delivery lock itself.
//
// Operations 7 to 14 have defaults (below) that a connector keeps unless it
// answers them itself.
//
// Threading: a connector that keeps state across calls (a fence, a rate gate,
// a scripted step list) guards it itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/delivery/core/connector_type.h"
#include "klovi/delivery/core/delivery_capability.h"
#include "klovi/delivery/core/delivery_context.h"
#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_outcome.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/delivery_request.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/open_action.h"

namespace klovi::delivery {

// Whether a profile can be used, with the error to report when it cannot.
class ProfileValidation {
 public:
  static ProfileValidation valid() { return ProfileValidation(std::nullopt); }
  static ProfileValidation invalid(DeliveryError error) {
    return ProfileValidation(std::move(error));
  }

  bool isValid() const { return !error_.has_value(); }
  // Null when valid; points into this value.
  const DeliveryError* error() const { return error_ ? &*error_ : nullptr; }

  friend bool operator==(const ProfileValidation&, const ProfileValidation&) = default;

 private:
  explicit ProfileValidation(std::optional<DeliveryError> error) : error_(std::move(error)) {}
  std::optional<DeliveryError> error_;
};

// The question a connector may ask in releaseLandedChains: whether the newest
// attempt of the chain (artifact id, profile id) has landed.
using HasLanded = std::function<bool(std::string_view artifactId, std::string_view profileId)>;

using CapabilitySet = std::set<DeliveryCapability>;

class DestinationConnector {
 public:
  DestinationConnector() = default;
  DestinationConnector(const DestinationConnector&) = delete;
  DestinationConnector& operator=(const DestinationConnector&) = delete;
  virtual ~DestinationConnector() = default;

  // 1. The destination kind served. The same for every instance of a class.
  virtual ConnectorType type() const = 0;
  // 2. The version the router writes into every receipt of an attempt.
  virtual int64_t connectorVersion() const = 0;
  // 3. The operations and features offered; an operation runs only when the
  // capability of the same name is in the set.
  virtual CapabilitySet capabilities() const = 0;
  // 4. Checks the profile's connector configuration; changes nothing.
  virtual ProfileValidation validate(const DestinationProfile& profile) const = 0;
  // 5. Carries out the operation once. Every failure comes back as
  // DeliveryOutcome::failed; never throws. The body comes from the artifact,
  // or from request.payloadMarkdown for targeted_update.
  virtual DeliveryOutcome deliver(const DeliveryRequest& request, const NoteArtifact& artifact,
                                  const DestinationProfile& profile,
                                  const DeliveryContext& context) = 0;
  // 6. From a delivered receipt of this connector, how to show its note.
  // Error: a DeliveryError when the receipt holds no usable reference. Opens
  // nothing itself.
  [[nodiscard]] virtual std::expected<OpenAction, DeliveryError> openTarget(
      const DeliveryReceipt& receipt, const DestinationProfile& profile) const = 0;

  // 7. Whether the attempt the request describes landed. Called only while
  // recovering an interrupted attempt, and only when probeIsAuthoritative().
  // A connector may also clear what the interrupted attempt left behind
  // where it looks (the file connectors remove the temporary files of
  // writers that died there); it changes nothing that holds a note.
  // Default: indeterminate.
  virtual DeliveryProbe probe(const DeliveryRequest& request, const NoteArtifact& artifact,
                              const DestinationProfile& profile, const DeliveryContext& context);
  // 8. For a create, the path deliver would land at if nothing changes,
  // computed from the same inputs. Default: none.
  virtual std::optional<std::string> plannedCreatePath(const DeliveryRequest& request,
                                                       const NoteArtifact& artifact,
                                                       const DestinationProfile& profile,
                                                       const DeliveryContext& context);
  // 9. Whether this process can obtain a trustworthy probe. Default: true.
  virtual bool probeIsAuthoritative() const;
  // 10. The member of a placement's externalRef whose string names the
  // landing. Default: "path".
  virtual std::string claimKey() const;
  // 11. A label journalled as a failed receipt's "fallback". Default: none.
  virtual std::optional<std::string> failureFallback(const DeliveryError& error) const;
  // 12. Whether a delivered probe proves the note is this artifact's own.
  // Default: false.
  virtual bool probeEvidenceIdentifiesArtifact() const;
  // 13. Present when this process cannot carry out this connector's
  // deliveries: retries answer with it instead. Default: none.
  virtual std::optional<DeliveryError> retryHandoff() const;
  // 14. Lets the connector drop per-chain state kept outside the journal for
  // chains whose newest attempt landed. `hasLanded` is valid only during the
  // call. Never fails. Default: does nothing.
  virtual void releaseLandedChains(std::chrono::system_clock::time_point now,
                                   const HasLanded& hasLanded);

  // Conveniences the router uses; not overridable.
  ConnectorType connectorType() const { return type(); }
  int64_t version() const { return connectorVersion(); }
};

}  // namespace klovi::delivery
