/*
 * Puts the Klovi plug-in into an Obsidian vault and judges how far that has got. The judgement
 * draws on three places: the files in the vault's plug-in folder, a loaded stamp in the state
 * folder, and the install time kept in storage_. probe and verify read these and turn them into an
 * outcome, while install does the writing into a vault. It is reached through installConfigured
 * for the configured vault and through syncOnLaunch for other vaults that may already hold the
 * plug-in. Each install re-checks the path and returns early when all is current, so repeating it
 * is cheap.
 */
#include "klovi/app/onboarding/plugin_step.h"

#include <algorithm>
#include <chrono>

#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/digest.h"
#include "klovi/platform/file_util.h"

namespace klovi::app {
namespace {

using json::JSONValue;
using Kind = PluginStep::PluginError::Kind;

// Applies to whatever smallJSONObject reads: manifests, loaded stamps and installed markers.
constexpr std::size_t kSmallJSONCap = 65536;
constexpr std::size_t kCommunityPluginsCap = 64000;

// data.json holds the user's settings of the plug-in; anything this large
// is not ours to rewrite.
constexpr std::size_t kDataJSONCap = 1024 * 1024;

// The four waiting texts belong to probe, which picks one by what the vault's list of enabled
// plug-ins says once the files on disk are current.
constexpr std::string_view kWaitingUnreadable =
    "Finishing the Obsidian plugin setup\u2026 If this doesn't clear shortly, open Obsidian \u2192 "
    "Settings \u2192 Community plugins, make sure community plugins are on and Klovi is enabled, "
    "then quit and reopen Obsidian.";
constexpr std::string_view kWaitingEnabled =
    "Klovi is enabled but Obsidian hasn't loaded it yet. Quit and reopen Obsidian. If it still "
    "doesn't appear after a restart, the plugin may have failed to load. Open Obsidian's "
    "developer console (View \u2192 Toggle Developer Tools) to see the error, and let us know.";
constexpr std::string_view kWaitingNoneEnabled =
    "Klovi is installed but not enabled yet. If Obsidian is already open, quit and reopen it so "
    "it sees the new plugin, then under Settings \u2192 Community plugins turn on community "
    "plugins (if they're off) and enable Klovi.";
constexpr std::string_view kWaitingJustAdded =
    "Klovi was just added to your vault. An already-running Obsidian may not show it yet. Quit "
    "and reopen Obsidian, then enable it under Settings \u2192 Community plugins.";

// These names go into log lines through logReason. The switch has no default, so a compiler that
// warns about unhandled enumerators points here when a kind is added.
std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::distFileMissing:
      return "distFileMissing";
    case Kind::symlinkInChain:
      return "symlinkInChain";
    case Kind::irregularChainComponent:
      return "irregularChainComponent";
    case Kind::irregularTarget:
      return "irregularTarget";
    case Kind::corruptDataJSON:
      return "corruptDataJSON";
    case Kind::vaultNotConfigured:
      return "vaultNotConfigured";
  }
  return "unknown";
}

std::string_view kindName(VaultStep::VaultError::Kind kind) {
  using V = VaultStep::VaultError::Kind;
  switch (kind) {
    case V::missing:
      return "missing";
    case V::uncleanPath:
      return "uncleanPath";
    case V::symlinkedPath:
      return "symlinkedPath";
    case V::notAVault:
      return "notAVault";
    case V::notWritable:
      return "notWritable";
    case V::noSelection:
      return "noSelection";
  }
  return "unknown";
}

// InstallError is a variant, so callers can pass a vault error, a plug-in error or a platform
// error and have it converted on the way in.
std::unexpected<PluginStep::InstallError> fail(PluginStep::InstallError error) {
  return std::unexpected(std::move(error));
}

// Null stands both for a missing key and for a value that is not text. Callers keep the object
// alive for as long as they use the pointer.
const std::string* textMember(const JSONValue::Object& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : found->second.stringValue();
}

}  // namespace

std::string PluginStep::PluginError::userText() const {
  switch (kind_) {
    case Kind::distFileMissing:
      return "The bundled plugin is incomplete (missing " + path_ + "). This build may be damaged.";
    case Kind::symlinkInChain:
      return "The plugin folder path goes through a symlink (" + path_ +
             "), which Klovi can't safely write into.";
    case Kind::irregularChainComponent:
      return "Something other than a folder is at " + path_ + ". Move it aside and retry.";
    case Kind::irregularTarget:
      return "Something other than a regular file is at " + path_ + ". Move it aside and retry.";
    case Kind::corruptDataJSON:
      return "The plugin's settings file at " + path_ +
             " isn't valid JSON. Fix or remove it, then retry. Klovi won't overwrite your "
             "settings.";
    case Kind::vaultNotConfigured:
      return "No vault is configured yet. Finish the vault step first.";
  }
  return {};
}

// The final std::get relies on platform::Error being the one alternative left. Another alternative
// added to InstallError needs its own branch here and in logReason, or std::get throws.
std::string PluginStep::userText(const InstallError& error) {
  if (const auto* vault = std::get_if<VaultStep::VaultError>(&error)) return vault->userText();
  if (const auto* plugin = std::get_if<PluginError>(&error)) return plugin->userText();
  return std::get<platform::Error>(error).toString();
}

// Unlike userText, the result carries no path: a link in the chain gives
// "PluginError.symlinkInChain", and a system error gives its kind name and code between # signs.
std::string PluginStep::logReason(const InstallError& error) {
  if (const auto* vault = std::get_if<VaultStep::VaultError>(&error)) {
    return "VaultError." + std::string(kindName(vault->kind()));
  }
  if (const auto* plugin = std::get_if<PluginError>(&error)) {
    return "PluginError." + std::string(kindName(plugin->kind()));
  }
  const auto& system = std::get<platform::Error>(error);
  return "Error#" + std::string(platform::kindName(system.kind())) + "#" +
         std::to_string(system.code());
}

// A blocked outcome means the files are in place and the next move is Obsidian's, so installing is
// not offered. No outcome yet is treated like the remaining ones and offers the install.
PluginStep::FooterButton PluginStep::footerButton(const std::optional<StepOutcome>& outcome) {
  if (outcome && outcome->kind == StepOutcome::Kind::blocked) {
    return {"Waiting for Obsidian\u2026", false};
  }
  return {"Install plugin", true};
}

PluginStep::PluginStep(platform::Services& sys, library::RefusalLog& refusals, AppEnvironment env,
                       FlagStorage& storage, Seams seams)
    : sys_(sys),
      refusals_(refusals),
      env_(std::move(env)),
      storage_(storage),
      seams_(std::move(seams)) {}

// Whole seconds, with the fraction cut off. stampSatisfied compares this value with the stamp's
// loaded_at, so both must stay in seconds.
std::int64_t PluginStep::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(sys_.clock.now().time_since_epoch())
      .count();
}

// Read from the config file on every call and not kept, so a vault chosen between two calls is
// seen by the next one.
std::optional<std::string> PluginStep::configuredVault() const {
  const std::string home = library::EnvFileReader::defaultHome(sys_.env.variables(), sys_.env);
  return library::EnvFileReader::configuredNotesDir(sys_.fs, env_.configEnvPath, home, refusals_);
}

std::string PluginStep::pluginDir(const std::string& vault) {
  return vault + "/.obsidian/plugins/" + std::string(kPluginId);
}

// The first four digest bytes become eight hex digits, which keeps marker file names short and
// free of the path. The hash covers the exact text, so the same folder spelled with a trailing
// slash gets another name. Eight digits can collide, which is why the markers also hold the full
// vault path.
std::string PluginStep::vaultHash8(std::string_view vault) {
  const auto digest = platform::sha256(vault);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) {
    // High half first: a byte of 0xA3 gives 'a' and then '3'.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// An unreadable file, broken JSON and JSON that is not an object all give nullopt, so callers
// cannot tell them apart. The object is returned as a copy because the parsed value ends with this
// call.
std::optional<JSONValue::Object> PluginStep::smallJSONObject(const std::string& path) const {
  const auto text = platform::readFile(sys_.fs, path, kSmallJSONCap);
  if (!text) return std::nullopt;
  auto value = json::parseValue(*text);
  if (!value || !value->objectValue()) return std::nullopt;
  return *value->objectValue();
}

std::optional<std::string> PluginStep::manifestVersion(const std::string& dir) const {
  const auto manifest = smallJSONObject(dir + "/manifest.json");
  if (!manifest) return std::nullopt;
  const auto* version = textMember(*manifest, "version");
  if (!version) return std::nullopt;
  return *version;
}

// An empty list and nullopt mean different things to probe: the first says that nothing is
// enabled, the second that the list could not be understood.
std::optional<std::vector<std::string>> PluginStep::enabledPluginIDs(
    const std::string& vault) const {
  const auto text = platform::readFile(sys_.fs, vault + "/.obsidian/community-plugins.json",
                                       kCommunityPluginsCap);
  if (!text) {
    // Without the file no community plug-in is listed as enabled, so this is an answer and not a
    // failure.
    if (text.error().kind() == platform::ErrorKind::notFound) return std::vector<std::string>{};
    return std::nullopt;
  }
  const auto value = json::parseValue(*text);
  if (!value || !value->arrayValue()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& item : *value->arrayValue()) {
    // One entry that is not text voids the whole list, rather than passing off a partial list as
    // complete.
    if (!item.stringValue()) return std::nullopt;
    ids.push_back(*item.stringValue());
  }
  return ids;
}

// Without a readable bundled version there is nothing to compare with, so the installed copy
// counts as current.
bool PluginStep::pluginIsStale(const std::string& vault) const {
  const auto source = manifestVersion(distDir());
  if (!source) return false;
  // Compares optionals, so an installed manifest that is missing or has no version differs from
  // the bundled one and counts as stale. The test is for difference and not for age: an installed
  // 2.0 is stale against a bundled 1.9.
  return manifestVersion(pluginDir(vault)) != source;
}

// True when each of kDistFiles is a regular file in the vault and data.json points at this
// repository root and this vault. Contents of the other files are not compared; pluginIsStale
// covers the version. Since lstat does not follow links, a linked file fails the test.
bool PluginStep::onDiskInvariantsHold(const std::string& vault) const {
  const std::string dir = pluginDir(vault);
  for (const auto name : kDistFiles) {
    const auto status = sys_.fs.lstat(dir + "/" + std::string(name));
    if (!status || !status->isRegular()) return false;
  }
  const auto text = platform::readFile(sys_.fs, dir + "/data.json", kDataJSONCap);
  if (!text) return false;
  const auto value = json::parseValue(*text);
  if (!value || !value->objectValue()) return false;
  const auto* repo = textMember(*value->objectValue(), "kloviRepoPath");
  const auto* notes = textMember(*value->objectValue(), "notesDir");
  // If either the repository or the vault has moved, the stored path no longer matches and install
  // writes data.json again. Other members of the file have no say.
  return repo && *repo == env_.repoRoot && notes && *notes == vault;
}

// The loaded stamp counts when it names exactly this vault and is no older than the last full
// install. The path is compared because the file name holds just a shortened hash.
bool PluginStep::stampSatisfied(const std::string& vault) const {
  const auto stamp =
      smallJSONObject(env_.stateDir + "/plugin-loaded-" + vaultHash8(vault) + ".json");
  if (!stamp) return false;
  const auto* stamped = textMember(*stamp, "vault");
  const auto loaded = stamp->find("loaded_at");
  if (!stamped || *stamped != vault || loaded == stamp->end()) return false;
  const auto seconds = loaded->second.numericValue();
  if (!seconds) return false;
  // Equality passes, so a load within the same second as the install counts: with an install time
  // of 1000, a stamp of 1000 is accepted and 999 is not.
  return static_cast<std::int64_t>(*seconds) >= storage_.intValue(kInstalledAtKey);
}

// Tells three states apart: satisfied when the files are current and the stamp counts, blocked
// when the files are current but Obsidian has yet to load them, and needsWork for the rest. With
// another meeting destination the step has nothing to do and is satisfied.
StepOutcome PluginStep::probe() {
  if (!seams_.meetingDestinationIsObsidian()) return StepOutcome::satisfied();
  const auto vault = configuredVault();
  if (!vault) return StepOutcome::needsWork();
  const bool current = onDiskInvariantsHold(*vault) && !pluginIsStale(*vault);
  if (current && stampSatisfied(*vault)) return StepOutcome::satisfied();
  const auto main = sys_.fs.lstat(pluginDir(*vault) + "/main.js");
  // Blocking requires current files. Otherwise needsWork is returned, which lets footerButton
  // offer the install again.
  if (main && current) {
    const auto enabled = enabledPluginIDs(*vault);
    if (!enabled) return StepOutcome::blocked(std::string(kWaitingUnreadable));
    if (std::ranges::find(*enabled, kPluginId) != enabled->end()) {
      return StepOutcome::blocked(std::string(kWaitingEnabled));
    }
    // The order of these cases matters: Klovi was already looked for above, so a list that is not
    // empty here names other plug-ins but not this one.
    if (enabled->empty()) return StepOutcome::blocked(std::string(kWaitingNoneEnabled));
    return StepOutcome::blocked(std::string(kWaitingJustAdded));
  }
  return StepOutcome::needsWork();
}

// Applies the same conditions as probe for satisfied, but folds the waiting cases into needsWork,
// so the enabled list is not read.
StepOutcome PluginStep::verify() {
  if (!seams_.meetingDestinationIsObsidian()) return StepOutcome::satisfied();
  const auto vault = configuredVault();
  if (!vault) return StepOutcome::needsWork();
  if (stampSatisfied(*vault) && onDiskInvariantsHold(*vault) && !pluginIsStale(*vault)) {
    return StepOutcome::satisfied();
  }
  return StepOutcome::needsWork();
}

// Success with another meeting destination means that nothing was written. A missing vault is an
// error here, whereas probe reports it as work to do.
std::expected<void, PluginStep::InstallError> PluginStep::installConfigured() {
  if (!seams_.meetingDestinationIsObsidian()) return {};
  const auto vault = configuredVault();
  if (!vault) return fail(PluginError(Kind::vaultNotConfigured, ""));
  return install(*vault, InstallScope::fullInstall);
}

// Sorts failures into two groups: trouble with the vault itself is a refusal, and whatever goes
// wrong with the plug-in's files or the system is a failure.
std::expected<void, StepError> PluginStep::work() {
  if (auto done = installConfigured(); !done) {
    const InstallError& error = done.error();
    const auto* plugin = std::get_if<PluginError>(&error);
    // The vault is the user's choice; the plug-in's own files are not.
    if (std::holds_alternative<VaultStep::VaultError>(error) ||
        (plugin != nullptr && plugin->kind() == PluginError::Kind::vaultNotConfigured)) {
      return std::unexpected(StepError::refused(userText(error)));
    }
    return std::unexpected(StepError::failed(userText(error)));
  }
  return {};
}

std::expected<void, PluginStep::InstallError> PluginStep::replaceRegularFile(
    const std::string& src, const std::string& dst) {
  // A link at the destination is not a regular file either, so it is reported and not replaced. A
  // destination that does not exist yet passes and is created by the write.
  if (const auto status = sys_.fs.lstat(dst); status && !status->isRegular()) {
    return fail(PluginError(Kind::irregularTarget, dst));
  }
  auto bytes = platform::readFile(sys_.fs, src);
  if (!bytes) return fail(bytes.error());
  // Replaced whole by rename: a reader sees the old file or the new one.
  if (auto written = platform::writeFileAtomically(sys_.fs, dst, *bytes, {.mode = 0644});
      !written) {
    return fail(written.error());
  }
  return {};
}

// Changes two members and keeps the rest of the user's settings: {"a":1,"notesDir":"/old"} keeps
// "a", gets the new notesDir and gains kloviRepoPath. A file that is not there yet starts as an
// empty object.
std::expected<void, PluginStep::InstallError> PluginStep::mergeDataJSON(const std::string& path,
                                                                        const std::string& vault) {
  JSONValue::Object data;
  if (const auto status = sys_.fs.lstat(path)) {
    if (!status->isRegular()) return fail(PluginError(Kind::irregularTarget, path));
    const auto text = platform::readFile(sys_.fs, path, kDataJSONCap);
    // A failed read gets the same kind as broken JSON. Going on with an empty object would wipe
    // the user's settings.
    if (!text) return fail(PluginError(Kind::corruptDataJSON, path));
    auto value = json::parseValue(*text);
    if (!value || !value->objectValue()) return fail(PluginError(Kind::corruptDataJSON, path));
    data = *value->objectValue();
  }
  data.insert_or_assign("kloviRepoPath", JSONValue::string(env_.repoRoot));
  data.insert_or_assign("notesDir", JSONValue::string(vault));
  auto text = json::write(data, json::WritePolicy::canonical());
  if (!text) return fail(platform::Error::io(text.error().description(), path));
  if (auto written = platform::writeFileAtomically(sys_.fs, path, *text, {.mode = 0644});
      !written) {
    return fail(written.error());
  }
  return {};
}

// True means that the file was written and its mode was set to 0600. If setting the mode fails the
// result is false, although the file is already in place.
bool PluginStep::writeOwnerOnlyMarker(const JSONValue::Object& members, const std::string& path) {
  AppEnvironment::secureStateDir(env_.stateDir, sys_.fs);
  auto text = json::write(members, json::WritePolicy::slashEscaped());
  if (!text) return false;
  if (!platform::writeFileAtomically(sys_.fs, path, *text, {.mode = 0600})) return false;
  return sys_.fs.setMode(path, 0600).has_value();
}

// installedMarkerVaults reads this marker back on a later launch, which is how a vault stays known
// after another one is configured. install looks at the result when deciding whether to ask for a
// reload.
bool PluginStep::writeInstalledMarker(const std::string& vault, const std::string& version) {
  return writeOwnerOnlyMarker({{"installed_at", JSONValue::integer(nowSeconds())},
                               {"vault", JSONValue::string(vault)},
                               {"version", JSONValue::string(version)}},
                              env_.stateDir + "/plugin-installed-" + vaultHash8(vault) + ".json");
}

// requested_at is in milliseconds, unlike installed_at: a clock at 1700000000 seconds gives
// 1700000000000.
void PluginStep::writeReloadRequest(const std::string& vault) {
  // A request that cannot be written only means the running plug-in keeps
  // its old files until Obsidian restarts.
  (void)writeOwnerOnlyMarker(
      {{"requested_at", JSONValue::integer(nowSeconds() * 1000)},
       {"vault", JSONValue::string(vault)}},
      env_.stateDir + "/plugin-reload-request-" + vaultHash8(vault) + ".json");
}

void PluginStep::requestReload() {
  if (const auto vault = configuredVault()) writeReloadRequest(*vault);
}

// The path checks come before any write, and the early return comes before the install time and
// markers are touched. A refresh differs from a full install in three ways: it leaves a vault
// without the plug-in alone, creates no folders and does not move the install time.
std::expected<void, PluginStep::InstallError> PluginStep::install(const std::string& vault,
                                                                  InstallScope scope) {
  if (auto valid = VaultStep::validate(sys_.fs, vault); !valid) return fail(valid.error());
  const std::string dir = pluginDir(vault);
  // Goes from the outer folder inwards and uses lstat, so a link is seen as itself before anything
  // is written through it. A level that does not exist is passed over, since a full install
  // creates it below.
  for (const std::string& link : {vault + "/.obsidian", vault + "/.obsidian/plugins", dir}) {
    const auto status = sys_.fs.lstat(link);
    if (!status) continue;
    if (status->isSymlink()) return fail(PluginError(Kind::symlinkInChain, link));
    if (!status->isDirectory()) return fail(PluginError(Kind::irregularChainComponent, link));
  }
  if (scope == InstallScope::refreshExisting) {
    const std::string manifest = dir + "/manifest.json";
    const auto status = sys_.fs.lstat(manifest);
    if (!status) {
      const auto kind = status.error().kind();
      // No manifest means that the plug-in is not in this vault, so a refresh ends in success
      // without adding it.
      if (kind == platform::ErrorKind::notFound || kind == platform::ErrorKind::notDirectory) {
        return {};
      }
      return fail(status.error());
    }
    if (!status->isRegular()) return fail(PluginError(Kind::irregularTarget, manifest));
  }
  // Returning here keeps the stored install time, so an existing loaded stamp goes on counting.
  // Moving that time on an unchanged vault would send the step back to waiting for Obsidian.
  if (onDiskInvariantsHold(vault) && !pluginIsStale(vault)) return {};
  // Must be read before the copy loop, which overwrites this manifest. Read later it would equal
  // the bundled version and no upgrade would be noticed.
  const auto previous = manifestVersion(dir);
  if (scope == InstallScope::fullInstall) {
    if (auto made = sys_.fs.createDirectories(dir); !made) return fail(made.error());
  }
  // Settings go before the code files, so a data.json that cannot be merged stops the install
  // while the old plug-in files are still untouched.
  if (auto merged = mergeDataJSON(dir + "/data.json", vault); !merged) return merged;
  // The manifest goes last: it carries the version the staleness test
  // compares, so an interrupted install stays stale and is repeated.
  for (const std::string_view name : {"main.js", "styles.css", "manifest.json"}) {
    const std::string src = distDir() + "/" + std::string(name);
    if (!sys_.fs.lstat(src)) return fail(PluginError(Kind::distFileMissing, src));
    if (auto copied = replaceRegularFile(src, dir + "/" + std::string(name)); !copied) {
      return copied;
    }
  }
  // A refresh leaves the install time alone, so a vault that already had a valid loaded stamp does
  // not have to be loaded again to satisfy the step.
  if (scope == InstallScope::fullInstall) {
    // A later full install makes an older loaded stamp count no more.
    (void)storage_.set(kInstalledAtKey, nowSeconds());
  }
  const auto version = manifestVersion(distDir());
  if (version) {
    const bool marked = writeInstalledMarker(vault, *version);
    // A refresh asks for a reload unless the marker now announces a new version. Going from 1.0 to
    // 1.1 with the marker written sends no request; repairing data.json at 1.1, or failing to
    // write the marker, does send one.
    const bool upgraded = marked && previous && *previous != *version;
    if (scope == InstallScope::refreshExisting && !upgraded) writeReloadRequest(vault);
  } else if (scope == InstallScope::refreshExisting) {
    writeReloadRequest(vault);
  }
  return {};
}

// Collects the vaults named in the installed markers. Files that do not read as a marker are
// passed over, and a state folder that cannot be listed gives an empty result.
std::vector<std::string> PluginStep::installedMarkerVaults() const {
  const auto entries = sys_.fs.listDirectory(env_.stateDir);
  if (!entries) return {};
  std::vector<std::string> vaults;
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    if (!name.starts_with("plugin-installed-") || !name.ends_with(".json")) continue;
    const auto marker = smallJSONObject(env_.stateDir + "/" + name);
    if (!marker) continue;
    const auto* vault = textMember(*marker, "vault");
    if (!vault || vault->empty()) continue;
    // The name must match the hash of the vault inside, so a marker that was renamed or had its
    // path changed is ignored.
    if (name != "plugin-installed-" + vaultHash8(*vault) + ".json") continue;
    vaults.push_back(*vault);
  }
  return vaults;
}

// The configured vault gets a full install, and the other known vaults get a refresh. A failure is
// logged with the vault's hash instead of its path and does not keep the remaining vaults from
// their turn.
void PluginStep::syncOnLaunch(bool wizardCompleted) {
  if (!wizardCompleted) return;
  const auto report = [&](const std::string& line) {
    if (seams_.log) seams_.log(line);
  };
  std::vector<std::string> handled;
  if (seams_.meetingDestinationIsObsidian()) {
    const auto vault = configuredVault();
    if (auto done = installConfigured(); !done) {
      report("configured vault " + (vault ? vaultHash8(*vault) : std::string("unknown")) +
             " not synced: " + logReason(done.error()));
    }
    // Added even when its install failed, so that the loop below does not try the same vault a
    // second time as a refresh.
    if (vault) handled.push_back(*vault);
  }
  std::vector<std::string> candidates =
      seams_.obsidianProfileVaults ? seams_.obsidianProfileVaults() : std::vector<std::string>{};
  // Markers add vaults that Obsidian's profile may not list. Overlap between the two sources is
  // harmless, because handled lets each path through once.
  for (auto& vault : installedMarkerVaults()) candidates.push_back(std::move(vault));
  for (const auto& vault : candidates) {
    if (std::ranges::find(handled, vault) != handled.end()) continue;
    handled.push_back(vault);
    if (auto done = install(vault, InstallScope::refreshExisting); !done) {
      report("vault " + vaultHash8(vault) + " not refreshed: " + logReason(done.error()));
    }
  }
}

// Works out advice from Obsidian's own files and changes nothing. Files that cannot be read are
// not errors here: without app.json the Restricted Mode hint is left out, while without a plug-in
// list the hint to enable Klovi is given.
std::vector<std::string> PluginStep::hints() const {
  const auto vault = configuredVault();
  if (!vault) return {"Finish the vault step first. No vault is configured yet."};
  std::vector<std::string> lines;
  if (const auto app = platform::readFile(sys_.fs, *vault + "/.obsidian/app.json")) {
    const auto value = json::parseValue(*app);
    if (value && value->objectValue()) {
      const auto restricted = value->objectValue()->find("restrictedMode");
      // Only an explicit true brings the hint; an absent member or one that is not a boolean does
      // not compare equal to true.
      if (restricted != value->objectValue()->end() && restricted->second.boolValue() == true) {
        lines.push_back(
            "Turn off Restricted Mode in Obsidian: Settings \u2192 Community plugins \u2192 Turn "
            "on community plugins.");
      }
    }
  }
  bool enabled = false;
  if (const auto text = platform::readFile(sys_.fs, *vault + "/.obsidian/community-plugins.json")) {
    const auto value = json::parseValue(*text);
    if (value && value->arrayValue()) {
      for (const auto& item : *value->arrayValue()) {
        // More lenient than enabledPluginIDs: an entry that is not text is skipped and the rest of
        // the list still counts.
        enabled = enabled || (item.stringValue() && *item.stringValue() == kPluginId);
      }
    }
  }
  if (!enabled) {
    lines.push_back(
        "Enable Klovi in Obsidian: Settings \u2192 Community plugins \u2192 toggle on "
        "\u201cKlovi\u201d.");
  }
  return lines;
}

}  // namespace klovi::app
