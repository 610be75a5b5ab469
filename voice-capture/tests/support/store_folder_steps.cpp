/*
 * Wraps a StoreFolder so that a caller can watch or break a bullet removal at a chosen step. The
 * opener builds one Hooks object and shares it with each folder it opens, and a folder hands it on
 * to the temporary files it creates. An instrumented call announces its step to the hook, then
 * asks for a fault where one can be set, and reaches the wrapped object only if there is none.
 * Errors from the wrapped object come back unchanged.
 */
#include "store_folder_steps.h"

namespace klovi::voice::steps {
namespace {

using Op = platform::FaultInjectingFileSystem::Op;

// Held through shared_ptr by the opener, folders and temporary files, so the callback lives as
// long as the last of them. The fault source is a plain pointer and is not owned.
class Hooks {
 public:
  Hooks(platform::FaultInjectingFileSystem* faults, std::function<void(RemovalStep)> before)
      : faults_(faults), before_(std::move(before)) {}

  // The hook runs before the fault is looked up, and runs even when there is no fault source. An
  // empty result means the caller goes on to the real operation. `kept` is passed through for
  // writes that fail part way.
  std::optional<platform::Error> at(RemovalStep step, Op op, const std::string& name,
                                    std::size_t* kept = nullptr) {
    if (before_) before_(step);
    if (faults_ == nullptr) return std::nullopt;
    return faults_->fault(op, name, kept);
  }
  // For steps that can be watched but not failed: copying attributes and closing the temporary
  // file.
  void at(RemovalStep step) {
    if (before_) before_(step);
  }
  platform::FaultInjectingFileSystem* faults() const { return faults_; }

 private:
  platform::FaultInjectingFileSystem* faults_;
  std::function<void(RemovalStep)> before_;
};

class SteppedTemp final : public TempLeaf {
 public:
  SteppedTemp(std::unique_ptr<TempLeaf> target, std::string name, std::shared_ptr<Hooks> hooks)
      : target_(std::move(target)), name_(std::move(name)), hooks_(std::move(hooks)) {}

  std::expected<void, platform::Error> write(std::string_view data) override {
    std::size_t kept = 0;
    if (auto fault = hooks_->at(RemovalStep::write, Op::write, name_, &kept)) {
      // A failing write can still leave a prefix behind, as a short write would: with `kept` 5 and
      // 12 bytes of data, the first 5 are written and the fault is returned. The min keeps a
      // larger `kept` within the data. The result of this write is dropped because the caller gets
      // the fault either way.
      if (kept > 0) (void)target_->write(data.substr(0, std::min(kept, data.size())));
      return std::unexpected(*fault);
    }
    return target_->write(data);
  }
  void copyAttributesFrom(const std::string& name) override {
    hooks_->at(RemovalStep::attributes);
    target_->copyAttributesFrom(name);
  }
  std::expected<void, platform::Error> setMode(std::uint32_t mode) override {
    if (auto fault = hooks_->at(RemovalStep::mode, Op::setMode, name_)) {
      return std::unexpected(*fault);
    }
    return target_->setMode(mode);
  }
  std::expected<void, platform::Error> sync() override {
    if (auto fault = hooks_->at(RemovalStep::syncTemp, Op::sync, name_)) {
      return std::unexpected(*fault);
    }
    return target_->sync();
  }
  std::expected<void, platform::Error> close() override {
    hooks_->at(RemovalStep::closeTemp);
    return target_->close();
  }

 private:
  std::unique_ptr<TempLeaf> target_;
  std::string name_;
  std::shared_ptr<Hooks> hooks_;
};

class SteppedFolder final : public StoreFolder {
 public:
  SteppedFolder(std::unique_ptr<StoreFolder> target, std::shared_ptr<Hooks> hooks)
      : target_(std::move(target)), hooks_(std::move(hooks)) {}

  std::expected<Leaf, platform::Error> readLeaf(const std::string& name,
                                                std::size_t maxBytes) override {
    if (auto fault = hooks_->at(RemovalStep::read, Op::read, name)) {
      return std::unexpected(*fault);
    }
    return target_->readLeaf(name, maxBytes);
  }
  std::expected<LeafStatus, platform::Error> readLeafInPieces(
      const std::string& name, std::size_t pieceBytes,
      const std::function<void(std::string_view)>& each) override {
    // The read step is announced once for the whole call, before the first piece, however many
    // pieces follow.
    if (auto fault = hooks_->at(RemovalStep::read, Op::read, name)) {
      return std::unexpected(*fault);
    }
    return target_->readLeafInPieces(name, pieceBytes, each);
  }
  std::expected<LeafStatus, platform::Error> statLeaf(const std::string& name) override {
    // Each statLeaf call counts as the recheck step, whereas entryStatus, entryNames and unlink
    // pass straight through with no hook or fault.
    if (auto fault = hooks_->at(RemovalStep::recheck, Op::fileStat, name)) {
      return std::unexpected(*fault);
    }
    return target_->statLeaf(name);
  }
  std::expected<LeafStatus, platform::Error> entryStatus(const std::string& name) override {
    return target_->entryStatus(name);
  }
  std::expected<std::vector<std::string>, platform::Error> entryNames() override {
    return target_->entryNames();
  }
  std::expected<std::unique_ptr<TempLeaf>, platform::Error> createTemp(
      const std::string& name, std::uint32_t mode) override {
    if (auto fault = hooks_->at(RemovalStep::createTemp, Op::open, name)) {
      return std::unexpected(*fault);
    }
    auto temp = target_->createTemp(name, mode);
    if (!temp) return temp;
    return std::make_unique<SteppedTemp>(std::move(*temp), name, hooks_);
  }
  std::expected<void, platform::Error> rename(const std::string& from,
                                              const std::string& to) override {
    // The fault is matched against the source name, not the destination.
    if (auto fault = hooks_->at(RemovalStep::rename, Op::rename, from)) {
      return std::unexpected(*fault);
    }
    return target_->rename(from, to);
  }
  std::expected<void, platform::Error> unlink(const std::string& name) override {
    return target_->unlink(name);
  }
  std::expected<void, platform::Error> sync() override {
    if (auto fault = hooks_->at(RemovalStep::syncFolder, Op::syncDirectory, "")) {
      return std::unexpected(*fault);
    }
    return target_->sync();
  }

 private:
  std::unique_ptr<StoreFolder> target_;
  std::shared_ptr<Hooks> hooks_;
};

}  // namespace

StoreFolder::Opener steppedFolders(platform::FaultInjectingFileSystem* faults,
                                   std::function<void(RemovalStep)> before) {
  auto hooks = std::make_shared<Hooks>(faults, std::move(before));
  return
      [hooks](
          const std::string& path) -> std::expected<std::unique_ptr<StoreFolder>, platform::Error> {
        // Without a fault source, the folder is opened directly in the real file system.
        auto folder = hooks->faults() != nullptr ? hooks->faults()->openFolder(path)
                                                 : StoreFolder::open(path);
        if (!folder) return folder;
        return std::make_unique<SteppedFolder>(std::move(*folder), hooks);
      };
}

}  // namespace klovi::voice::steps
