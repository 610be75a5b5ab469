#include "klovi/gui/history/file_manager_reveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <utility>

#include "klovi/platform/desktop_opener.h"
#include "klovi/platform/url.h"

namespace klovi::gui::history {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Runs `then` with the reply of `call` once it arrives, unless `owner` has
// gone by then.
void onReply(QObject* owner, const QDBusPendingCall& call,
             std::function<void(const QDBusPendingCall&)> then) {
  auto* watcher = new QDBusPendingCallWatcher(call, owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                   [then = std::move(then)](QDBusPendingCallWatcher* done) {
                     done->deleteLater();
                     then(*done);
                   });
}

}  // namespace

FileManagerReveal::FileManagerReveal(QDBusConnection bus, platform::FileSystem& fs,
                                     platform::ProcessTable& processes, std::string searchPath,
                                     QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      fs_(fs),
      processes_(processes),
      searchPath_(std::move(searchPath)) {}

void FileManagerReveal::show(const std::string& path, const std::string& startupId,
                             std::function<void(Way)> done) {
  const auto answer = [done](Way way) {
    if (done) done(way);
  };
  if (path.empty() || path.front() != '/') {
    answer(Way::failed);
    return;
  }
  if (!bus_.isConnected()) {
    answer(openFolder(path));
    return;
  }
  // Only a file manager that runs now is asked: one the bus would have to
  // start may not be the user's, and a start can outlast the wait.
  QDBusMessage owner = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  owner << QString::fromLatin1(kService);
  onReply(this, bus_.asyncCall(owner, kBusTimeoutMs),
          [this, path, startupId, answer](const QDBusPendingCall& call) {
            const QDBusPendingReply<bool> owned = call;
            if (owned.isError() || !owned.value()) {
              answer(openFolder(path));
              return;
            }
            callFileManager(path, startupId, answer);
          });
}

void FileManagerReveal::callFileManager(const std::string& path, const std::string& startupId,
                                        std::function<void(Way)> done) {
  QDBusMessage message =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kService), QStringLiteral("ShowItems"));
  message << QStringList{q(platform::fileURL(path))} << q(startupId);
  onReply(this, bus_.asyncCall(message, kBusTimeoutMs),
          [this, path, done](const QDBusPendingCall& call) {
            done(call.isError() ? openFolder(path) : Way::fileManager);
          });
}

FileManagerReveal::Way FileManagerReveal::openFolder(const std::string& path) {
  const auto status = fs_.stat(path);
  const std::string folder =
      status && status->isDirectory() ? path : std::filesystem::path(path).parent_path().string();
  // The folder is absolute, so it can never read as one of xdg-open's
  // options; the opener is looked for only in the absolute folders of the
  // search path.
  if (folder.empty() || folder.front() != '/') return Way::failed;
  return platform::openWithDesktop(folder, searchPath_, fs_, processes_) ? Way::folderOpened
                                                                         : Way::failed;
}

std::function<void(const std::string&)> FileManagerReveal::hostAction() {
  return [this](const std::string& path) { show(path); };
}

}  // namespace klovi::gui::history
