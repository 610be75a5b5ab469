/*
 * Picks the template for a summary by trying ids in falling priority: the one chosen for the run,
 * the destination profile's, the store's default, and last the built-in standard. An id that names
 * nothing is not an error; the next is tried, and the result carries the run and profile ids that
 * failed so the caller can report them. The overload taking an artifact kind only finds the
 * profile's id, then hands over to the first resolve.
 */
#include "klovi/templates/template_selection.h"

#include "klovi/templates/builtin_templates.h"
#include "unicode_text.h"

namespace klovi::templates::TemplateSelection {

namespace {

// A blank id counts as no choice, so it is not reported later as one that failed.
std::optional<std::string> normalized(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  std::string trimmed = unicode::trimSpaceAndNewlines(*id);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Built-ins come first, so a stored template cannot replace one by reusing its id, and they are
// found even without a store.
const NoteTemplate* lookup(const std::string& id, const TemplateStore* store) {
  if (const NoteTemplate* builtin = BuiltinTemplates::templateById(id)) return builtin;
  return store != nullptr ? store->templateById(id) : nullptr;
}

}  // namespace

Resolution resolve(const TemplateStore* templateStore,
                   const std::optional<std::string>& overrideTemplateId,
                   const std::optional<std::string>& runTemplateId) {
  const std::optional<std::string> runId = normalized(runTemplateId);
  if (runId) {
    if (const NoteTemplate* t = lookup(*runId, templateStore)) {
      // A run id that resolves ends the search here, so a profile id that names nothing goes
      // unreported in that case.
      return {*t, Source::runOverride(*runId), std::nullopt, std::nullopt};
    }
  }
  const std::optional<std::string> overrideId = normalized(overrideTemplateId);
  if (overrideId) {
    if (const NoteTemplate* t = lookup(*overrideId, templateStore)) {
      // The last two fields are the failed profile id and the failed run id. If run "x" is unknown
      // and profile "y" is found, the result is y with nullopt and "x".
      return {*t, Source::profileOverride(*overrideId), std::nullopt, runId};
    }
  }
  const std::optional<std::string> defaultId =
      templateStore != nullptr ? normalized(templateStore->defaultTemplateId) : std::nullopt;
  if (defaultId) {
    if (const NoteTemplate* t = lookup(*defaultId, templateStore)) {
      return {*t, Source::storeDefault(*defaultId), overrideId, runId};
    }
  }
  // The fallback source keeps the default id that failed, or nullopt when there was no store or
  // the id was blank.
  return {BuiltinTemplates::standard(), Source::fallback(defaultId), overrideId, runId};
}

const delivery::DestinationProfile* destinationProfile(
    delivery::ArtifactKind kind, const delivery::DestinationProfileStore* destinationStore) {
  if (destinationStore == nullptr) return nullptr;
  const std::optional<std::string> profileId = destinationStore->defaultProfileId(kind);
  if (!profileId) return nullptr;
  return destinationStore->profile(*profileId);
}

Resolution resolve(
    delivery::ArtifactKind kind, const TemplateStore* templateStore,
    const delivery::DestinationProfileStore* destinationStore,
    const std::function<std::optional<std::string>(const delivery::DestinationProfile&)>&
        profileTemplateId,
    const std::optional<std::string>& runTemplateId) {
  std::optional<std::string> overrideId;
  if (const delivery::DestinationProfile* profile = destinationProfile(kind, destinationStore)) {
    // The callback may be empty; calling an empty std::function would throw.
    if (profileTemplateId) overrideId = profileTemplateId(*profile);
  }
  return resolve(templateStore, overrideId, runTemplateId);
}

}  // namespace klovi::templates::TemplateSelection
