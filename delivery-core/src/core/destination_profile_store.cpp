/*
 * Holds the destination profiles and the default profile for each kind of artifact, and moves them
 * between memory and destinations.json. Loading works out the path, then decodes the document
 * there or, when none exists, builds a one-profile store from the environment. Writing validates
 * and encodes the whole store before it touches the disk. Decoding does not run the validation, so
 * a loaded store may hold duplicate ids or defaults that name no profile, and lookups have to cope
 * with both.
 */
#include "klovi/delivery/core/destination_profile_store.h"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "core/store_io.h"
#include "core/text_rules.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"

namespace klovi::delivery {

namespace {

// A reference into `env`, so views of it stay valid while `env` lives.
const std::string& valueOf(const EnvironmentMap& env, const std::string& name) {
  // Static, so the reference returned for a missing name outlives the call. Callers therefore see
  // an unset variable and an empty one as the same thing.
  static const std::string kUnset;
  auto it = env.find(name);
  return it == env.end() ? kUnset : it->second;
}

// These texts are the keys of the defaults map in the document. Both import kinds share "import",
// so one default serves text and audio alike.
std::string_view defaultsKey(ArtifactKind kind) {
  switch (kind) {
    case ArtifactKind::meeting:
      return "meeting";
    case ArtifactKind::quickNote:
      return "quick-note";
    case ArtifactKind::importText:
    case ArtifactKind::importAudio:
      return "import";
  }
  // Reached only by a value outside the enumerators above, which is then treated as a meeting.
  return "meeting";
}

DeliveryError problem(std::string message) {
  return DeliveryError(DeliveryErrorClass::config, message, false);
}

// The trimmed, non-blank "vault_path" text of an obsidian profile, if any.
std::optional<std::string_view> vaultPathOf(const DestinationProfile& profile) {
  if (profile.connector != ConnectorType::obsidian) return std::nullopt;
  auto it = profile.config.find("vault_path");
  if (it == profile.config.end()) return std::nullopt;
  const std::string* text = it->second.stringValue();
  if (text == nullptr) return std::nullopt;
  std::string_view trimmed = internal::trimWhitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  // The view points into the profile's own config, so it must not be kept after that profile
  // changes or goes away.
  return trimmed;
}

JSONValue::Object vaultConfig(std::string path) {
  JSONValue::Object config;
  config.emplace("vault_path", JSONValue::string(std::move(path)));
  return config;
}

}  // namespace

std::expected<DestinationProfileStore, DecodeFailure> DestinationProfileStore::decode(
    const ObjectReader& reader) {
  DestinationProfileStore store;
  store.v = KLOVI_TRY(reader.int64("v"));
  // Without "profiles" the list stays empty and decoding goes on, but a single bad entry fails the
  // whole document.
  if (std::optional<ValueReader> profiles = reader.findPresent("profiles")) {
    ArrayReader list = KLOVI_TRY(profiles->readArray());
    store.profiles.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      store.profiles.push_back(KLOVI_TRY(list.at(i).readRecord<DestinationProfile>()));
    }
  }
  std::optional<std::map<std::string, std::string>> defaults =
      KLOVI_TRY(reader.optionalStringMap("defaults"));
  if (defaults) store.defaults = std::move(*defaults);
  return store;
}

void DestinationProfileStore::encode(ObjectWriter& writer) const {
  writer.setInt("v", v);
  JSONValue::Array list;
  // List order is kept, and it matters: when an id or a vault occurs twice, the earlier profile is
  // the one found.
  list.reserve(profiles.size());
  for (const DestinationProfile& profile : profiles) {
    ObjectWriter one;
    profile.encode(one);
    list.push_back(JSONValue::object(std::move(one).take()));
  }
  writer.setValue("profiles", JSONValue::array(std::move(list)));
  writer.setStringMap("defaults", defaults);
}

// Compares bytes and takes the first match. The pointer leads into the profiles vector, so adding
// or removing profiles can leave it dangling.
const DestinationProfile* DestinationProfileStore::profile(std::string_view id) const {
  for (const DestinationProfile& candidate : profiles) {
    if (candidate.profileId == id) return &candidate;
  }
  return nullptr;
}

std::string DestinationProfileStore::unknownProfileMessage(std::string_view id) const {
  std::string known;
  for (const DestinationProfile& each : profiles) {
    // The prefix goes in once and commas after that: with ids "a" and "b", asking for "x" ends in
    // "x (profiles: a, b)".
    known += known.empty() ? "profiles: " : ", ";
    known += each.profileId;
  }
  if (known.empty()) known = "no profiles are set up";
  return "no destination profile " + std::string(id) + " (" + known + ")";
}

// The id comes back as stored, without a check that such a profile exists, so the caller still has
// to look it up.
std::optional<std::string> DestinationProfileStore::defaultProfileId(ArtifactKind kind) const {
  auto it = defaults.find(std::string(defaultsKey(kind)));
  if (it == defaults.end()) return std::nullopt;
  return it->second;
}

bool DestinationProfileStore::isValidProfileId(std::string_view id) {
  return !id.empty() && internal::isIdAlphabet(id) && id.size() <= profileIdMaxLength;
}

// Collects every problem instead of stopping at the first: the empty list, then the profiles in
// order, then the defaults. An empty result means the store may be written.
std::vector<DeliveryError> DestinationProfileStore::validateForWrite() const {
  std::vector<DeliveryError> problems;
  if (profiles.empty()) problems.push_back(problem("destinations.json: no profiles"));
  std::set<std::string, std::less<>> seen;
  for (const DestinationProfile& entry : profiles) {
    const std::string& id = entry.profileId;
    if (!isValidProfileId(id)) {
      problems.push_back(
          problem(fmt::format("profile {}: profile_id must be 1-{} characters from [A-Za-z0-9._-]",
                              id, profileIdMaxLength)));
    }
    // Runs for invalid ids too, so one entry can add several problems: two profiles with the id
    // "a/b" give two invalid-id problems and one duplicate.
    if (!seen.insert(id).second) {
      problems.push_back(problem(fmt::format(
          "profile {}: duplicate profile_id (reads are first-match, so the duplicate would be "
          "shadowed)",
          id)));
    }
    if (entry.connector == ConnectorType::fake) {
      problems.push_back(problem(fmt::format(
          "profile {}: connector \"fake\" is reserved for tests and is never persisted", id)));
    }
  }
  for (const auto& [key, value] : defaults) {
    if (profile(value) == nullptr) {
      problems.push_back(
          problem(fmt::format("defaults.{}: no profile {} in this store", key, value)));
    }
  }
  return problems;
}

// Finds the profile that delivers into a vault folder, or builds a new one when none does. The new
// profile is only returned, not added to the store, so the caller must add it if it is to last.
std::optional<DestinationProfile> DestinationProfileStore::obsidianDestination(
    std::string_view vaultPath, const std::optional<std::string>& preferring,
    platform::FileSystem& fs, platform::Environment& system) const {
  std::string_view trimmed = internal::trimWhitespace(vaultPath);
  if (trimmed.empty()) return std::nullopt;
  // Both sides of the comparison are resolved the same way. With HOME at /home/u and no links
  // involved, "~/Notes" and "/home/u/Notes/" both become "/home/u/Notes".
  const std::string vault = resolveDestinationPath(trimmed, fs, system);

  const DestinationProfile* first = nullptr;
  for (const DestinationProfile& candidate : profiles) {
    std::optional<std::string_view> path = vaultPathOf(candidate);
    if (!path || resolveDestinationPath(*path, fs, system) != vault) continue;
    // The preferred id wins even after an earlier match, but only among profiles for this vault,
    // since others were skipped above.
    if (preferring && candidate.profileId == *preferring) return candidate;
    if (first == nullptr) first = &candidate;
  }
  if (first != nullptr) return *first;

  DestinationProfile minted;
  minted.connector = ConnectorType::obsidian;
  minted.displayName = std::string(obsidianDisplayName);
  minted.config = vaultConfig(vault);
  // Taken once connector, name and config are filled in, because the id is built from the result.
  // Without a fingerprint there is no id and so no profile.
  std::optional<std::string> fingerprint = ProfileFingerprint::fingerprint(minted);
  if (!fingerprint) return std::nullopt;
  minted.profileId = "obsidian-" + *fingerprint;
  // The id is taken by a profile that points elsewhere: handing out a second
  // profile under it would be shadowed by the first on every read.
  if (profile(minted.profileId) != nullptr) return std::nullopt;
  return minted;
}

// Tries KLOVI_DESTINATIONS_FILE first, then HOME from the given map, then the system's home
// folder. With HOME at /home/u the result is /home/u/.config/klovi/destinations.json. An explicit
// path is only trimmed, so a leading "~" is not expanded.
std::string DestinationProfileLoader::configPath(const EnvironmentMap& env,
                                                 platform::Environment& system) {
  std::string_view explicitPath = internal::trimWhitespace(valueOf(env, "KLOVI_DESTINATIONS_FILE"));
  if (!explicitPath.empty()) return std::string(explicitPath);
  std::string home(internal::trimWhitespace(valueOf(env, "HOME")));
  if (home.empty()) {
    auto fromDatabase = system.homeDirectory();
    if (fromDatabase) home = std::move(*fromDatabase);
  }
  return platform::joinPath(home, ".config/klovi/destinations.json");
}

std::expected<DestinationProfileStore, SchemaError> DestinationProfileLoader::load(
    const EnvironmentMap& env, platform::FileSystem& fs, platform::Environment& system) {
  const std::string path = configPath(env, system);
  auto present = fs.stat(path);
  // Only "not found" leads to the synthesized store. Other stat failures go on to the open below,
  // so a document that cannot be reached is not mistaken for one that was never made.
  if (!present && present.error().isNotFound()) return synthesized(env);

  auto cannotRead = [&] {
    return std::unexpected(SchemaError::malformed(std::string(DestinationProfileStore::entityName),
                                                  "cannot read " + path));
  };
  // The document may be a symbolic link to the user's own file: it is
  // followed for reading (writing replaces the link instead).
  auto file = fs.open(path, {.read = true, .nonBlocking = true});
  if (!file) return cannotRead();
  // Asks the open file, not the path, so type and size belong to the very file that is read even
  // if the path is replaced meanwhile.
  auto status = (*file)->stat();
  // A non-blocking open can succeed on a FIFO, so the type is checked here. The size is checked
  // before the read to bound its memory; exactly readCap bytes still pass.
  if (!status || !status->isRegular() || status->size > readCap) return cannotRead();
  auto bytes = (*file)->readAt(0, static_cast<size_t>(status->size));
  if (!bytes) return cannotRead();
  return SchemaCodec::decode<DestinationProfileStore>(*bytes);
}

// Gives the path where a document was expected but not found. If either variable is set, the user
// has named a place and nothing is reported.
std::optional<std::string> DestinationProfileLoader::missingDocument(
    const EnvironmentMap& env, platform::FileSystem& fs, platform::Environment& system) {
  for (const char* named : {"KLOVI_DESTINATIONS_FILE", "KLOVI_NOTES_DIR"}) {
    if (!internal::trimWhitespace(valueOf(env, named)).empty()) return std::nullopt;
  }
  std::string path = configPath(env, system);
  // Any stat failure counts as missing here, unlike in load, where only "not found" does.
  if (fs.stat(path)) return std::nullopt;
  return path;
}

// Stands in for a document that does not exist. A blank KLOVI_NOTES_DIR leaves vault_path empty,
// and obsidianDestination then skips this profile as having no vault.
DestinationProfileStore DestinationProfileLoader::synthesized(const EnvironmentMap& env) {
  DestinationProfileStore store;
  DestinationProfile profile;
  profile.profileId = std::string(bootstrapObsidianProfileId);
  profile.connector = ConnectorType::obsidian;
  profile.displayName = std::string(obsidianDisplayName);
  profile.config =
      vaultConfig(std::string(internal::trimWhitespace(valueOf(env, "KLOVI_NOTES_DIR"))));
  store.profiles.push_back(std::move(profile));
  // These must stay the same texts that defaultsKey returns, or defaultProfileId finds no default
  // for that kind.
  for (const char* key : {"meeting", "quick-note", "import"}) {
    store.defaults.emplace(key, std::string(bootstrapObsidianProfileId));
  }
  return store;
}

// Every check and the encoding come before the first change on disk, so a refused store leaves the
// old document and its folder as they were.
std::expected<void, DeliveryError> DestinationProfileLoader::write(
    const DestinationProfileStore& store, const std::string& path, platform::FileSystem& fs) {
  std::vector<DeliveryError> problems = store.validateForWrite();
  // Only the first problem reaches the caller; validateForWrite gives the full list.
  if (!problems.empty()) return std::unexpected(std::move(problems.front()));

  // Only a regular file is replaced: a link would otherwise be swapped for a
  // file and its target silently left behind, and a folder or FIFO at the
  // path is never the user's document.
  auto existing = fs.lstat(path);
  if (existing && !existing->isRegular()) {
    return std::unexpected(
        problem(fmt::format("destinations.json: {} is not a regular file", path)));
  }
  // A missing file is the normal first write; any other lstat failure ends the call here.
  if (!existing && !existing.error().isNotFound()) {
    return std::unexpected(internal::errnoError(
        fmt::format("destinations.json: cannot write {}", path), existing.error()));
  }

  auto line = SchemaCodec::encodeLine(store);
  if (!line) {
    return std::unexpected(
        problem(fmt::format("destinations.json: cannot encode: {}", line.error().description())));
  }
  line->push_back('\n');
  // Uses the same cap as load, so a document is not written too large to be read back. The newline
  // counts: an encoded line of exactly readCap bytes is refused.
  if (line->size() > readCap) {
    return std::unexpected(
        problem(fmt::format("destinations.json: larger than the {}-byte limit", readCap)));
  }

  const std::string folder = platform::parentPath(path);
  auto created = fs.createDirectories(folder);
  if (!created) {
    return std::unexpected(internal::errnoError(
        fmt::format("destinations.json: cannot create {}", folder), created.error()));
  }
  // Needs the folder made above. Mode 0600 lets only the owner read and write the document.
  auto written = platform::writeFileAtomically(fs, path, *line, {.mode = 0600});
  if (!written) {
    return std::unexpected(internal::errnoError(
        fmt::format("destinations.json: cannot write {}", path), written.error()));
  }
  return {};
}

}  // namespace klovi::delivery
