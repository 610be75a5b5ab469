// app::ImportDropLoader: the file URLs of a drop, one entry per dragged item,
// loaded concurrently under one time limit, so a drop never waits much
// longer than that limit. gui/ backs ImportDropProvider with the drag's
// mime data.
//
// Threading: fileURLs() is called on the thread of `context` (the main
// thread), which must run an event loop; providers may complete on any
// thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace klovi::app {

// A load in progress, which its starter may cancel.
class ImportDropLoad {
 public:
  virtual ~ImportDropLoad() = default;
  // Asks the provider to give up; it may still complete afterwards (that
  // answer is then ignored). Never blocks.
  virtual void cancel() = 0;
};

// One dragged item.
class ImportDropProvider {
 public:
  virtual ~ImportDropProvider() = default;
  // Whether the item offers a file URL.
  virtual bool hasFileUrl() const = 0;
  // Starts loading the file URL's data representation (the URL's text as
  // bytes); `done` runs at most once, on any thread, with the bytes or none.
  virtual std::unique_ptr<ImportDropLoad> loadFileUrl(
      std::function<void(std::optional<QByteArray>)> done) = 0;
};

class ImportDropLoader {
 public:
  ImportDropLoader() = delete;

  using Done = std::function<void(std::vector<std::optional<QUrl>>)>;

  // Loads every provider's file URL at once. `done` runs once on `context`'s
  // thread with one entry per provider in provider order: the local file URL
  // it delivered, or none for a provider without a file URL, one that
  // answered no data or data that is not a local file URL, and one that had
  // not answered within max(`timeoutSeconds`, 0) seconds (its load is then
  // cancelled and a later answer ignored). Each provider is kept alive until
  // its entry is decided (the caller may drop its own references at once)
  // and let go on `context`'s thread. `done` does not run when `context` is
  // destroyed first, even while answers come from other threads. Never
  // blocks.
  static void fileURLs(std::vector<std::shared_ptr<ImportDropProvider>> providers,
                       double timeoutSeconds, QObject* context, Done done);
};

}  // namespace klovi::app
