/*
 * Disconnects a workspace: it stops new work, waits for deliveries, revokes the tokens through the
 * helper and deletes the stored item. The order matters, since revoking earlier could break a
 * delivery that already holds a token. One serialized call on the coordinator covers the read, the
 * revokes and the deletion, and updates the coordinator's state with them. Deletion does not
 * depend on the revoke succeeding; the result carries both outcomes so the caller can warn.
 */
#include "klovi/app/notion/notion_disconnect.h"

#include <chrono>

#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_lock.h"
#include "klovi/delivery/core/notion_id.h"

namespace klovi::app {

std::ostream& operator<<(std::ostream& out, const NotionDisconnect::Result& result) {
  out << "NotionDisconnect.Result(revoke: ";
  if (result.revoke) {
    out << *result.revoke;
  } else {
    out << "none";
  }
  return out << ", deleted: " << (result.deleted ? "true" : "false")
             << ", tokensUnreadable: " << (result.tokensUnreadable ? "true" : "false") << ")";
}

std::optional<NotionDisconnect::Result> NotionDisconnect::run(
    std::string_view workspaceID, NotionTokenStore& store,
    const std::optional<NotionHelperClient>& helper, const std::string& stateDir,
    NotionRefreshCoordinator& coordinator, platform::FileSystem& fs, platform::Clock& clock) {
  return run(workspaceID, store, helper, coordinator,
             deliveryLockWait(stateDir, fs, [&clock](double seconds) {
               // The clock takes whole nanoseconds, so 0.5 seconds becomes 500000000.
               clock.sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::duration<double>(seconds)));
             }));
}

std::optional<NotionDisconnect::Result> NotionDisconnect::run(
    std::string_view workspaceID, NotionTokenStore& store,
    const std::optional<NotionHelperClient>& helper, NotionRefreshCoordinator& coordinator,
    const std::function<void()>& waitForDeliveries) {
  const std::optional<std::string> canonical = delivery::NotionID::canonical(workspaceID);
  // Leaves before beginDisconnect, so no begin is left without its endDisconnect.
  if (!canonical) return std::nullopt;
  const std::string& workspace = *canonical;
  // From here on the credentials refuse new work for the workspace; a
  // pick-up or report under way has ended.
  coordinator.beginDisconnect(workspace);
  // A delivery that took its token before the count rose finishes its
  // Notion requests before the token is revoked.
  waitForDeliveries();
  Result result = coordinator.serialized(workspace, [&](NotionRefreshCoordinator::State& state) {
    Result done;
    auto read = store.read(workspace);
    // A failed read differs from a successful read that finds no item: the first sets this flag,
    // the second leaves nothing stored to revoke.
    done.tokensUnreadable = !read.has_value();
    if (helper) {
      std::optional<NotionHelperClient::RevokeOutcome> unsavedOutcome;
      std::optional<NotionStoredConnection> revokedPair;
      if (state.unsaved) {
        const NotionStoredConnection& pair = state.unsaved->pair;
        unsavedOutcome = helper->revoke(pair.refreshToken, pair.accessToken);
        revokedPair = pair;
        // The pair is cleared only once revoked. After a failure it stays in the state, and is
        // still there if the deletion below fails too.
        if (unsavedOutcome->kind == NotionHelperClient::RevokeOutcome::Kind::revoked) {
          state.unsaved.reset();
        }
      }
      std::optional<NotionHelperClient::RevokeOutcome> storedOutcome;
      if (read && *read) {
        const NotionStoredConnection& stored = **read;
        // Both tokens must match to count as the same pair, which is then not revoked twice. If
        // one differs, the stored pair gets its own revoke.
        const bool samePair = revokedPair && revokedPair->accessToken == stored.accessToken &&
                              revokedPair->refreshToken == stored.refreshToken;
        if (!samePair) storedOutcome = helper->revoke(stored.refreshToken, stored.accessToken);
      }
      // A failure to revoke the pair that never reached the store matters
      // most: nothing else knows those tokens.
      if (unsavedOutcome &&
          unsavedOutcome->kind == NotionHelperClient::RevokeOutcome::Kind::failed) {
        done.revoke = unsavedOutcome;
      } else if (storedOutcome) {
        done.revoke = storedOutcome;
      } else {
        // Reached when no stored pair was revoked separately; it stays empty if there was no
        // unsaved pair either. By contrast, an unsaved success with a stored failure reports the
        // failure.
        done.revoke = unsavedOutcome;
      }
    }
    if (store.del(workspace)) {
      // Resets the whole state, including an unsaved pair whose revoke failed, since the workspace
      // is now gone locally.
      state = NotionRefreshCoordinator::State{};
      done.deleted = true;
    } else {
      // The item stays, but the credentials keep answering not connected
      // until a new sign-in installs a connection.
      state.disconnected = true;
    }
    return done;
  });
  coordinator.endDisconnect(workspace);
  return result;
}

std::function<void()> NotionDisconnect::deliveryLockWait(const std::string& stateDir,
                                                         platform::FileSystem& fs,
                                                         std::function<void(double)> sleep) {
  // fs is captured by reference, so it must outlive the returned function.
  return [lockPath = delivery::DeliveryEnvironment(stateDir).lockPath(), &fs,
          sleep = std::move(sleep)] {
    delivery::DeliveryLock lock(lockPath, fs);
    // The empty body is enough: getting the lock shows that an earlier holder has let go, and it
    // is released at once. If the lock cannot be taken, a fixed sleep stands in for the wait.
    auto held = lock.withLock([] {});
    if (!held) sleep(fallbackWaitSeconds);
  };
}

}  // namespace klovi::app
