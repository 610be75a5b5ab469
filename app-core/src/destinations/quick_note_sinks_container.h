// The container scheme both quick-note sinks share: the generation search,
// the provisioning and entry artifacts, the receipt's landed id, and the
// retirement of superseded chains.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/destinations/quick_note_sinks.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/router_result.h"

namespace klovi::app::quick_note_container {

// The newest generation, from 1, whose successor's provisioning artifact is
// not stored; 2^20 at most.
int64_t generation(const delivery::ArtifactStore& store, std::string_view profileId,
                   const std::optional<std::string>& periodKey, std::string_view title);

// The stored provisioning artifact `id`, unchanged, or a new one titled
// `title` created at `nowSeconds`.
delivery::NoteArtifact provisioningArtifact(const delivery::ArtifactStore& store,
                                            const std::string& id, const std::string& title,
                                            int64_t nowSeconds);

// One quick note's artifact.
delivery::NoteArtifact entryArtifact(std::string id, const std::string& title,
                                     std::string_view markdown, int64_t capturedAt,
                                     int64_t nowSeconds);

delivery::DeliveryRequest createRequest();
delivery::DeliveryRequest appendRequest(const std::string& notePath);

// The text member `key` of the result receipt's external reference, when
// it is a non-empty string.
std::optional<std::string> externalText(const delivery::RouterResult& result, std::string_view key);

// Acknowledges every chain as superseded; a failure is written to standard
// error and the delivery still counts.
void retire(const delivery::DestinationRouter& router, const std::vector<std::string>& chains);

int64_t seconds(QuickNoteInstant at);

}  // namespace klovi::app::quick_note_container
