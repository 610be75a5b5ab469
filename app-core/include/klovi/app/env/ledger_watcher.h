// app::LedgerWatcher: tells its owner that one file (typically an
// append-only ledger such as usage.jsonl) changed, by emitting changed();
// the owner re-reads what it needs. It keeps working when the file does not
// exist yet (it watches the folder until the file appears), is deleted, or
// is replaced by a rename: each of those gives changed() and a new watch.
// Every event gives one changed(): no debouncing.
//
// Threading: created, used and destroyed on the application's main thread;
// changed() is emitted from the event loop only.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <memory>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/platform/file_watch.h"

namespace klovi::app {

class LedgerWatcher : public QObject {
  Q_OBJECT

 public:
  // Watches `directory`/`fileName`; arms at once. With
  // `createDirectoryIfMissing` the folder is made (0700, with parents) when
  // missing. A folder that cannot be opened leaves nothing watched (a folder
  // made later is not noticed). `fs` must outlive the watcher.
  LedgerWatcher(std::string directory, std::string fileName, bool createDirectoryIfMissing,
                platform::FileSystem& fs, QObject* parent = nullptr);
  // No changed() after it; every descriptor closed.
  ~LedgerWatcher() override;

  // The usage ledger's watcher: `stateDir`/usage.jsonl, the folder created
  // when missing.
  static std::unique_ptr<LedgerWatcher> stateDir(const std::string& stateDir,
                                                 platform::FileSystem& fs,
                                                 QObject* parent = nullptr);

  // Watches the file, or the folder until the file exists.
  void arm();

  const std::string& ledgerPath() const { return ledgerPath_; }
  const std::string& dirPath() const { return dirPath_; }
  // Whether the live watch is on the file (false: on the folder, or none).
  bool watchingFile() const { return watchingFile_; }

 signals:
  void changed();

 private:
  void dropWatch();
  void armDirectory(std::uint64_t generation);
  void ensureDirectory();
  bool ledgerExists();
  void onFileEvents(std::uint64_t generation);
  void onDirectoryEvents(std::uint64_t generation);
  // Re-arms for `generation` if still current; reports a change first when
  // `changedFirst` or (with `probe`) the file exists now.
  void recheck(std::uint64_t generation, bool changedFirst, bool probe);
  bool emitChanged();

  std::string dirPath_;
  std::string ledgerPath_;
  bool createDirectoryIfMissing_;
  platform::FileSystem& fs_;
  std::unique_ptr<platform::FileWatch> watch_;
  QSocketNotifier* notifier_ = nullptr;
  bool watchingFile_ = false;
  std::uint64_t armGeneration_ = 0;
  bool cancelled_ = false;
};

}  // namespace klovi::app
