// ObsidianConnector: the destination connector of type "obsidian". A vault
// is, for this connector, nothing but a folder of Markdown files on the
// local disk. Four operations:
//   create            a new note "<slug of the title>-<yyyy-MM-dd_HH-mm-ss>.md"
//                     (obsidian_naming.h) in target_hint.folder, else the
//                     profile's "new_note_folder", else "inbox"; or at
//                     target_hint.note_path. A taken name gives the first free
//                     numbered sibling ("-2", "-3", …); no existing file is
//                     ever replaced.
//   append            one blank line and the body at the end of an existing
//                     note (a quick-note entry dated when the note's name
//                     lacks its day).
//   anchored_replace  the marker comment "<!-- <id> -->" in the named note
//                     replaced by the body; when the note no longer holds it
//                     the vault is hunted for the one note that does
//                     (marker_hunt.h); with no single such note the body is
//                     rescued into "<vault>/inbox/transcript-<time>-<token>.md"
//                     (fallback "inbox"), or appended to the named note when
//                     it exists and no note holds the marker (degraded
//                     "appended").
//   targeted_update   the summary above a recording's transcript replaced in
//                     place (obsidian_summary_block.h).
// Notes are read whole and written whole with an atomic replace, so the
// user's own edits elsewhere in a note survive, and a failed write leaves the
// note as it was.
//
// Profile configuration (keys count only with JSON string values):
// "vault_path" (required; tested for blankness trimmed, resolved untrimmed)
// and "new_note_folder" (relative to the vault, trimmed; blank means
// "inbox").
//
// Every note it writes or reads lies inside the vault: a note path or folder
// that resolves outside it (through "..", an absolute path elsewhere, or a
// symbolic link out of the vault) is refused with class config, and probes
// answer indeterminate for it.
//
// A delivered outcome's external reference is {"path": the note that now
// carries the delivery}, plus "requested_path" when a create had to take a
// numbered sibling.
//
// Threading: no state of its own; any thread. The router serialises
// deliveries with the delivery lock. Every call blocks on the file system.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/destination_connector.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

class ObsidianConnector final : public DestinationConnector {
 public:
  static constexpr ConnectorType kType = ConnectorType::obsidian;
  static constexpr int64_t kConnectorVersion = 1;
  // The characters the open link leaves unescaped ("/" is escaped).
  static constexpr std::string_view unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  // The vault folder that receives rescued notes and, by default, new ones.
  static constexpr std::string_view inboxFolder = "inbox";

  // `fs` and `env` (home folder for "~") must outlive the connector.
  explicit ObsidianConnector(platform::FileSystem& fs, platform::Environment& env);

  // The DestinationConnector operations; what this connector adds to the
  // contract in destination_connector.h follows.
  ConnectorType type() const override { return kType; }
  int64_t connectorVersion() const override { return kConnectorVersion; }
  // Every capability except attachments.
  CapabilitySet capabilities() const override;

  // invalid (class config, not retryable) with the first of "profile <id>:
  // missing config.vault_path", "profile <id>: vault_path is not an existing
  // directory", "profile <id>: new_note_folder must be relative to the vault
  // and free of '..'".
  ProfileValidation validate(const DestinationProfile& profile) const override;

  // The four operations above; file errors are mapped with
  // FileConnectorPrimitives::mapFileError. Without a vault: config "missing
  // config.vault_path".
  DeliveryOutcome deliver(const DeliveryRequest& request, const NoteArtifact& artifact,
                          const DestinationProfile& profile,
                          const DeliveryContext& context) override;

  // Before any numbered suffix; none for a missing vault or a refused folder.
  std::optional<std::string> plannedCreatePath(const DeliveryRequest& request,
                                               const NoteArtifact& artifact,
                                               const DestinationProfile& profile,
                                               const DeliveryContext& context) override;

  // From the vault's files: a create by the numbered family of
  // target_hint.note_path holding exactly the Markdown; an append or a
  // targeted update with a payload by the note containing its text; an
  // anchored replace by the marker still waiting (notDelivered), the body in
  // the note, or a single rescued copy in the inbox. Doubt is indeterminate.
  DeliveryProbe probe(const DeliveryRequest& request, const NoteArtifact& artifact,
                      const DestinationProfile& profile, const DeliveryContext& context) override;

  // url "obsidian://open?path=" + the receipt's landing path, every byte but
  // `unreserved` percent-encoded; reveal path = that path. Errors: not_found
  // "receipt <id> has no landing path"; other "cannot encode path for
  // receipt <id>".
  [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
      const DeliveryReceipt& receipt, const DestinationProfile& profile) const override;

 private:
  std::optional<std::string> vaultOf(const DestinationProfile& profile) const;
  [[nodiscard]] std::expected<std::string, DeliveryError> createRequestedPath(
      const DeliveryRequest& request, const NoteArtifact& artifact,
      const DestinationProfile& profile, const std::string& vault, const DeliveryContext& context);
  DeliveryOutcome create(const DeliveryRequest& request, const NoteArtifact& artifact,
                         const DestinationProfile& profile, const std::string& vault,
                         const DeliveryContext& context);
  DeliveryOutcome appendAtEOF(const DeliveryRequest& request, const NoteArtifact& artifact,
                              const std::string& vault, const DeliveryContext& context);
  DeliveryOutcome anchoredReplace(const DeliveryRequest& request, const NoteArtifact& artifact,
                                  const std::string& vault, const DeliveryContext& context);
  DeliveryOutcome inboxRescue(const std::string& body, const std::string& vault,
                              const DeliveryContext& context);
  DeliveryOutcome targetedUpdate(const DeliveryRequest& request, const NoteArtifact& artifact,
                                 const std::string& vault);
  DeliveryProbe probeAnchoredReplace(const DeliveryRequest& request, const NoteArtifact& artifact,
                                     const std::string& vault);
  DeliveryProbe probeInboxRescue(const std::string& body, const std::string& vault);

  platform::FileSystem& fs_;
  platform::Environment& env_;
};

}  // namespace klovi::delivery
