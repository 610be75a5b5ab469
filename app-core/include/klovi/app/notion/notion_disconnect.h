// app::NotionDisconnect: ends the Notion connection of one workspace. It
// stops new Notion work for the workspace, lets a delivery already writing
// to Notion finish, revokes the tokens at the sign-in relay (a renewed
// pair that never reached the secret store too), deletes the stored item
// and resets the workspace's renewal state. It never fails: every partial
// outcome is a field of its Result, from which the setup screens word
// their message.
//
// Threading: a run blocks its thread for the wait on deliveries (the
// delivery lock, or fallbackWaitSeconds when the lock cannot be taken),
// the relay requests and the store's calls, so callers keep it off the
// main thread. Lock order: the send gate only while the run counts itself
// in, never with the refresh lock; the delivery lock is taken and let go
// before the refresh lock.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/app/notion/notion_refresh_coordinator.h"
#include "klovi/app/notion/notion_token_store.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class NotionDisconnect {
 public:
  NotionDisconnect() = delete;

  struct Result {
    // The relay's answer; none when no revoke request was made.
    std::optional<NotionHelperClient::RevokeOutcome> revoke;
    // The stored item is gone: deleted now, or there was none.
    bool deleted = false;
    // The stored connection could not be read, so its tokens were not
    // revoked.
    bool tokensUnreadable = false;

    friend bool operator==(const Result&, const Result&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Result& result);
  };

  // The longest a delivery keeps Notion work inside the delivery lock
  // (7 s), with margin: the wait when the lock cannot be taken.
  static constexpr double fallbackWaitSeconds = 8.5;

  // The application's form: waits for deliveries by taking the state
  // folder's delivery lock through `fs` (sleeping on `clock` when it
  // cannot be taken). `helper` none: nothing is revoked. None for an id
  // that is not a Notion id (nothing happens then).
  static std::optional<Result> run(std::string_view workspaceID, NotionTokenStore& store,
                                   const std::optional<NotionHelperClient>& helper,
                                   const std::string& stateDir,
                                   NotionRefreshCoordinator& coordinator, platform::FileSystem& fs,
                                   platform::Clock& clock);

  // The same, with `waitForDeliveries` called once, after the workspace
  // counts as disconnecting and before anything is revoked or deleted.
  static std::optional<Result> run(std::string_view workspaceID, NotionTokenStore& store,
                                   const std::optional<NotionHelperClient>& helper,
                                   NotionRefreshCoordinator& coordinator,
                                   const std::function<void()>& waitForDeliveries);

  // A wait that takes the delivery lock of `stateDir` with an empty body
  // and lets it go at once; when the lock cannot be taken (the file cannot
  // be opened, is not a regular file, or cannot be locked) it calls
  // `sleep` with fallbackWaitSeconds instead. `fs` must outlive the
  // function.
  static std::function<void()> deliveryLockWait(const std::string& stateDir,
                                                platform::FileSystem& fs,
                                                std::function<void(double seconds)> sleep);
};

}  // namespace klovi::app
