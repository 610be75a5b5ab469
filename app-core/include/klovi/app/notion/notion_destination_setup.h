// app::NotionDestinationSetup: the model behind the Notion destination
// card. It walks the user from not connected through the browser sign-in,
// the discovery of the page notes go to and an optional choice among
// several shared pages, to a connected destination; it disconnects, and
// returns to rest on failure, cancellation or expiry. It restores the
// card from a saved selection and takes a short-lived reconnect request
// from elsewhere in the application (notion_destination_saved_state.cpp).
//
// The model never writes destination profiles: a completed setup
// publishes `selection` and raises `completedSetups`; the screen that owns
// it saves the choice.
//
// "Rest" is `reconnect` while a saved selection is known (`configured`),
// else `idle`. Every slow step (relay start, discovery, the table,
// disconnect) runs through Dependencies::work, one at a time, and reports
// back on the model's thread; a generation counter drops every report a
// later step superseded. Messages never carry tokens, ids or details.
//
// Threading: the model and every member belong to the thread that made
// it (the main thread), which must run a Qt event loop; background work
// reads only what it was given when submitted.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/notion/notion_connection_credentials.h"
#include "klovi/app/notion/notion_disconnect.h"
#include "klovi/app/notion/notion_selection.h"
#include "klovi/app/notion/notion_sign_in_session.h"
#include "klovi/app/notion/notion_workspace_setup.h"
#include "klovi/delivery/core/destination_profile.h"

namespace klovi::app {

class NotionDestinationSetup : public QObject {
  Q_OBJECT

 public:
  struct Stage {
    enum class Kind { idle, waiting, working, choosingPage, connected, reconnect };
    Kind kind = Kind::idle;
    std::vector<NotionWorkspaceSetup::Page> pages;  // choosingPage only

    static Stage of(Kind kind) { return Stage{kind, {}}; }
    friend bool operator==(const Stage&, const Stage&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Stage& stage);
  };

  // Everything the model calls outside itself; each replaceable.
  struct Dependencies {
    std::function<bool()> isEnabled;
    // NotionSignInSession::start with the given browser-open function.
    std::function<NotionSignInSession::StartOutcome(
        const std::function<bool(const std::string&)>& open)>
        start;
    // NotionSignInSession::cancel.
    std::function<void()> cancel;
    // Opens the URL in the default browser; whether it did.
    std::function<bool(const std::string& url)> openURL;
    std::function<std::optional<NotionWorkspaceSetup>(const std::string& workspaceID)> setup;
    std::function<NotionConnectionCredentials::Readiness(const std::string& workspaceID)> readiness;
    std::function<std::optional<NotionDisconnect::Result>(
        const std::string& workspaceID, const std::optional<AppEnvironment>& environment)>
        disconnect;
    std::function<std::optional<std::vector<delivery::DestinationProfile>>(
        const std::optional<AppEnvironment>& environment)>
        existingProfiles;
    // Runs the function later, away from the model's thread, in the order
    // given, one at a time.
    std::function<void(std::function<void()>)> work;
    std::function<std::chrono::system_clock::time_point()> now;
    // Seconds on a clock that never jumps, since the model was made.
    std::function<double()> monotonicSeconds;
  };

  // The card's fixed texts.
  static constexpr std::string_view connectTitle = "Connect Notion";
  static constexpr std::string_view reconnectTitle = "Reconnect Notion";
  static constexpr std::string_view waitingText = "Waiting for Notion\u2026";
  static constexpr std::string_view cancelTitle = "Cancel";
  static constexpr std::string_view workingText = "Setting up Notion\u2026";
  static constexpr std::string_view pageLabel = "Page";
  static constexpr std::string_view disconnectTitle = "Disconnect";
  static constexpr std::string_view quickNotesLabel = "Quick notes go to";
  static constexpr std::string_view pageNameLabel = "Page name";
  static constexpr std::string_view pageNameInfo =
      "Klovi creates this page and adds each quick note to it.";
  static constexpr std::string_view pageNamePlaceholder = "Quick notes";

  // The messages under the card.
  static constexpr std::string_view couldNotConnect = "Couldn't connect to Notion. Try again.";
  static constexpr std::string_view couldNotSetUp = "Couldn't set up Notion. Try again.";
  static constexpr std::string_view sharePage =
      "Share a page with Klovi in Notion, then connect again.";
  static constexpr std::string_view askedToWait =
      "Notion asked Klovi to wait. Try again in a minute.";
  static constexpr std::string_view disconnectedRemoveConnection =
      "Disconnected. Also remove Klovi in Notion's Connections settings.";
  static constexpr std::string_view couldNotDisconnect = "Couldn't disconnect. Try again.";

  // How long a reconnect request stays good, in seconds.
  static constexpr double reconnectRequestSeconds = 10;

  explicit NotionDestinationSetup(Dependencies deps, QObject* parent = nullptr);
  ~NotionDestinationSetup() override;

  const Stage& stage() const { return stage_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<NotionSelection>& selection() const { return selection_; }
  int completedSetups() const { return completedSetups_; }
  NotionQuickNotePlacement quickNotePlacement() const { return placement_; }
  void setQuickNotePlacement(NotionQuickNotePlacement placement);
  const std::string& pinnedPageTitle() const { return pinnedPageTitle_; }
  void setPinnedPageTitle(std::string title);
  const std::string& workspaceName() const { return workspaceName_; }
  const std::optional<std::string>& workspaceID() const { return workspaceID_; }
  const std::optional<NotionSelection>& configured() const { return configured_; }
  bool hydrated() const { return hydrated_; }
  const std::optional<AppEnvironment>& environment() const { return environment_; }
  void setEnvironment(std::optional<AppEnvironment> environment) {
    environment_ = std::move(environment);
  }
  // The pages to choose from while choosingPage; else empty.
  std::vector<NotionWorkspaceSetup::Page> choices() const;

  // Starts a browser sign-in (nothing while Notion is off).
  void connect();
  // Abandons the sign-in and rests without a message.
  void cancel();
  // Takes a page from choices(); one not offered does nothing.
  void choose(const NotionWorkspaceSetup::Page& page);
  // Disconnects the workspace set up or shown (nothing when none is).
  void disconnect();

  // The identity of the standing attempt, to capture before a callback is
  // received; none when there is none or it was withdrawn.
  const void* standingAttempt() const;
  // The outcome of receiving a callback, for the attempt captured before
  // (none: ignored).
  void signInFinished(const NotionSignInSession::ReceiveOutcome& outcome, const void* attempt);

  // Restores the card from a saved selection; reads the connection's
  // readiness on this thread. Nothing while a setup is under way.
  void hydrate(const NotionSelection& saved);
  // hydrate(), then whether the destination is connected; when it is not,
  // the selection is forgotten.
  bool resume(const NotionSelection& saved);
  // Drops the saved selection (and what the card shows of it, unless a
  // setup of this session is on screen).
  void forgetConfigured();
  // A reconnect asked for elsewhere, for the card of `profileId` (not
  // recorded while Notion is off).
  void requestReconnect(std::string profileId);
  // Starts the requested reconnect when it is at most 10 s old, for
  // `configuredProfileId`, the card rests on reconnect and Notion is on.
  // A request is used once, whatever the answer.
  bool startRequestedReconnect(const std::optional<std::string>& configuredProfileId);

  static std::string label(NotionQuickNotePlacement placement);
  // "<page> (<workspace>)", "<page>", or none without a page title.
  std::optional<std::string> placeLabel() const;
  // "Connected · <workspace>" or "Connected".
  std::string connectedText() const;
  bool hasCompleteQuickNotePlacement() const;

 signals:
  // Emitted after any published member changed.
  void changed();

 private:
  struct Attempt {
    std::mutex lock;
    bool withdrawn = false;  // guarded by lock
  };

  void started(const NotionSignInSession::StartOutcome& outcome, std::int64_t generation);
  void scheduleExpiry(std::chrono::system_clock::time_point expiresAt, std::int64_t generation);
  void stopExpiry();
  void withdrawAttempt();
  void settleIdle(std::optional<std::string> message);
  void discover(std::string workspace, std::optional<std::string> templateID);
  void fail(NotionWorkspaceSetup::Failure failure);
  void finish(const NotionWorkspaceSetup::Page& page, const std::string& table);
  void setStage(Stage stage);

  Dependencies deps_;
  Stage stage_;
  std::optional<std::string> message_;
  std::optional<NotionSelection> selection_;
  int completedSetups_ = 0;
  NotionQuickNotePlacement placement_ = NotionQuickNotePlacement::daily;
  std::string pinnedPageTitle_;
  std::string workspaceName_;
  std::optional<std::string> workspaceID_;
  std::optional<NotionSelection> configured_;
  bool hydrated_ = false;
  std::int64_t generation_ = 0;
  QTimer expiry_;
  std::chrono::system_clock::time_point expiresAt_;
  std::int64_t expiryGeneration_ = 0;
  struct ReconnectRequest {
    std::string profileId;
    double at = 0;
  };
  std::optional<ReconnectRequest> reconnectRequest_;
  std::shared_ptr<Attempt> attempt_;
  std::optional<AppEnvironment> environment_;
  // What background work reaches the model through; cleared when the
  // model goes, so that late reports find it gone.
  struct Handle {
    std::mutex lock;
    NotionDestinationSetup* model = nullptr;  // guarded by lock
  };
  std::shared_ptr<Handle> handle_ = std::make_shared<Handle>();
  // Runs `apply` on the model's thread later, unless the model is gone by
  // then. Any thread.
  static void post(const std::shared_ptr<Handle>& handle,
                   std::function<void(NotionDestinationSetup&)> apply);
};

}  // namespace klovi::app
