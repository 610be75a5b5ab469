/*
 * Drives the card that connects a Notion workspace: sign-in, finding or choosing a page, preparing
 * its table, and disconnecting. Slow steps run through deps_.work on copies of what they need, and
 * post brings their results back to the model as queued calls. generation_ ties results to the
 * step that asked for them: a step that replaces another raises it, and a report carrying an older
 * number is dropped. The attempt object does the same for the browser, since its withdrawn flag is
 * read under a lock just before the URL opens. Failures end in settleIdle, successes in finish.
 */
#include "klovi/app/notion/notion_destination_setup.h"

#include <QMetaObject>
#include <algorithm>
#include <variant>

namespace klovi::app {
namespace {

using Kind = NotionDestinationSetup::Stage::Kind;
using Failure = NotionWorkspaceSetup::Failure;

// The longest one expiry wait, so that a long expiry re-reads the clock
// at least hourly.
constexpr std::chrono::seconds kLongestExpiryWait{3600};

const char* nameOf(Kind kind) {
  switch (kind) {
    case Kind::idle:
      return "idle";
    case Kind::waiting:
      return "waiting";
    case Kind::working:
      return "working";
    case Kind::choosingPage:
      return "choosingPage";
    case Kind::connected:
      return "connected";
    case Kind::reconnect:
      return "reconnect";
  }
  return "unknown";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const NotionDestinationSetup::Stage& stage) {
  out << nameOf(stage.kind);
  // The offered pages are printed for this stage alone, as in "choosingPage[a, b]".
  if (stage.kind == Kind::choosingPage) {
    out << "[";
    for (std::size_t i = 0; i < stage.pages.size(); ++i) {
      out << (i == 0 ? "" : ", ") << stage.pages[i];
    }
    out << "]";
  }
  return out;
}

NotionDestinationSetup::NotionDestinationSetup(Dependencies deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // Workers hold this shared handle instead of the model. It outlives the model if a worker is
  // still running, and the destructor clears the pointer in it.
  handle_->model = this;
  expiry_.setSingleShot(true);
  QObject::connect(&expiry_, &QTimer::timeout, this, [this] {
    // The timer measures elapsed time while the expiry is a wall-clock moment, so the clock is
    // read again at each timeout. An expiry two hours off takes a wait of 3600 seconds, then
    // another for what remains.
    const auto remaining = expiresAt_ - deps_.now();
    if (remaining > std::chrono::system_clock::duration::zero()) {
      // The cast cuts fractions, so 0.4 ms left would become a wait of zero and fire again at
      // once; the added millisecond makes it 1 ms.
      expiry_.start(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(remaining) +
                                 std::chrono::milliseconds(1),
                             std::chrono::milliseconds(kLongestExpiryWait)));
      return;
    }
    // The expiry belongs to the attempt that set it. After a new connect the generations differ
    // and this timeout changes nothing.
    if (expiryGeneration_ == generation_ && stage_.kind == Kind::waiting) settleIdle(std::nullopt);
  });
}

NotionDestinationSetup::~NotionDestinationSetup() {
  // Waits for a post that is just using the pointer, so the model is not torn down in the middle
  // of invokeMethod.
  std::lock_guard lock(handle_->lock);
  handle_->model = nullptr;
}

void NotionDestinationSetup::post(const std::shared_ptr<Handle>& handle,
                                  std::function<void(NotionDestinationSetup&)> apply) {
  // Held until the call is queued, because the destructor needs the same lock to clear the
  // pointer.
  std::lock_guard lock(handle->lock);
  if (handle->model == nullptr) return;
  // Events posted to the model die with it, and the call checks the
  // handle again, so a late report never reaches a model that is gone.
  QMetaObject::invokeMethod(
      handle->model,
      [handle, apply = std::move(apply)] {
        NotionDestinationSetup* model = nullptr;
        {
          // The lock is released before apply runs, so code reached from apply can take it again
          // without blocking on itself. The queued call runs on the model's own thread.
          std::lock_guard held(handle->lock);
          model = handle->model;
        }
        if (model != nullptr) apply(*model);
      },
      Qt::QueuedConnection);
}

// Does not signal: callers emit changed themselves once the related fields are set, so listeners
// see a consistent card.
void NotionDestinationSetup::setStage(Stage stage) { stage_ = std::move(stage); }

void NotionDestinationSetup::setQuickNotePlacement(NotionQuickNotePlacement placement) {
  placement_ = placement;
  emit changed();
}

void NotionDestinationSetup::setPinnedPageTitle(std::string title) {
  pinnedPageTitle_ = std::move(title);
  emit changed();
}

std::vector<NotionWorkspaceSetup::Page> NotionDestinationSetup::choices() const {
  return stage_.kind == Kind::choosingPage ? stage_.pages
                                           : std::vector<NotionWorkspaceSetup::Page>{};
}

// The resting point after an attempt ends. With a saved selection the card asks to reconnect,
// otherwise it is idle. An empty message also clears an earlier one.
void NotionDestinationSetup::settleIdle(std::optional<std::string> message) {
  message_ = std::move(message);
  setStage(Stage::of(configured_ ? Kind::reconnect : Kind::idle));
  emit changed();
}

void NotionDestinationSetup::stopExpiry() { expiry_.stop(); }

// A worker holds this lock while it opens the browser, so the call can wait for openURL to return.
// Once it returns, that attempt can no longer open a URL.
void NotionDestinationSetup::withdrawAttempt() {
  if (!attempt_) return;
  std::lock_guard lock(attempt_->lock);
  attempt_->withdrawn = true;
}

void NotionDestinationSetup::connect() {
  if (!deps_.isEnabled()) return;
  const std::int64_t g = ++generation_;
  message_.reset();
  setStage(Stage::of(Kind::waiting));
  // The old attempt must be withdrawn before attempt_ is replaced below; afterwards the model has
  // no way to reach it.
  withdrawAttempt();
  deps_.cancel();
  auto attempt = std::make_shared<Attempt>();
  attempt_ = attempt;
  emit changed();
  // The lambda copies the functions and the handle and does not capture this, since the model may
  // be gone by the time the work runs.
  deps_.work([attempt, g, start = deps_.start, openURL = deps_.openURL, handle = handle_] {
    {
      std::lock_guard lock(attempt->lock);
      // Withdrawn before the work began: nothing is started and nothing is reported, as the call
      // that withdrew it has moved the card on.
      if (attempt->withdrawn) return;
    }
    const NotionSignInSession::StartOutcome outcome =
        start([&attempt, &openURL](const std::string& url) {
          // Held while the browser opens, so a cancel can never be
          // followed by the browser opening for this attempt.
          std::lock_guard lock(attempt->lock);
          if (attempt->withdrawn) return false;
          return openURL(url);
        });
    post(handle, [outcome, g](NotionDestinationSetup& model) { model.started(outcome, g); });
  });
}

void NotionDestinationSetup::started(const NotionSignInSession::StartOutcome& outcome,
                                     std::int64_t generation) {
  // The start report can arrive after the sign-in has already finished. The stage test keeps it
  // from pulling a working card back or setting a timer for it.
  if (generation != generation_ || stage_.kind != Kind::waiting) return;
  using Start = NotionSignInSession::StartOutcome::Kind;
  switch (outcome.kind) {
    case Start::opened:
      // Opening the browser leaves the card waiting; without an expiry no timer ends that wait.
      if (outcome.expiresAt) scheduleExpiry(*outcome.expiresAt, generation);
      return;
    // Superseded is not shown as an error, so the card settles without a message.
    case Start::superseded:
      settleIdle(std::nullopt);
      return;
    case Start::failed:
    case Start::disabled:
    case Start::refusedBeginURL:
    case Start::couldNotOpen:
      settleIdle(std::string(couldNotConnect));
      return;
  }
}

void NotionDestinationSetup::scheduleExpiry(std::chrono::system_clock::time_point expiresAt,
                                            std::int64_t generation) {
  expiry_.stop();
  expiresAt_ = expiresAt;
  expiryGeneration_ = generation;
  // An expiry already past gives a zero wait, not a negative interval, and the timeout handler
  // then settles the card. Rounding down is harmless here because that handler checks the clock
  // and waits again if time is left.
  const auto remaining = std::max(expiresAt - deps_.now(), std::chrono::system_clock::duration{});
  expiry_.start(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(remaining),
                         std::chrono::milliseconds(kLongestExpiryWait)));
}

void NotionDestinationSetup::cancel() {
  // Raised first, so that reports already queued for the old step are dropped when they arrive.
  ++generation_;
  stopExpiry();
  withdrawAttempt();
  deps_.cancel();
  settleIdle(std::nullopt);
}

// Gives the attempt's address as an identity to hand back to signInFinished, where it is compared
// and not dereferenced. It is null when there is no attempt or the last one was withdrawn.
const void* NotionDestinationSetup::standingAttempt() const {
  if (!attempt_) return nullptr;
  std::lock_guard lock(attempt_->lock);
  return attempt_->withdrawn ? nullptr : attempt_.get();
}

void NotionDestinationSetup::signInFinished(const NotionSignInSession::ReceiveOutcome& outcome,
                                            const void* attempt) {
  // Refuses an answer that belongs to an earlier or withdrawn sign-in. The null test is needed
  // because standingAttempt also returns null, and two nulls would match.
  if (attempt == nullptr || standingAttempt() != attempt) return;
  using Receive = NotionSignInSession::ReceiveOutcome::Kind;
  switch (outcome.kind) {
    case Receive::connected:
      // The new generation makes a start report still in the queue stale; discover then takes this
      // number for its own work.
      ++generation_;
      stopExpiry();
      workspaceID_ = outcome.workspaceID;
      workspaceName_ = outcome.workspaceName.value_or("");
      discover(outcome.workspaceID, outcome.duplicatedTemplateID);
      return;
    case Receive::failed:
    case Receive::storeFailed:
      ++generation_;
      stopExpiry();
      // A locked keyring is the user's to open: the card says how.
      settleIdle(std::string(outcome.kind == Receive::storeFailed &&
                                     outcome.storeError.kind == NotionTokenStoreError::Kind::locked
                                 ? NotionTokenStoreError::keyringLockedText
                                 : couldNotConnect));
      return;
    // A denied sign-in returns the card without an error message.
    case Receive::denied:
      ++generation_;
      stopExpiry();
      settleIdle(std::nullopt);
      return;
    // These outcomes leave the stage, generation and timer alone, so a waiting attempt keeps
    // waiting.
    case Receive::ignored:
    case Receive::notWaiting:
    case Receive::disabled:
      return;
  }
}

void NotionDestinationSetup::discover(std::string workspace,
                                      std::optional<std::string> templateID) {
  // Read, not raised: signInFinished raised it just before calling.
  const std::int64_t g = generation_;
  message_.reset();
  setStage(Stage::of(Kind::working));
  emit changed();
  deps_.work([workspace = std::move(workspace), templateID = std::move(templateID),
              environment = environment_, g, setup = deps_.setup,
              existingProfiles = deps_.existingProfiles, handle = handle_] {
    // A failure, the pages to choose from, or the one page and its table.
    using Found = std::variant<Failure, std::vector<NotionWorkspaceSetup::Page>,
                               std::pair<NotionWorkspaceSetup::Page, std::string>>;
    auto found = [&]() -> Found {
      auto made = setup(workspace);
      if (!made) return Failure::unavailable;
      auto discovery = made->discover(templateID);
      if (!discovery) return discovery.error();
      // With several pages to offer, the work stops here and choose does the rest after the user
      // picks one.
      if (discovery->kind == NotionWorkspaceSetup::Discovery::Kind::choose) {
        return discovery->pages;
      }
      // Relies on a discovery that is not a choice carrying at least one page.
      const NotionWorkspaceSetup::Page page = discovery->pages.front();
      auto profiles = existingProfiles(environment);
      // Profiles that cannot be read end the setup; they are not taken for an empty list.
      if (!profiles) return Failure::unavailable;
      auto table = made->table(page, *profiles);
      if (!table) return table.error();
      return std::pair(page, *table);
    }();
    post(handle, [found = std::move(found), g](NotionDestinationSetup& model) {
      // A cancel, new connect or disconnect since then has raised the generation, and this result
      // must not touch the card it left.
      if (model.generation_ != g) return;
      if (const auto* failure = std::get_if<Failure>(&found)) {
        model.fail(*failure);
      } else if (const auto* pages = std::get_if<std::vector<NotionWorkspaceSetup::Page>>(&found)) {
        model.setStage(Stage{Kind::choosingPage, *pages});
        emit model.changed();
      } else {
        const auto& [page, table] = std::get<2>(found);
        model.finish(page, table);
      }
    });
  });
}

void NotionDestinationSetup::choose(const NotionWorkspaceSetup::Page& page) {
  if (stage_.kind != Kind::choosingPage || !workspaceID_) return;
  // Only the ID is taken from the caller. The page used is the offered entry with that ID, so an
  // outdated title or an unlisted page does not get through.
  const auto listed = std::find_if(stage_.pages.begin(), stage_.pages.end(),
                                   [&](const auto& offered) { return offered.id == page.id; });
  if (listed == stage_.pages.end()) return;
  // Copied before setStage, which replaces the page list that listed points into.
  const NotionWorkspaceSetup::Page taken = *listed;
  const std::int64_t g = ++generation_;
  setStage(Stage::of(Kind::working));
  emit changed();
  deps_.work([workspace = *workspaceID_, taken, environment = environment_, g, setup = deps_.setup,
              existingProfiles = deps_.existingProfiles, handle = handle_] {
    auto table = [&]() -> std::expected<std::string, Failure> {
      auto made = setup(workspace);
      if (!made) return std::unexpected(Failure::unavailable);
      auto profiles = existingProfiles(environment);
      if (!profiles) return std::unexpected(Failure::unavailable);
      return made->table(taken, *profiles);
    }();
    post(handle, [table, taken, g](NotionDestinationSetup& model) {
      if (model.generation_ != g) return;
      if (table) {
        model.finish(taken, *table);
      } else {
        model.fail(table.error());
      }
    });
  });
}

void NotionDestinationSetup::finish(const NotionWorkspaceSetup::Page& page,
                                    const std::string& table) {
  // Without a workspace ID there is nothing to build the selection from, so the setup ends with a
  // message.
  if (!workspaceID_) {
    settleIdle(std::string(couldNotSetUp));
    return;
  }
  // A new selection starts with the daily raw value, "periodic", and an empty note title;
  // placement_ and pinnedPageTitle_ are not read here.
  selection_ = NotionSelection{*workspaceID_,
                               workspaceName_,
                               page.id,
                               page.title,
                               table,
                               std::string(rawValue(NotionQuickNotePlacement::daily)),
                               ""};
  // Marks the selection as made in this session, which keeps hydrate from replacing it with a
  // different saved one and forgetConfigured from clearing it.
  hydrated_ = false;
  message_.reset();
  setStage(Stage::of(Kind::connected));
  ++completedSetups_;
  emit changed();
}

void NotionDestinationSetup::fail(Failure failure) {
  switch (failure) {
    case Failure::notConnected:
      return settleIdle(std::string(couldNotConnect));
    case Failure::noPages:
      return settleIdle(std::string(sharePage));
    case Failure::rateLimited:
      return settleIdle(std::string(askedToWait));
    case Failure::unavailable:
      return settleIdle(std::string(couldNotSetUp));
  }
}

// The workspace comes from the sign-in or restored state, or else from the selection; with
// neither, the call does nothing. A running attempt is ended first, so it cannot bring back a
// connection while this one is removed.
void NotionDestinationSetup::disconnect() {
  std::optional<std::string> id = workspaceID_;
  if (!id && selection_) id = selection_->workspaceID;
  if (!id) return;
  const std::int64_t g = ++generation_;
  stopExpiry();
  withdrawAttempt();
  deps_.cancel();
  message_.reset();
  setStage(Stage::of(Kind::working));
  emit changed();
  deps_.work([id = *id, environment = environment_, g, disconnect = deps_.disconnect,
              handle = handle_] {
    const std::optional<NotionDisconnect::Result> result = disconnect(id, environment);
    post(handle, [result, g](NotionDestinationSetup& model) {
      if (model.generation_ != g) return;
      if (result && result->deleted) {
        model.selection_.reset();
        model.hydrated_ = false;
        // The local item is gone but the tokens may still work at Notion, because they could not
        // be read or revoking them failed. The message then asks the user to finish there.
        const bool warn = result->tokensUnreadable ||
                          (result->revoke &&
                           result->revoke->kind == NotionHelperClient::RevokeOutcome::Kind::failed);
        model.settleIdle(warn ? std::optional(std::string(disconnectedRemoveConnection))
                              : std::nullopt);
        return;
      }
      // An empty result or a failed deletion puts the card back to connected, with the selection
      // kept so that the user can try again.
      model.message_ = std::string(couldNotDisconnect);
      model.setStage(Stage::of(Kind::connected));
      emit model.changed();
    });
  });
}

}  // namespace klovi::app
