// FileNoteConnector: a small real file destination for crash tests. A create
// lands the artifact's Markdown at <folder>/<artifact id>.md (or the hint's
// note path) the careful way: written whole to a temporary file, flushed,
// then given its name by a hard link that never replaces. Its probe looks
// at that path: missing is "not delivered", the artifact's own bytes are
// "delivered", anything else "cannot tell". A hook runs at each stage of a
// delivery and inside the probe, so a test can stop the process there.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "fake_connector.h"
#include "klovi/delivery/core/destination_connector.h"

namespace klovi::delivery::testing {

class FileNoteConnector final : public DestinationConnector {
 public:
  enum class Stage {
    beforeWrite,  // deliver began; nothing written
    beforeLink,   // the temporary file is written and flushed; no note yet
    afterPlace,   // the note is at its path; deliver has not returned
    insideProbe,  // recovery is probing
  };

  explicit FileNoteConnector(std::string folder) : folder_(std::move(folder)) {}

  std::function<void(Stage)> at;

  ConnectorType type() const override { return ConnectorType::fake; }
  int64_t connectorVersion() const override { return 1; }
  CapabilitySet capabilities() const override { return {DeliveryCapability::create}; }
  ProfileValidation validate(const DestinationProfile&) const override {
    return ProfileValidation::valid();
  }

  std::optional<std::string> plannedCreatePath(const DeliveryRequest& request,
                                               const NoteArtifact& artifact,
                                               const DestinationProfile&,
                                               const DeliveryContext&) override {
    return pathFor(request, artifact);
  }

  DeliveryOutcome deliver(const DeliveryRequest& request, const NoteArtifact& artifact,
                          const DestinationProfile&, const DeliveryContext&) override {
    const std::string path = pathFor(request, artifact);
    const std::string temp = folder_ + "/.tmp-" + artifact.artifactId;
    reach(Stage::beforeWrite);
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(DeliveryErrorClass::io, "cannot create " + temp);
    const std::string& bytes = artifact.content.markdown;
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written) return failed(DeliveryErrorClass::io, "cannot write " + temp);
    reach(Stage::beforeLink);
    const int linked = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (linked == EEXIST) return failed(DeliveryErrorClass::conflict, path + " exists");
    if (linked != 0) return failed(DeliveryErrorClass::io, "cannot place " + path);
    reach(Stage::afterPlace);
    return DeliveryOutcome::delivered(placementAt(path));
  }

  DeliveryProbe probe(const DeliveryRequest& request, const NoteArtifact& artifact,
                      const DestinationProfile&, const DeliveryContext&) override {
    reach(Stage::insideProbe);
    if (!request.targetHint.notePath) return DeliveryProbe::indeterminate();
    const std::string& path = *request.targetHint.notePath;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      return errno == ENOENT ? DeliveryProbe::notDelivered()
                             : DeliveryProbe::unavailable(
                                   DeliveryError(DeliveryErrorClass::io, "cannot look at " + path));
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes == artifact.content.markdown ? DeliveryProbe::delivered(placementAt(path))
                                              : DeliveryProbe::indeterminate();
  }

  [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
      const DeliveryReceipt& receipt, const DestinationProfile&) const override {
    const std::optional<std::string> path = receipt.externalPath();
    if (!path) return std::unexpected(DeliveryError(DeliveryErrorClass::notFound, "no path"));
    return OpenAction{"file://" + *path, path};
  }

 private:
  std::string pathFor(const DeliveryRequest& request, const NoteArtifact& artifact) const {
    return request.targetHint.notePath.value_or(folder_ + "/" + artifact.artifactId + ".md");
  }
  void reach(Stage stage) {
    if (at) at(stage);
  }
  static DeliveryOutcome failed(DeliveryErrorClass errorClass, const std::string& message) {
    return DeliveryOutcome::failed(DeliveryError(errorClass, message));
  }
  static DeliveryPlacement placementAt(const std::string& path) {
    DeliveryPlacement placement;
    placement.externalRef.emplace("path", JSONValue::string(path));
    return placement;
  }

  std::string folder_;
};

}  // namespace klovi::delivery::testing
