// MarkdownFolderConnector: the destination connector of type
// "markdown_folder". It delivers a note artifact as a plain Markdown file in
// a folder the user chose: in mode "create" every note becomes a new file
// named by the profile's pattern (see note_file_naming.h); in mode "append"
// every note is appended to one running note; a targeted update replaces the
// summary block of an existing note in place (obsidian_summary_block.h).
//
// Profile configuration (keys of the profile's "config" object; a value of
// the wrong JSON type counts as absent):
//   "folder_path"      required; "~" expanded; absolute; no ".." component;
//                      an existing directory
//   "mode"             "create" (default) or "append"
//   "filename_pattern" default "{date} {time} {title}"
//   "append_note"      the running note, relative to the folder, no ".."
//                      (required in mode "append")
// The configuration is parsed again on every call, so an edited profile
// takes effect at the next delivery.
//
// Every note it writes or reads lies inside the configured folder: a request
// whose note path or folder resolves outside it (through "..", an absolute
// path elsewhere, or a symbolic link) is refused with class config. A create
// never replaces an existing file; an append or a targeted update rewrites
// the note whole and atomically, so a failure leaves it unchanged (it does
// not lock the note against a concurrent editor).
//
// A delivered outcome's external reference is {"path": the note written},
// plus "requested_path" (the planned path) when a create had to take a
// numbered sibling name.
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

class MarkdownFolderConnector final : public DestinationConnector {
 public:
  static constexpr ConnectorType kType = ConnectorType::markdownFolder;
  static constexpr int64_t kConnectorVersion = 1;
  // The characters an open link leaves unescaped.
  static constexpr std::string_view pathAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";

  // The parsed profile configuration.
  struct Config {
    enum class Mode { create, append };

    std::string folder;  // resolved absolute folder
    Mode mode = Mode::create;
    std::string pattern;                    // file-name pattern
    std::optional<std::string> appendNote;  // relative to the folder, as written

    friend bool operator==(const Config&, const Config&) = default;
  };

  // `fs` and `env` (home folder for "~") must outlive the connector.
  explicit MarkdownFolderConnector(platform::FileSystem& fs, platform::Environment& env);

  // The profile's configuration. Error (class config, not retryable), the
  // first rule broken, as "profile <id>: <reason>": missing config.folder_path;
  // folder_path must be absolute; folder_path must not contain '..';
  // folder_path is not an existing directory; mode must be "create" or
  // "append"; a pattern message of MarkdownNaming::validatePattern;
  // append_note must be relative to the folder and free of '..'; mode
  // "append" requires config.append_note. Reads the file system.
  [[nodiscard]] static std::expected<Config, DeliveryError> parseConfig(
      const DestinationProfile& profile, platform::FileSystem& fs, platform::Environment& env);

  // The DestinationConnector operations; what this connector adds to the
  // contract in destination_connector.h follows.
  ConnectorType type() const override { return kType; }
  int64_t connectorVersion() const override { return kConnectorVersion; }
  // create, append, targeted_update, open_reveal, offline.
  CapabilitySet capabilities() const override;
  // valid exactly when parseConfig succeeds; otherwise its error.
  ProfileValidation validate(const DestinationProfile& profile) const override;

  // create: a new file at the planned path (or its first free numbered
  //   sibling "<stem>-2.<ext>" … "<stem>-64.<ext>"), missing folders made.
  // append: one blank line and the body (a quick-note entry dated when the
  //   note's name lacks its day) at the end of the running note, which must
  //   exist (not_found otherwise).
  // anchored_replace: failed, unsupported_operation.
  // targeted_update: the summary block anchored on target_hint.anchor_marker
  //   (the audio path) replaced by payloadMarkdown, else the artifact's
  //   summary section, else its whole Markdown (anchor_unresolved when the
  //   note has no such block).
  DeliveryOutcome deliver(const DeliveryRequest& request, const NoteArtifact& artifact,
                          const DestinationProfile& profile,
                          const DeliveryContext& context) override;

  // Before any numbered suffix; none without a usable configuration.
  std::optional<std::string> plannedCreatePath(const DeliveryRequest& request,
                                               const NoteArtifact& artifact,
                                               const DestinationProfile& profile,
                                               const DeliveryContext& context) override;

  // create with a note path: the numbered family of that path holding
  // exactly the Markdown; append: the running note containing the body;
  // targeted_update with a payload: the note containing it. Everything else,
  // an unusable configuration and a path outside the folder: indeterminate.
  DeliveryProbe probe(const DeliveryRequest& request, const NoteArtifact& artifact,
                      const DestinationProfile& profile, const DeliveryContext& context) override;

  // url "file://" + the receipt's landing path, percent-encoded except for
  // pathAllowed; reveal path = that path. Errors: not_found "receipt <id> has
  // no landing path"; other "cannot encode path for receipt <id>".
  [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
      const DeliveryReceipt& receipt, const DestinationProfile& profile) const override;

 private:
  [[nodiscard]] std::expected<std::string, DeliveryError> createRequestedPath(
      const DeliveryRequest& request, const NoteArtifact& artifact, const Config& config,
      const DeliveryContext& context);
  DeliveryOutcome create(const DeliveryRequest& request, const NoteArtifact& artifact,
                         const Config& config, const DeliveryContext& context);
  DeliveryOutcome append(const DeliveryRequest& request, const NoteArtifact& artifact,
                         const Config& config, const DeliveryContext& context);
  DeliveryOutcome targetedUpdate(const DeliveryRequest& request, const NoteArtifact& artifact,
                                 const Config& config);

  platform::FileSystem& fs_;
  platform::Environment& env_;
};

}  // namespace klovi::delivery
