// DestinationProfileStore: the destinations document, destinations.json: the
// user's destination profiles in file order and the default profile id per
// note kind. A versioned record (entity "DestinationProfileStore", schema
// version 1); its byte form is in FORMAT.md.
//
// DestinationProfileLoader finds and reads the document (or synthesizes one
// when it does not exist) and writes it whole after validateForWrite().
//
// Every lookup takes the first match: reading accepts duplicate and
// malformed ids, "fake" profiles and defaults naming no profile; only writing
// refuses them.
//
// Threading: values and functions without shared state; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/schema_error.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

// The id of the profile the document is synthesized with.
inline constexpr std::string_view bootstrapObsidianProfileId = "obsidian-default";
// The display name of every Obsidian profile the store creates.
inline constexpr std::string_view obsidianDisplayName = "Obsidian vault";

struct DestinationProfileStore {
  static constexpr std::string_view entityName = "DestinationProfileStore";
  static constexpr int64_t schemaVersion = 1;
  static constexpr size_t profileIdMaxLength = 64;

  int64_t v = schemaVersion;                    // "v"
  std::vector<DestinationProfile> profiles;     // "profiles": order matters (first match)
  std::map<std::string, std::string> defaults;  // "defaults": note kind key -> profile id

  // "profiles" and "defaults" missing or null read as empty.
  [[nodiscard]] static std::expected<DestinationProfileStore, DecodeFailure> decode(
      const ObjectReader& reader);
  // Writes all three keys.
  void encode(ObjectWriter& writer) const;

  // The first profile whose id equals `id` exactly, or null. Points into
  // this store; valid while the store is alive and its list unchanged.
  const DestinationProfile* profile(std::string_view id) const;
  // What to tell a user who named `id` when no profile has it: "no
  // destination profile <id> (profiles: a, b)" with the ids they could have
  // meant in the document's order, or "(no profiles are set up)".
  std::string unknownProfileMessage(std::string_view id) const;

  // The default profile id for `kind` ("meeting", "quick-note", or "import"
  // for both import kinds), or none. Does not check that it exists.
  std::optional<std::string> defaultProfileId(ArtifactKind kind) const;

  // 1 to 64 user-perceived characters, each one of [A-Za-z0-9._-].
  static bool isValidProfileId(std::string_view id);

  // Every problem that forbids writing this store, in a fixed order (no
  // profiles; per profile: malformed id, duplicate id, "fake" connector; then
  // defaults naming no profile, by key). Each is class config, not
  // retryable. Empty when the store may be written.
  std::vector<DeliveryError> validateForWrite() const;

  // The Obsidian profile for the vault at `vaultPath`: the first profile
  // (the one with `preferring`'s id when it is among them) whose "vault_path"
  // resolves (resolveDestinationPath) to the same folder; else a new profile
  // "obsidian-" + fingerprint for the resolved vault, unless that id is
  // already taken. None for a blank path, an id already taken, or a profile
  // without a fingerprint. The store is not changed.
  std::optional<DestinationProfile> obsidianDestination(
      std::string_view vaultPath, const std::optional<std::string>& preferring,
      platform::FileSystem& fs, platform::Environment& system) const;

  friend bool operator==(const DestinationProfileStore&, const DestinationProfileStore&) = default;
};

// Environment variables reach the loader as a map (usually a snapshot of the
// process environment); the user database's home folder comes from `system`.
using EnvironmentMap = std::map<std::string, std::string>;

class DestinationProfileLoader {
 public:
  DestinationProfileLoader() = delete;

  // Largest document read or written: 67,108,864 bytes.
  static constexpr size_t readCap = 67108864;

  // "KLOVI_DESTINATIONS_FILE" (trimmed) when not blank, used verbatim; else
  // the home folder ("HOME" trimmed, or the user database's when blank) +
  // ".config/klovi/destinations.json".
  static std::string configPath(const EnvironmentMap& env, platform::Environment& system);

  // The document at configPath(env); the synthesized store when nothing
  // exists there (a dangling symbolic link counts as nothing). Errors:
  // malformed "cannot read <path>" when something exists but cannot be read
  // as a file (a folder, an unreadable file, over readCap); the codec's
  // errors for a document that does not decode. Nothing is validated.
  [[nodiscard]] static std::expected<DestinationProfileStore, SchemaError> load(
      const EnvironmentMap& env, platform::FileSystem& fs, platform::Environment& system);

  // What a destinations document for a Markdown folder or an Obsidian vault
  // reads, as one sentence a refusal can end with.
  static constexpr std::string_view kDocumentExample =
      R"(a destinations document for a Markdown folder reads {"v":1,"profiles":[{"profile_id":)"
      R"("notes","connector":"markdown_folder","display_name":"Notes","config":{"folder_path":)"
      R"("~/Notes"}}],"defaults":{"meeting":"notes","quick-note":"notes","import":"notes"}})"
      R"( (an Obsidian vault: "connector":"obsidian" and "config":{"vault_path":"~/Vault"}))";

  // The path looked for, when nothing says where notes go: no document
  // exists at configPath(env) and neither "KLOVI_DESTINATIONS_FILE" nor
  // "KLOVI_NOTES_DIR" is set (blank counts as unset). The synthesized store
  // would then name a vault without a folder, which every delivery refuses.
  // None otherwise (a named file that is missing is the loader's caller's
  // own refusal).
  static std::optional<std::string> missingDocument(const EnvironmentMap& env,
                                                    platform::FileSystem& fs,
                                                    platform::Environment& system);

  // The store used when no document exists: one obsidian profile
  // "obsidian-default" whose "vault_path" is "KLOVI_NOTES_DIR" trimmed (""
  // when unset), named by the "meeting", "quick-note" and "import" defaults.
  static DestinationProfileStore synthesized(const EnvironmentMap& env);

  // Writes `store` to `path` atomically (a reader sees the old or the new
  // document), mode 0600, without the destinations lock: for tests and
  // fixtures. The application changes the user's file only through its
  // locked writer (app-core's DestinationStoreWriter). Refuses, writing
  // nothing:
  //   - a store with problems: the first problem of validateForWrite();
  //   - a symbolic link, folder or other non-regular object at `path`:
  //     class config, "destinations.json: <path> is not a regular file";
  //   - a config holding a double that is not finite: class config.
  // File-system failures: class permission for EACCES/EPERM (not
  // retryable), io otherwise, the message ending " (errno N)".
  [[nodiscard]] static std::expected<void, DeliveryError> write(
      const DestinationProfileStore& store, const std::string& path, platform::FileSystem& fs);
};

}  // namespace klovi::delivery
