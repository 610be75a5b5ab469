// TemplateSelection: decides which note template shapes the summary of one
// run. The first of the run override, the destination's template and the
// store's default template that names an existing template wins; otherwise
// the built-in standard template. Ids that were given but name nothing are
// reported back so that the caller can log them and go on.
//
// An id is looked up first among the built-ins, then (when a store is given)
// in the store; ids compare exactly, letter case included, after trimming
// white space and line breaks at both ends.
//
// Thread-safe: pure functions; nothing is kept between calls.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/templates/note_template.h"
#include "klovi/templates/template_store.h"

namespace klovi::templates::TemplateSelection {

// Which rank supplied the template.
struct Source {
  enum class Kind { runOverride, profileOverride, storeDefault, fallback };
  Kind kind = Kind::fallback;
  // runOverride, profileOverride, storeDefault: the id that resolved
  // (trimmed). fallback: the store's non-blank default id that named
  // nothing (trimmed), or absent.
  std::optional<std::string> templateId;

  static Source runOverride(std::string id) { return {Kind::runOverride, std::move(id)}; }
  static Source profileOverride(std::string id) { return {Kind::profileOverride, std::move(id)}; }
  static Source storeDefault(std::string id) { return {Kind::storeDefault, std::move(id)}; }
  static Source fallback(std::optional<std::string> unresolvedDefaultId) {
    return {Kind::fallback, std::move(unresolvedDefaultId)};
  }

  friend bool operator==(const Source&, const Source&) = default;
};

struct Resolution {
  NoteTemplate noteTemplate;  // the template to use
  Source source;
  // The destination override (trimmed) when it was consulted, was not
  // blank and named nothing.
  std::optional<std::string> unresolvedOverrideId;
  // The run override (trimmed) when it was not blank and named nothing.
  std::optional<std::string> unresolvedRunOverrideId;

  friend bool operator==(const Resolution&, const Resolution&) = default;
};

// The template of a run. `templateStore` may be null (no store: only the
// built-ins can be named). When the run override resolves, the destination
// override is not examined at all. Never fails.
Resolution resolve(const TemplateStore* templateStore,
                   const std::optional<std::string>& overrideTemplateId,
                   const std::optional<std::string>& runTemplateId);

// As above, with the destination override taken from the default
// destination profile of `kind` in `destinationStore` (may be null):
// `profileTemplateId` is called at most once, with that profile, and not
// kept. A missing store, default or profile leaves the override absent,
// unreported.
Resolution resolve(
    delivery::ArtifactKind kind, const TemplateStore* templateStore,
    const delivery::DestinationProfileStore* destinationStore,
    const std::function<std::optional<std::string>(const delivery::DestinationProfile&)>&
        profileTemplateId,
    const std::optional<std::string>& runTemplateId);

// The default destination profile of `kind`, or null when the store is null,
// has no default for the kind, or the default names no profile. Points into
// `destinationStore`.
const delivery::DestinationProfile* destinationProfile(
    delivery::ArtifactKind kind, const delivery::DestinationProfileStore* destinationStore);

}  // namespace klovi::templates::TemplateSelection
