// AppModel's Notion sign-in hand-over: the klovi://notion result the
// desktop hands to the application goes to the Notion card's model, for
// the attempt that stood when it arrived.
#include <QMetaObject>
#include <QPointer>
#include <thread>
#include <vector>

#include "klovi/app/notion/notion_application.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/app/notion/notion_setup_queue.h"
#include "klovi/gui/app/app_model.h"

namespace klovi::gui::app {

namespace core = klovi::app;

struct AppModel::Notion {
  explicit Notion(core::NotionApplication& objects) : objects(objects) {}

  core::NotionApplication& objects;
  std::unique_ptr<core::NotionDestinationSetup> setup;
  // After the card: its queue ends (the step under way finished, the rest
  // dropped) before the card the steps report to goes.
  core::NotionSetupQueue queue;
  // Declared last: joined before the queue and the card go.
  std::vector<std::jthread> receives;
};

void AppModel::attachNotion(core::NotionApplication& objects) {
  if (notion_) return;
  notion_ = std::make_shared<Notion>(objects);
  auto deps = objects.setupDependencies(notion_->queue);
  // The sign-in page opens as every other link of the application does.
  if (seams_.openLink) deps.openURL = seams_.openLink;
  notion_->setup = std::make_unique<core::NotionDestinationSetup>(std::move(deps));
  if (stack_) notion_->setup->setEnvironment(stack_->env);
  followNotionForNotesAccess();
}

core::NotionApplication* AppModel::notionObjects() const {
  return notion_ ? &notion_->objects : nullptr;
}

std::optional<core::CredentialKeeping> AppModel::credentialKeeping() const {
  if (!notion_) return std::nullopt;
  return notion_->objects.credentialKeeping();
}

core::NotionDestinationSetup* AppModel::notionSetup() {
  return notion_ ? notion_->setup.get() : nullptr;
}

void AppModel::receiveNotionSignIn(const std::string& url) {
  if (!notion_) return;
  // The attempt standing now takes the result, even if another one starts
  // while it is being unsealed.
  const void* attempt = notion_->setup->standingAttempt();
  QPointer<AppModel> self(this);
  core::NotionApplication& objects = notion_->objects;
  notion_->receives.emplace_back([self, &objects, url, attempt] {
    // Decryption and the secret store's write: never on the main thread.
    auto outcome = objects.receiveCallback(url);
    if (!outcome) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, outcome = *outcome, attempt] {
          if (self && self->notion_) self->notion_->setup->signInFinished(outcome, attempt);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace klovi::gui::app
