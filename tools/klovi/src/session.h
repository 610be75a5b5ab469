// Session: what every verb builds from the caller's environment: the
// delivery paths under the state folder, the stores, the connectors this
// program serves (Markdown folder and Obsidian vault) and a router over
// them. Building it touches no file.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exit_table.h"
#include "klovi/delivery/artifact_store.h"
#include "klovi/delivery/delivery_environment.h"
#include "klovi/delivery/delivery_router.h"
#include "klovi/delivery/destination_connector.h"
#include "klovi/delivery/destination_profile_store.h"
#include "klovi/delivery/note_artifact.h"
#include "klovi/delivery/receipt_store.h"
#include "verbs.h"

namespace klovi::cli {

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
  // connectors served here, by its configuration for Notion (as a process
  // without a Notion connection checks it); none for Apple Notes, which
  // only the application can judge.
  std::optional<delivery::ProfileValidation> judge(
      const delivery::DestinationProfile& profile) const;

  // The destinations document (or the synthesized one when none exists).
  // Error: class config, exit status invalidProfile, naming the document.
  [[nodiscard]] std::expected<delivery::DestinationProfileStore, CliError> destinations() const;

  // Whether a destinations document exists (false: the synthesized one).
  bool destinationsDocumentExists() const;
  std::string destinationsPath() const;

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
