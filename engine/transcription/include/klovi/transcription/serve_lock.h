// ServeLock: the cross-process lock the job server takes around each job and
// probes while idle. ModelServeLock puts the model-load lock behind it; a
// self-test passes a lock of its own.
//
// Threading: the job server calls these from its one thread.
#pragma once

namespace klovi::engine {

class ModelLoadLock;

class ServeLock {
 public:
  ServeLock() = default;
  ServeLock(const ServeLock&) = delete;
  ServeLock& operator=(const ServeLock&) = delete;
  virtual ~ServeLock() = default;

  // Takes the lock without waiting; true when it is now held.
  virtual bool tryAcquire() = 0;
  // Releases a held lock.
  virtual void release() = 0;
  // True when another process holds it. Leaves the lock unheld.
  // Requires: the lock is not held through this object.
  virtual bool isHeldElsewhere() = 0;
};

// The model-load lock as a ServeLock. Does not own `lock`, which must
// outlive this object.
class ModelServeLock final : public ServeLock {
 public:
  explicit ModelServeLock(ModelLoadLock& lock) : lock_(lock) {}

  bool tryAcquire() override;
  void release() override;
  bool isHeldElsewhere() override;

 private:
  ModelLoadLock& lock_;
};

}  // namespace klovi::engine
