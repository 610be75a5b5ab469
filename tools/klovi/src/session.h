// Session: what every verb builds from the caller's environment: the
// delivery paths under the state folder, the stores, the connector list
// every program shares (Apple Notes and Notion in their hand-off forms) and
// a router over them. Building it touches no file.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exit_table.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/destination_connector.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/receipt_store.h"
#include "verbs.h"

namespace klovi::cli {

// How to write a destinations document, for a refusal that asks for one.
inline constexpr std::string_view kDestinationsExample =
    delivery::DestinationProfileLoader::kDocumentExample;

class Session {
 public:
  // `io` must outlive the session.
  explicit Session(const Invocation& io);

  const delivery::DeliveryEnvironment& paths() const { return paths_; }
  const delivery::ArtifactStore& artifacts() const { return artifacts_; }
  const delivery::ReceiptStore& receipts() const { return receipts_; }
  const delivery::DestinationRouter& router() const { return router_; }
  const std::map<std::string, std::string>& variables() const { return variables_; }

  // The connector this program has for `type`, or null.
  const delivery::DestinationConnector* connector(delivery::ConnectorType type) const;

  // Whether `profile` can be used: by its connector's own check for the
  // connectors served here (Apple Notes by its configuration alone), by its
  // configuration for Notion (as a process without a Notion connection
  // checks it).
  std::optional<delivery::ProfileValidation> judge(
      const delivery::DestinationProfile& profile) const;

  // The destinations document (or the synthesized one when none exists).
  // Errors: class config, exit status invalidProfile, naming the document:
  // one that does not decode, or none where KLOVI_DESTINATIONS_FILE points.
  [[nodiscard]] std::expected<delivery::DestinationProfileStore, CliError> destinations() const;

  // Whether a destinations document exists (false: the synthesized one).
  bool destinationsDocumentExists() const;
  // Whether KLOVI_DESTINATIONS_FILE names the document.
  bool explicitDestinationsFile() const;
  // For a verb that delivers: the refusal when no document exists and the
  // synthesized one would name no vault (KLOVI_NOTES_DIR unset), naming the
  // file looked for and how to write one; success otherwise.
  [[nodiscard]] std::expected<void, CliError> missingDestinations() const;
  std::string destinationsPath() const;

  // The profile `id` of `store`. Errors: not_found when no profile has the
  // id; config when several do (the store's own rule for writing: reads are
  // first-match, so the later ones would be shadowed).
  [[nodiscard]] static std::expected<const delivery::DestinationProfile*, CliError> profile(
      const delivery::DestinationProfileStore& store, std::string_view id);

  // The store's refusal of profile `id` when several profiles carry it;
  // success when at most one does.
  [[nodiscard]] static std::expected<void, delivery::DeliveryError> duplicateProfile(
      const delivery::DestinationProfileStore& store, std::string_view id);

  // The stored artifact `id`. Errors: an invalid id is a usage error; a
  // missing one not_found; an unreadable one from its class.
  [[nodiscard]] std::expected<delivery::NoteArtifact, CliError> loadArtifact(
      const std::string& id) const;

 private:
  const Invocation& io_;
  std::map<std::string, std::string> variables_;
  delivery::DeliveryEnvironment paths_;
  delivery::ArtifactStore artifacts_;
  delivery::ReceiptStore receipts_;
  std::vector<std::shared_ptr<delivery::DestinationConnector>> connectors_;
  delivery::DestinationRouter router_;
};

}  // namespace klovi::cli
