/*
 * Runs one Notion sign-in at a time, from opening the relay's page to storing the connection.
 * start() leaves a Waiting with the attempt's key and tag; receive() opens the sealed payload with
 * them, uses the attempt up and installs the connection through the coordinator. lock_ guards
 * waiting_ and generation_, and the generation shows whether an attempt was replaced while no lock
 * was held. acceptLock_ is taken before lock_ and stays held through the store write.
 */
#include "klovi/app/notion/notion_sign_in_session.h"

namespace klovi::app {
namespace {

using Start = NotionSignInSession::StartOutcome;
using Receive = NotionSignInSession::ReceiveOutcome;

// Indexed by the numeric value of Kind, so the order must follow that enum; the same holds for
// kReceiveNames.
constexpr const char* kStartNames[] = {"opened",          "failed",       "disabled",
                                       "refusedBeginURL", "couldNotOpen", "superseded"};
constexpr const char* kReceiveNames[] = {"connected", "failed",     "storeFailed", "denied",
                                         "ignored",   "notWaiting", "disabled"};

}  // namespace

std::ostream& operator<<(std::ostream& out, const Start& outcome) {
  out << kStartNames[static_cast<int>(outcome.kind)];
  if (outcome.expiresAt) {
    out << "(expiresAt: "
        << std::chrono::duration_cast<std::chrono::seconds>(outcome.expiresAt->time_since_epoch())
               .count()
        << ")";
  }
  if (outcome.failure) out << "(" << *outcome.failure << ")";
  return out;
}

Start Start::of(Kind kind) {
  Start outcome;
  outcome.kind = kind;
  return outcome;
}

Start Start::opened(Date expiresAt) {
  Start outcome = of(Kind::opened);
  outcome.expiresAt = expiresAt;
  return outcome;
}

Start Start::failed(NotionHelperFailure failure) {
  Start outcome = of(Kind::failed);
  outcome.failure = std::move(failure);
  return outcome;
}

Receive Receive::of(Kind kind) {
  Receive outcome;
  outcome.kind = kind;
  return outcome;
}

std::ostream& operator<<(std::ostream& out, const Receive& outcome) {
  out << kReceiveNames[static_cast<int>(outcome.kind)];
  switch (outcome.kind) {
    case Receive::Kind::connected:
      return out << "(workspace: " << outcome.workspaceID
                 << ", name: " << outcome.workspaceName.value_or("none")
                 << ", template: " << outcome.duplicatedTemplateID.value_or("none") << ")";
    case Receive::Kind::failed:
      return out << "(" << NotionSealedResult::text(outcome.reason) << ")";
    case Receive::Kind::storeFailed:
      return out << "(" << outcome.storeError << ")";
    default:
      return out;
  }
}

NotionSignInSession::NotionSignInSession(std::function<std::optional<NotionHelperClient>()> helper,
                                         std::shared_ptr<NotionTokenStore> store,
                                         NotionRefreshCoordinator& coordinator,
                                         std::function<bool()> isEnabled,
                                         std::function<NotionAgreementKey()> makeKey)
    : helper_(std::move(helper)),
      store_(std::move(store)),
      coordinator_(coordinator),
      isEnabled_(std::move(isEnabled)),
      makeKey_(std::move(makeKey)) {}

// The caller must hold lock_. Nothing watches the switch here, so an attempt left over after it
// was turned off is dropped on the next look.
std::optional<NotionSignInSession::Waiting>& NotionSignInSession::currentWaiting() {
  if (waiting_ && !isEnabled_()) {
    ++generation_;
    waiting_.reset();
  }
  return waiting_;
}

// Claims a generation, asks the relay without the lock, then publishes the attempt only if the
// generation still stands. If this call took 5 and a newer start took 6 meanwhile, this one
// returns superseded and leaves the newer attempt alone.
Start NotionSignInSession::start(const std::function<bool(const std::string& beginURL)>& open) {
  std::int64_t generation = 0;
  {
    std::lock_guard held(lock_);
    generation = ++generation_;
    // From here on no callback of an earlier attempt can be accepted.
    waiting_.reset();
  }
  if (!isEnabled_()) return Start::of(Start::Kind::disabled);
  std::optional<NotionHelperClient> helper = helper_();
  if (!helper) return Start::of(Start::Kind::disabled);

  NotionAgreementKey key = makeKey_();
  // The relay call runs with no lock held: a cancel or a newer start may
  // cut in, and is seen below by the generation.
  const NotionHelperClient::StartOutcome relay = helper->start(key.publicKey());
  switch (relay.kind) {
    case NotionHelperClient::StartOutcome::Kind::failed:
      return Start::failed(*relay.failure);
    case NotionHelperClient::StartOutcome::Kind::refusedBeginURL:
      return Start::of(Start::Kind::refusedBeginURL);
    case NotionHelperClient::StartOutcome::Kind::started:
      break;
  }
  const NotionHelperClient::StartAnswer& answer = *relay.answer;
  const Date expiresAt{std::chrono::seconds(answer.expiresAt)};

  std::lock_guard held(lock_);
  // The switch may have been turned off during the relay call. Only this call's own generation may
  // clear waiting_, so a newer attempt is left as it is.
  if (!isEnabled_()) {
    if (generation_ == generation) waiting_.reset();
    return Start::of(Start::Kind::disabled);
  }
  if (generation_ != generation) return Start::of(Start::Kind::superseded);
  // open runs under lock_, so it must not call back into this session, whose public methods take
  // lock_ too.
  waiting_ = Waiting{generation, std::move(key), answer.tag, expiresAt};
  // Opened with the lock held, so the attempt waits before the browser
  // can show the relay's page and nothing replaces it meanwhile.
  if (!open(answer.beginURL)) {
    // The page never opened, so the attempt is withdrawn rather than left waiting.
    waiting_.reset();
    return Start::of(Start::Kind::couldNotOpen);
  }
  return Start::opened(expiresAt);
}

void NotionSignInSession::cancel() {
  std::lock_guard held(lock_);
  // Raised even when nothing waits, so a start() still talking to the relay ends as superseded.
  ++generation_;
  waiting_.reset();
}

// Copies the waiting attempt, opens the payload without the lock, then checks the attempt again
// before accepting. A payload that is not for this attempt is ignored and leaves it waiting, so
// the right callback can still arrive.
Receive NotionSignInSession::receive(std::string_view sealed) {
  std::optional<Waiting> copy;
  {
    std::lock_guard held(lock_);
    if (!isEnabled_()) {
      // Also stops a start() still at the relay, even if the switch is on again by the time it
      // returns.
      ++generation_;
      waiting_.reset();
      return Receive::of(Receive::Kind::disabled);
    }
    if (!waiting_) return Receive::of(Receive::Kind::notWaiting);
    copy = waiting_;
  }
  if (sealed.size() < NotionSealedResult::minPayloadBytes ||
      sealed.size() > NotionSealedResult::maxPayloadBytes) {
    return Receive::of(Receive::Kind::ignored);
  }
  // Opening runs with no lock held; whether the attempt is still the
  // waiting one is decided again below.
  const NotionSealedResult::Opened opened = NotionSealedResult::open(sealed, copy->key, copy->tag);
  if (opened.kind == NotionSealedResult::Opened::Kind::notThisSignIn) {
    return Receive::of(Receive::Kind::ignored);
  }

  // Held to the end of the store's write, so two callbacks arriving
  // together never both store a connection.
  std::lock_guard accepting(acceptLock_);
  {
    std::lock_guard held(lock_);
    if (!isEnabled_()) {
      ++generation_;
      waiting_.reset();
      return Receive::of(Receive::Kind::disabled);
    }
    if (!waiting_) return Receive::of(Receive::Kind::notWaiting);
    // If the copy has generation 7 and the waiting attempt 8, the payload belongs to the replaced
    // one, and attempt 8 goes on waiting.
    if (waiting_->generation != copy->generation) return Receive::of(Receive::Kind::ignored);
    // Used up before the outcome is looked at: failed, denied and storeFailed end the attempt as
    // well, and a repeat of the same callback gets notWaiting.
    waiting_.reset();
  }

  const NotionSealedResult::Result& result = *opened.result;
  switch (result.kind) {
    case NotionSealedResult::Result::Kind::failed: {
      Receive outcome = Receive::of(Receive::Kind::failed);
      outcome.reason = result.reason;
      return outcome;
    }
    case NotionSealedResult::Result::Kind::denied:
      return Receive::of(Receive::Kind::denied);
    case NotionSealedResult::Result::Kind::connected:
      break;
  }
  const NotionSealedResult::Connected& connected = *result.connected;
  // lock_ is free during the write, so cancel() and isWaiting() need not wait for the store. A
  // cancel() arriving now no longer stops the connection from being stored.
  if (auto stored = coordinator_.install(connected.connection, *store_); !stored) {
    Receive outcome = Receive::of(Receive::Kind::storeFailed);
    outcome.storeError = stored.error();
    return outcome;
  }
  Receive outcome = Receive::of(Receive::Kind::connected);
  outcome.workspaceID = connected.connection.workspaceID;
  outcome.workspaceName = connected.connection.workspaceName;
  outcome.duplicatedTemplateID = connected.duplicatedTemplateID;
  return outcome;
}

// Not a pure read: currentWaiting() may drop the attempt, hence the lock.
bool NotionSignInSession::isWaiting() {
  std::lock_guard held(lock_);
  return currentWaiting().has_value();
}

std::optional<NotionSignInSession::Date> NotionSignInSession::waitingExpiresAt() {
  std::lock_guard held(lock_);
  const auto& waiting = currentWaiting();
  if (!waiting) return std::nullopt;
  return waiting->expiresAt;
}

}  // namespace klovi::app
