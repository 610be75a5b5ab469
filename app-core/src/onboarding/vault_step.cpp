/*
 * Finds Obsidian vaults, lets one be selected and saves it as the notes folder in the settings
 * file. Detection reads Obsidian's own list and yields candidates; validate then decides whether a
 * path is usable, and the suggestion, write and probe paths all go through it. work() writes
 * selectedVault, and probe() reads the settings file back, so the step counts as done only when
 * the saved folder is itself a valid vault and agrees with the current selection.
 */
#include "klovi/app/onboarding/vault_step.h"

#include <algorithm>

#include "klovi/app/env/config_writer.h"
#include "klovi/json/parser.h"
#include "klovi/platform/file_util.h"

namespace klovi::app {
namespace {

using Kind = VaultStep::VaultError::Kind;

// Obsidian's list is a few entries; anything past this is not its list.
constexpr std::size_t kVaultListCap = 4 * 1024 * 1024;

// Splits on slashes and drops empty pieces, so "/a//b/" gives "a" and "b", and "/" gives nothing.
// Doubled or trailing slashes are therefore invisible here, and isLexicallyClean has to look for
// them itself.
std::vector<std::string> pieces(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Uses stat, which follows symlinks, so a link to a directory passes. A failed stat counts as "not
// a directory".
bool isDirectory(platform::FileSystem& fs, const std::string& path) {
  const auto status = fs.stat(path);
  return status && status->isDirectory();
}

}  // namespace

std::string VaultStep::VaultError::userText() const {
  switch (kind_) {
    case Kind::missing:
      return "That folder doesn't exist: " + path_;
    case Kind::uncleanPath:
      return "That path isn't a plain absolute folder path: " + path_;
    case Kind::symlinkedPath:
      return "That path goes through a symlink, which Klovi can't safely write into: " + path_;
    case Kind::notAVault:
      return "That folder isn't an Obsidian vault (no .obsidian directory inside): " + path_;
    case Kind::notWritable:
      return "Klovi can't write into that folder: " + path_ +
             ". Pick a folder you can save files in.";
    case Kind::noSelection:
      return "Pick a vault (or Browse to one) before continuing.";
  }
  // Reached only if kind_ holds none of the values handled above.
  return {};
}

// A WriteError holds either a refusal of the chosen folder or a failure to write the settings, and
// each brings its own sentence.
std::string VaultStep::userText(const WriteError& error) {
  if (const auto* vault = std::get_if<VaultError>(&error)) return vault->userText();
  return std::get<ConfigWriterError>(error).userText();
}

VaultStep::VaultStep(platform::Services& sys, library::RefusalLog& refusals, AppEnvironment env)
    : sys_(sys), refusals_(refusals), env_(std::move(env)) {}

std::vector<std::string> VaultStep::vaultListPaths() const {
  std::string config = env_.home + "/.config";
  // A relative XDG_CONFIG_HOME is ignored and the default under the home folder stays in use.
  if (auto xdg = sys_.env.get("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) config = *xdg;
  // The order is the priority for detection: the regular config folder first, then the one a
  // Flatpak install uses.
  return {config + "/obsidian/obsidian.json",
          env_.home + "/.var/app/md.obsidian.Obsidian/config/obsidian/obsidian.json"};
}

std::vector<VaultStep::DetectedVault> VaultStep::detectVaultsWithMetadata() const {
  std::optional<std::string> text;
  for (const auto& path : vaultListPaths()) {
    // The first list that can be read wins, and the lists are not merged. A file that is absent,
    // unreadable or over the cap moves the search on to the next path.
    if (auto read = platform::readFile(sys_.fs, path, kVaultListCap)) {
      text = std::move(*read);
      break;
    }
  }
  if (!text) return {};
  const auto root = json::parseValue(*text);
  if (!root || !root->objectValue()) return {};
  const auto found = root->objectValue()->find("vaults");
  if (found == root->objectValue()->end() || !found->second.objectValue()) return {};
  std::vector<DetectedVault> vaults;
  for (const auto& [name, entry] : *found->second.objectValue()) {
    const auto* fields = entry.objectValue();
    // A malformed entry is skipped on its own, so one bad record doesn't hide the other vaults.
    if (!fields) continue;
    const auto path = fields->find("path");
    if (path == fields->end() || !path->second.stringValue()) continue;
    DetectedVault vault{*path->second.stringValue()};
    if (auto ts = fields->find("ts"); ts != fields->end()) {
      // A ts that isn't a number counts as 0, which ranks the vault behind those with a positive
      // one.
      vault.ts = ts->second.numericValue().value_or(0);
    }
    if (auto open = fields->find("open"); open != fields->end()) {
      vault.open = open->second.boolValue().value_or(false);
    }
    vaults.push_back(std::move(vault));
  }
  // Sorting by path gives a stable order for display, and it also settles ties in mostRecentVault.
  std::stable_sort(vaults.begin(), vaults.end(),
                   [](const DetectedVault& a, const DetectedVault& b) { return a.path < b.path; });
  return vaults;
}

std::vector<std::string> VaultStep::detectVaults() const {
  std::vector<std::string> paths;
  for (auto& vault : detectVaultsWithMetadata()) paths.push_back(std::move(vault.path));
  return paths;
}

std::optional<std::string> VaultStep::mostRecentVault() const {
  std::optional<DetectedVault> best;
  for (auto& vault : detectVaultsWithMetadata()) {
    if (!isOpenableVault(sys_.fs, vault.path)) continue;
    // An open vault beats a closed one whatever their ts: open with 5 wins over closed with 9.
    // Between two alike, the larger ts wins, and on equal ts the earlier path stays because the
    // comparison is strict.
    if (!best || (vault.open && !best->open) || (vault.open == best->open && vault.ts > best->ts)) {
      best = std::move(vault);
    }
  }
  if (!best) return std::nullopt;
  return best->path;
}

// Returns a vault only when there is no real choice to make: the single valid one, or the single
// open one among several. With three valid vaults, one open gives that one, while none or two open
// give nothing.
std::optional<std::string> VaultStep::autoResolvableVault() const {
  std::vector<DetectedVault> valid;
  for (auto& vault : detectVaultsWithMetadata()) {
    if (isOpenableVault(sys_.fs, vault.path)) valid.push_back(std::move(vault));
  }
  if (valid.size() == 1) return valid.front().path;
  std::optional<std::string> open;
  for (const auto& vault : valid) {
    if (!vault.open) continue;
    if (open) return std::nullopt;
    open = vault.path;
  }
  return open;
}

// Reads the same settings file that writeSelectedVault writes, which is how probe sees the result
// of work.
std::optional<std::string> VaultStep::configuredVault() const {
  const std::string home = library::EnvFileReader::defaultHome(sys_.env.variables(), sys_.env);
  return library::EnvFileReader::configuredNotesDir(sys_.fs, env_.configEnvPath, home, refusals_);
}

bool VaultStep::isLexicallyClean(std::string_view path) {
  if (!path.starts_with('/')) return false;
  if (path.find("//") != std::string_view::npos) return false;
  for (const char c : path) {
    // Where char is signed, UTF-8 bytes above 127 would be negative and fall below 32, so a folder
    // name with an accent would be refused without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return false;
  }
  // The root is the one path that may end in a slash.
  if (path != "/" && path.ends_with('/')) return false;
  for (const auto& piece : pieces(path)) {
    if (piece == "." || piece == "..") return false;
  }
  return true;
}

// Checks each prefix in turn: for "/a/b" first "/a", then "/a/b". It needs lstat, because stat
// would follow the link and hide it. A prefix that can't be examined is passed over, and
// validate's directory check then deals with it.
std::optional<std::string> VaultStep::firstSymlinkComponent(platform::FileSystem& fs,
                                                            const std::string& path) {
  std::string prefix;
  for (const auto& piece : pieces(path)) {
    prefix += "/" + piece;
    const auto status = fs.lstat(prefix);
    if (status && status->isSymlink()) return prefix;
  }
  return std::nullopt;
}

std::expected<void, VaultStep::VaultError> VaultStep::validate(platform::FileSystem& fs,
                                                               const std::string& vaultPath) {
  // Must come first. The symlink walk rebuilds the path from its pieces with a leading slash, so a
  // relative path would be checked as a different, absolute one.
  if (!isLexicallyClean(vaultPath))
    return std::unexpected(VaultError(Kind::uncleanPath, vaultPath));
  if (auto link = firstSymlinkComponent(fs, vaultPath)) {
    // The error carries the link itself rather than the whole path, so the message shows which
    // folder is the trouble.
    return std::unexpected(VaultError(Kind::symlinkedPath, *link));
  }
  if (!isDirectory(fs, vaultPath)) return std::unexpected(VaultError(Kind::missing, vaultPath));
  if (!isDirectory(fs, vaultPath + "/.obsidian")) {
    return std::unexpected(VaultError(Kind::notAVault, vaultPath));
  }
  return {};
}

bool VaultStep::isOpenableVault(platform::FileSystem& fs, const std::string& path) {
  return validate(fs, path).has_value();
}

// Nothing is written until the selection has passed every check, so a refusal leaves the settings
// file as it was.
std::expected<void, VaultStep::WriteError> VaultStep::writeSelectedVault() {
  if (!selectedVault) return std::unexpected(VaultError(Kind::noSelection, ""));
  const std::string vault = *selectedVault;
  if (auto valid = validate(sys_.fs, vault); !valid) return std::unexpected(valid.error());
  // Creating a file in a directory takes both write and search permission, and search is the
  // execute bit.
  if (!sys_.fs.checkAccess(vault, {.write = true, .execute = true})) {
    return std::unexpected(VaultError(Kind::notWritable, vault));
  }
  const std::string homeRoot = library::EnvFileReader::defaultHome(sys_.env.variables(), sys_.env);
  ConfigWriter writer(sys_, refusals_);
  if (auto written = writer.writeEnv({{"KLOVI_NOTES_DIR", vault}}, env_.configEnvPath, homeRoot);
      !written) {
    return std::unexpected(written.error());
  }
  return {};
}

StepOutcome VaultStep::probe() {
  const auto configured = configuredVault();
  if (!configured || !isOpenableVault(sys_.fs, *configured)) return StepOutcome::needsWork();
  // A valid saved vault is not enough once the user has picked another one. The strings are
  // compared exactly, and no selection at all leaves the saved vault standing.
  if (selectedVault && *selectedVault != *configured) return StepOutcome::needsWork();
  return StepOutcome::satisfied();
}

std::expected<void, StepError> VaultStep::work() {
  if (auto written = writeSelectedVault(); !written) {
    // The vault is the user's choice; the settings file is not.
    const bool refused = std::holds_alternative<VaultError>(written.error());
    const std::string sentence = userText(written.error());
    return std::unexpected(refused ? StepError::refused(sentence) : StepError::failed(sentence));
  }
  return {};
}

}  // namespace klovi::app
