/*
 * Chooses the note template a summary runs under. An explicit template file comes first, and its
 * read, decode and limit problems go back to the caller as errors. Without one, the template store
 * and the destination profiles are loaded, the default profile's template id is picked out, and
 * both go with KLOVI_TEMPLATE_ID into the selection rules. Trouble in either of those two files
 * only produces a log line, so a damaged configuration does not stop the summary.
 */
#include "klovi/summarize/template_stores.h"

#include <utility>
#include <vector>

#include "config_file_read_error.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"
#include "klovi/templates/template_limits.h"
#include "klovi/templates/template_selection.h"
#include "klovi/templates/template_store_codec.h"

namespace klovi::summarize {

namespace {

using templates::NoteTemplate;
using templates::TemplateStore;
using TemplateFileError = TemplateStores::TemplateFileError;

constexpr int kDisplayLimit = 64;
constexpr std::string_view kStoreRelativePath = ".config/klovi/templates.json";

// A variable that is set but empty comes back as an empty string, not as none. Callers that treat
// blank as unset must check isBlank themselves, as storePath does.
std::optional<std::string> valueOf(const EnvMap& env, std::string_view key) {
  auto it = env.find(std::string(key));
  if (it == env.end()) return std::nullopt;
  return it->second;
}

bool isBlank(std::string_view text) { return platform::unicode::trimWhiteSpace(text).empty(); }

// lead "id" tail, with the id made safe to print on one line.
std::string decisionLine(std::string_view lead, std::string_view id, std::string_view tail) {
  std::string line(lead);
  line += " \"";
  line += templates::TemplateLimits::displaySafe(id, kDisplayLimit);
  line += "\" ";
  line += tail;
  return line;
}

// Reports the overrides that named no template before the source that won, so the log reads in the
// order the ranks were tried. One resolution can give up to three lines, for example two failed
// overrides and then the store default.
void logSelection(const templates::TemplateSelection::Resolution& resolution, const LogSink& log) {
  using Kind = templates::TemplateSelection::Source::Kind;
  if (resolution.unresolvedRunOverrideId) {
    log(decisionLine("templates: run override", *resolution.unresolvedRunOverrideId,
                     "names no template \u2014 falling through to the next rank"));
  }
  if (resolution.unresolvedOverrideId) {
    log(decisionLine("templates: destination override", *resolution.unresolvedOverrideId,
                     "names no template \u2014 falling through to the store default"));
  }
  const auto& source = resolution.source;
  const std::string id = source.templateId.value_or("");
  switch (source.kind) {
    case Kind::runOverride:
      log(decisionLine("templates: using", id, "(run override)"));
      break;
    case Kind::profileOverride:
      log(decisionLine("templates: using", id, "(destination override)"));
      break;
    case Kind::storeDefault:
      log(decisionLine("templates: using", id, "(store default)"));
      break;
    case Kind::fallback:
      // An id here is a store default that matched no template. With no id nothing was asked for,
      // so the standard summary is used without a log line.
      if (source.templateId) {
        log(decisionLine("templates: default_template_id", id,
                         "names no template \u2014 using the standard summary"));
      }
      break;
  }
}

}  // namespace

std::expected<TemplateStores::Resolved, TemplateFileError> TemplateStores::resolve(
    delivery::ArtifactKind kind, const EnvMap& env, const std::optional<std::string>& templateFile,
    const LogSink& log, platform::FileSystem& fs, platform::Environment& system) {
  // The explicit file bypasses the environment, the store and the destinations completely. Its
  // failure is returned instead of falling through to them, and the store version stays none
  // because no store took part.
  if (templateFile) {
    auto loaded = loadTemplateFile(*templateFile, fs, system);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    return Resolved{std::move(*loaded), std::nullopt};
  }

  std::optional<TemplateStore> store = loadStore(env, log, fs, system);
  std::optional<delivery::DestinationProfileStore> destinations =
      loadDestinations(env, log, fs, system);

  // Stays none when the destinations could not be loaded, when this artifact kind has no default
  // profile, or when the default id matches no profile. None of these cases is logged here.
  std::optional<std::string> destinationOverride;
  if (destinations) {
    if (std::optional<std::string> profileId = destinations->defaultProfileId(kind)) {
      if (const delivery::DestinationProfile* profile = destinations->profile(*profileId)) {
        destinationOverride = profile->templateId;
      }
    }
  }

  // A store that is missing or was ignored is passed as null. Otherwise the pointer refers to the
  // local store, which has to stay alive through this call.
  templates::TemplateSelection::Resolution resolution = templates::TemplateSelection::resolve(
      store ? &*store : nullptr, destinationOverride, valueOf(env, "KLOVI_TEMPLATE_ID"));
  logSelection(resolution, log);

  // The template is moved out only after logSelection has read the resolution. The version is
  // recorded whenever a store was loaded, even if the selection ended at the standard summary.
  Resolved resolved{std::move(resolution.noteTemplate), std::nullopt};
  if (store) resolved.storeVersion = store->v;
  return resolved;
}

// An explicit path is returned exactly as written, without trimming or expansion; a blank one
// counts as unset. The home directory is HOME if not blank, then the system's own answer. If both
// are absent, the relative path is joined to an empty home.
std::string TemplateStores::storePath(const EnvMap& env, platform::Environment& system) {
  if (std::optional<std::string> explicitPath = valueOf(env, "KLOVI_TEMPLATES_FILE");
      explicitPath && !isBlank(*explicitPath)) {
    return *explicitPath;
  }
  std::string home;
  if (std::optional<std::string> fromEnv = valueOf(env, "HOME"); fromEnv && !isBlank(*fromEnv)) {
    home = *fromEnv;
  } else if (auto fromDatabase = system.homeDirectory()) {
    home = std::move(*fromDatabase);
  }
  return platform::joinPath(home, kStoreRelativePath);
}

std::optional<TemplateStore> TemplateStores::loadStore(const EnvMap& env, const LogSink& log,
                                                       platform::FileSystem& fs,
                                                       platform::Environment& system) {
  const std::string path = storePath(env, system);
  auto ignoring = [&](const std::string& reason) {
    log("templates: ignoring " + path + " \u2014 " + reason + "; using the standard summary");
  };
  auto bytes = readConfigFile(path, kConfigFileLimit, fs);
  if (!bytes) {
    // Having no store file is the normal state of a fresh setup, so it returns none without a log
    // line. Other read errors are logged with their reason.
    if (bytes.error().kind() != ConfigFileReadError::Kind::missing) {
      ignoring(bytes.error().description());
    }
    return std::nullopt;
  }
  auto store = templates::TemplateStoreCodec::decode(*bytes);
  if (!store) {
    ignoring(store.error().description());
    return std::nullopt;
  }
  return std::move(*store);
}

// Differs from loadStore in one case: a missing file yields profiles synthesized from the
// environment, which can still supply an override. A file that exists but cannot be read or
// decoded gives none, so selection goes on without a destination override.
std::optional<delivery::DestinationProfileStore> TemplateStores::loadDestinations(
    const EnvMap& env, const LogSink& log, platform::FileSystem& fs,
    platform::Environment& system) {
  const std::string path = delivery::DestinationProfileLoader::configPath(env, system);
  auto ignoring = [&](const std::string& reason) {
    log("templates: ignoring " + path + " for template selection \u2014 " + reason);
  };
  auto bytes = readConfigFile(path, kConfigFileLimit, fs);
  if (!bytes) {
    if (bytes.error().kind() == ConfigFileReadError::Kind::missing) {
      return delivery::DestinationProfileLoader::synthesized(env);
    }
    ignoring(bytes.error().description());
    return std::nullopt;
  }
  auto store = delivery::SchemaCodec::decode<delivery::DestinationProfileStore>(*bytes);
  if (!store) {
    ignoring(store.error().description());
    return std::nullopt;
  }
  return std::move(*store);
}

// Checks in three steps, each with its own error kind: unreadable, invalid, then capViolation. The
// messages carry the resolved path, so the user sees which file was really opened.
std::expected<NoteTemplate, TemplateFileError> TemplateStores::loadTemplateFile(
    std::string_view path, platform::FileSystem& fs, platform::Environment& system) {
  const std::string canonical = delivery::resolveDestinationPath(path, fs, system);
  const std::string lead = "summarize: --template-file " + canonical;
  auto bytes = readConfigFile(canonical, kConfigFileLimit, fs);
  if (!bytes) {
    return std::unexpected(TemplateFileError(TemplateFileError::Kind::unreadable,
                                             lead + ": " + bytes.error().description()));
  }
  delivery::LineDecoder decoder;
  auto decoded = decoder.visit(
      *bytes, [](const delivery::ValueReader& root) { return root.readRecord<NoteTemplate>(); });
  if (!decoded) {
    return std::unexpected(
        TemplateFileError(TemplateFileError::Kind::invalid,
                          lead + " is not a valid template: " + decoded.error().describe()));
  }
  // Limits are checked after decoding because a well-formed template can still exceed them. The
  // problems are joined into one message, so two of them read as "first; second" and can be fixed
  // in one pass.
  std::vector<templates::TemplateProblem> problems = decoded->capViolations();
  if (!problems.empty()) {
    std::string joined;
    for (const auto& problem : problems) {
      if (!joined.empty()) joined += "; ";
      joined += problem.description();
    }
    return std::unexpected(
        TemplateFileError(TemplateFileError::Kind::capViolation, lead + ": " + joined));
  }
  return std::move(*decoded);
}

void TemplateStores::log(std::string_view text) {
  // standardErrorLog already writes the line and its line feed in one
  // unbuffered write.
  standardErrorLog(text);
}

}  // namespace klovi::summarize
