#include "klovi/voice/quick_notes/vault_note_insertion.h"

#include <cmath>
#include <limits>

#include "klovi/app/destinations/quick_note_routing.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/voice/quick_notes/quick_note_destination.h"

namespace klovi::voice {

namespace {

// The file name of `target` without its extension.
std::string titleOf(const std::string& target) {
  const size_t slash = target.rfind('/');
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

QuickNoteDeliveryInserter::QuickNoteDeliveryInserter(Params params, platform::FileSystem& fs,
                                                     platform::Environment& system,
                                                     platform::Clock& clock,
                                                     platform::Random& random,
                                                     library::RefusalLog& refusals)
    : params_(std::move(params)),
      fs_(fs),
      system_(system),
      clock_(clock),
      refusals_(refusals),
      client_(std::make_unique<app::DeliveryClient>(params_.cliBin, fs, system, clock)) {
  client_->timeout = params_.timeout;
  if (!params_.now) params_.now = [&clock] { return clock.now(); };
  if (!params_.newID) {
    params_.newID = [&random] { return upper(random.uuid()); };
  }
}

std::expected<void, NoteInsertError> QuickNoteDeliveryInserter::noteInsert(
    const std::string& target, const std::string& body, std::optional<Instant> capturedAt) {
  std::optional<std::string> profileId;
  if (!params_.home.empty()) {
    const auto env = app::DestinationsConfig::loaderEnv(fs_, system_, refusals_, params_.home,
                                                        params_.configEnvPath, params_.processEnv);
    const bool notion = params_.defaults != nullptr &&
                        app::FeatureFlags::notionDestinationOverride(*params_.defaults) == true;
    using Kind = app::QuickNoteRouting::Resolution::Kind;
    const auto resolution =
        app::QuickNoteRouting::resolve(env, notion, params_.defaults, fs_, system_);
    switch (resolution.kind) {
      case Kind::appleNotes:
        return std::unexpected(QuickNoteVaultError::insertFailed(
            target,
            "quick notes are configured to go to Apple Notes, so this entry was not written to a "
            "vault file"));
      case Kind::notion:
        return std::unexpected(QuickNoteVaultError::insertFailed(
            target, "quick notes go to Notion, not a vault file"));
      case Kind::fileFamily:
        profileId = resolution.profileId;
        break;
      case Kind::unconfigured:
      case Kind::unreadable:
        break;
    }
  }

  app::DeliveryClient::Env child;
  if (auto notes = QuickNoteDestinationResolver::envValue(
          "KLOVI_NOTES_DIR", params_.configEnvPath, params_.processEnv, fs_, system_, refusals_)) {
    child["KLOVI_NOTES_DIR"] = *notes;
  }
  if (!params_.stateDir.empty()) child["KLOVI_STATE_DIR"] = params_.stateDir;

  const std::string id = params_.newID();
  // Whole seconds toward zero; a time that does not fit is left out.
  std::optional<int64_t> seconds;
  const double at =
      std::chrono::duration<double>(capturedAt.value_or(params_.now()).time_since_epoch()).count();
  if (std::isfinite(at) && at >= -9.2e18 && at <= 9.2e18) {
    seconds = static_cast<int64_t>(std::trunc(at));
  }

  if (auto made = client_->createArtifact(id, "quick-note", body, titleOf(target), seconds, child);
      !made) {
    return std::unexpected(made.error());
  }
  if (auto landed = client_->deliver(id, "append", target, profileId, false, child); !landed) {
    return std::unexpected(landed.error());
  }
  return {};
}

}  // namespace klovi::voice
