/*
 * Works out the state directory from environment variables and derives from it the paths of the
 * delivery files. `fromEnvironment` makes the one decision, and the path methods only append fixed
 * names to its result, so everything moves together when the state directory changes. The store
 * and lock factories pair those paths with the caller's file system.
 */
#include "klovi/delivery/core/delivery_environment.h"

#include "core/store_io.h"
#include "klovi/platform/file_util.h"

namespace klovi::delivery {

namespace {

// A reference into `env`, so views of it stay valid while `env` lives.
const std::string& valueOf(const std::map<std::string, std::string>& env, const std::string& name) {
  // Static because the function returns a reference, which must outlive the call when the name is
  // not set.
  static const std::string kUnset;
  auto it = env.find(name);
  return it == env.end() ? kUnset : it->second;
}

}  // namespace

DeliveryEnvironment DeliveryEnvironment::fromEnvironment(
    const std::map<std::string, std::string>& env, platform::Environment& system) {
  std::string explicitDir(internal::trimWhitespace(valueOf(env, "KLOVI_STATE_DIR")));
  // An explicit directory is used as it stands, with nothing appended. A value of only white space
  // counts as unset.
  if (!explicitDir.empty()) return DeliveryEnvironment(std::move(explicitDir));

  std::string home(internal::trimWhitespace(valueOf(env, "HOME")));
  if (home.empty()) {
    auto fromDatabase = system.homeDirectory();
    // No home at all leaves the relative default: the caller's working
    // folder is the only place left, and this resolution never fails.
    if (fromDatabase) home = std::move(*fromDatabase);
  }
  // With HOME set to "/home/ann" the state directory becomes "/home/ann/.local/state/klovi".
  return DeliveryEnvironment(platform::joinPath(home, ".local/state/klovi"));
}

std::string DeliveryEnvironment::deliveryDir() const {
  return platform::joinPath(stateDir_, "delivery");
}

std::string DeliveryEnvironment::artifactsDir() const {
  return platform::joinPath(deliveryDir(), "artifacts");
}

std::string DeliveryEnvironment::receiptsPath() const {
  return platform::joinPath(deliveryDir(), "receipts.jsonl");
}

std::string DeliveryEnvironment::lockPath() const {
  return platform::joinPath(deliveryDir(), ".delivery.lock");
}

std::string DeliveryEnvironment::notesPendingMutationsPath() const {
  return platform::joinPath(deliveryDir(), "notes-pending-mutations.json");
}

std::string DeliveryEnvironment::notionPendingSendsPath() const {
  return platform::joinPath(deliveryDir(), "notion-pending-sends.json");
}

ArtifactStore DeliveryEnvironment::artifactStore(platform::FileSystem& fs) const {
  return ArtifactStore(artifactsDir(), fs);
}

ReceiptStore DeliveryEnvironment::receiptStore(platform::FileSystem& fs) const {
  return ReceiptStore(receiptsPath(), fs);
}

DeliveryLock DeliveryEnvironment::deliveryLock(platform::FileSystem& fs) const {
  return DeliveryLock(lockPath(), fs);
}

}  // namespace klovi::delivery
