// app::NotionSignInSession: carries one browser sign-in to Notion from the
// relay's start to a stored connection. start() makes a fresh P-256 key,
// asks the relay to begin a sign-in for its public half, remembers what it
// now waits for (the attempt's generation, the key, the relay's tag and
// expiry) and has the begin page opened; receive() takes the payload of
// the klovi://notion?s= callback, opens it with the waiting key and tag,
// consumes the attempt and stores the connection through the refresh
// coordinator's install().
//
// At most one attempt waits at a time; a callback of an earlier attempt, a
// foreign, malformed or oversized payload is ignored and leaves the
// attempt waiting. The session keeps no clock: an attempt stays the
// waiting one until it is consumed, cancelled or replaced, whatever its
// expiry (ending it then is the caller's business). No outcome carries key
// material, tokens or payload bytes, and the session writes no log.
//
// Threading: any thread may call every member. start() blocks for the
// relay call and the browser's opening, receive() for decryption and the
// store's write, so callers keep both off the main thread. Lock order: the
// accept lock before the state lock; the state lock before any lock the
// `open` function of start() takes. `isEnabled` is called with the state
// lock held and must not call back into the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "klovi/app/notion/notion_agreement_key.h"
#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/app/notion/notion_refresh_coordinator.h"
#include "klovi/app/notion/notion_sealed_result.h"
#include "klovi/app/notion/notion_token_store.h"

namespace klovi::app {

class NotionSignInSession {
 public:
  using Date = std::chrono::system_clock::time_point;

  struct StartOutcome {
    enum class Kind { opened, failed, disabled, refusedBeginURL, couldNotOpen, superseded };
    Kind kind = Kind::disabled;
    std::optional<Date> expiresAt;               // opened only
    std::optional<NotionHelperFailure> failure;  // failed only

    static StartOutcome of(Kind kind);
    static StartOutcome opened(Date expiresAt);
    static StartOutcome failed(NotionHelperFailure failure);

    friend bool operator==(const StartOutcome&, const StartOutcome&) = default;
    friend std::ostream& operator<<(std::ostream& out, const StartOutcome& outcome);
  };

  struct ReceiveOutcome {
    enum class Kind { connected, failed, storeFailed, denied, ignored, notWaiting, disabled };
    Kind kind = Kind::ignored;
    std::string workspaceID;                                                     // connected only
    std::optional<std::string> workspaceName;                                    // connected only
    std::optional<std::string> duplicatedTemplateID;                             // connected only
    NotionSealedResult::Reason reason = NotionSealedResult::Reason::unreadable;  // failed only
    NotionTokenStoreError storeError;                                            // storeFailed only

    static ReceiveOutcome of(Kind kind);

    friend bool operator==(const ReceiveOutcome&, const ReceiveOutcome&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ReceiveOutcome& outcome);
  };

  // The collaborators, each replaceable. `helper` gives the relay client,
  // or none when no relay is available; `makeKey` a new random key on every
  // call. `store` must stay alive while the session is; `coordinator` must
  // outlive it.
  NotionSignInSession(std::function<std::optional<NotionHelperClient>()> helper,
                      std::shared_ptr<NotionTokenStore> store,
                      NotionRefreshCoordinator& coordinator, std::function<bool()> isEnabled,
                      std::function<NotionAgreementKey()> makeKey = &NotionAgreementKey::generate);
  NotionSignInSession(const NotionSignInSession&) = delete;
  NotionSignInSession& operator=(const NotionSignInSession&) = delete;

  // Starts an attempt, forgetting any outstanding one. `open` takes the
  // begin URL and answers whether the browser was opened; it is called at
  // most once, on this thread, with the state lock held, after the attempt
  // already waits (so its callback can never come too early). Outcomes:
  // opened with the relay's expiry; failed with the relay's failure;
  // disabled (Notion off, or no relay client: neither the relay nor `open`
  // is called); refusedBeginURL; couldNotOpen (nothing waits); superseded
  // (another start or a cancel ran while the relay answered; nothing of
  // this attempt waits). Blocks for the relay call and for `open`.
  StartOutcome start(const std::function<bool(const std::string& beginURL)>& open);

  // Forgets the outstanding attempt; a start under way becomes superseded.
  void cancel();

  // Takes the callback's payload (the "s" value, decoded). Outcomes:
  // disabled (Notion off: the attempt is forgotten); notWaiting (none
  // waits, or another callback consumed it first); ignored (shorter than
  // 94 or longer than 6144 bytes, not of this attempt, or replaced while
  // it was being opened: the attempt still waits); otherwise the attempt
  // is consumed and the result is failed with its reason, denied,
  // connected (stored) or storeFailed with the store's detail. Blocks for
  // decryption and the store's write.
  ReceiveOutcome receive(std::string_view sealed);

  // Whether an attempt waits, and its expiry. Both forget the attempt
  // first when Notion has been switched off.
  bool isWaiting();
  std::optional<Date> waitingExpiresAt();

 private:
  struct Waiting {
    std::int64_t generation = 0;
    NotionAgreementKey key;
    std::string tag;
    Date expiresAt;
  };

  // With lock_ held: the waiting attempt, forgetting it (a new generation)
  // when Notion is off.
  std::optional<Waiting>& currentWaiting();

  std::mutex lock_;
  std::mutex acceptLock_;
  std::optional<Waiting> waiting_;  // guarded by lock_
  std::int64_t generation_ = 0;     // guarded by lock_
  std::function<std::optional<NotionHelperClient>()> helper_;
  std::shared_ptr<NotionTokenStore> store_;
  NotionRefreshCoordinator& coordinator_;
  std::function<bool()> isEnabled_;
  std::function<NotionAgreementKey()> makeKey_;
};

}  // namespace klovi::app
