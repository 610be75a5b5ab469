// TemplateStores: the engine's door to the user's note templates. Before a
// summary is written it decides which template shapes it: a template file
// named on the command line (the application's live preview), or the one
// the ranked selection picks from the run override KLOVI_TEMPLATE_ID, the
// template of the destination the note goes to, the store's default, and
// the built-in standard template. Both configuration files (templates.json,
// destinations.json) are read afresh on every call; nothing is cached.
//
// Diagnostic lines ("templates: ...") go to the LogSink given, one call per
// line; the default writes each line to standard error in one write.
//
// Thread-safe as the FileSystem and Environment given; every call blocks on
// file I/O.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/summarize/env_map.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/templates/note_template.h"
#include "klovi/templates/template_store.h"

namespace klovi::summarize {

class TemplateStores {
 public:
  TemplateStores() = delete;

  // The outcome of one resolution.
  struct Resolved {
    templates::NoteTemplate noteTemplate;  // the template the run uses
    // The "v" of templates.json when it was read and decoded during this
    // resolution (whichever rank won); absent otherwise.
    std::optional<std::int64_t> storeVersion;

    friend bool operator==(const Resolved&, const Resolved&) = default;
  };

  // Why a --template-file cannot be used. The verb prints message() and
  // exits with kExitStatus.
  class TemplateFileError {
   public:
    enum class Kind {
      unreadable,    // missing, unreadable, not a regular file, over 2 MiB
      invalid,       // not a template's JSON form
      capViolation,  // a valid template that breaks a length or count cap
    };
    static constexpr int kExitStatus = 2;

    TemplateFileError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind() const { return kind_; }
    // "summarize: --template-file <path>: <reason>", "... <path> is not a
    // valid template: <error>" or "... <path>: <problems joined by "; ">".
    const std::string& message() const { return message_; }

    friend bool operator==(const TemplateFileError&, const TemplateFileError&) = default;

   private:
    Kind kind_;
    std::string message_;
  };

  // The template for a note of `kind`. With `templateFile`, that file's
  // template alone (nothing else is read, nothing logged, no storeVersion);
  // a bad file is the only error. Without it, never fails: problems with
  // templates.json, destinations.json or KLOVI_TEMPLATE_ID are logged and
  // skipped, at worst leaving the built-in standard template. Logs, in
  // order: the store's line, the destinations' line, then the selection's
  // lines.
  [[nodiscard]] static std::expected<Resolved, TemplateFileError> resolve(
      delivery::ArtifactKind kind, const EnvMap& env,
      const std::optional<std::string>& templateFile, const LogSink& log, platform::FileSystem& fs,
      platform::Environment& system);

  // KLOVI_TEMPLATES_FILE untouched when it is not blank once trimmed; else
  // HOME (untouched, when not blank), or the user database's home folder,
  // joined with ".config/klovi/templates.json".
  static std::string storePath(const EnvMap& env, platform::Environment& system);

  // The store at storePath(env); none when it is missing (no line), or when
  // it cannot be read or decoded ("templates: ignoring <path> — <reason>;
  // using the standard summary").
  static std::optional<templates::TemplateStore> loadStore(const EnvMap& env, const LogSink& log,
                                                           platform::FileSystem& fs,
                                                           platform::Environment& system);

  // The destinations document; the synthesized store when the file is
  // missing; none when it cannot be read or decoded ("templates: ignoring
  // <path> for template selection — <reason>").
  static std::optional<delivery::DestinationProfileStore> loadDestinations(
      const EnvMap& env, const LogSink& log, platform::FileSystem& fs,
      platform::Environment& system);

  // The template in the file at `path` (tilde, relative parts and symbolic
  // links resolved first; messages name the resolved path).
  [[nodiscard]] static std::expected<templates::NoteTemplate, TemplateFileError> loadTemplateFile(
      std::string_view path, platform::FileSystem& fs, platform::Environment& system);

  // Writes `text` and a line feed to standard error in one unbuffered write.
  static void log(std::string_view text);
};

}  // namespace klovi::summarize
