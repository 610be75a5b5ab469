// voice::Task and voice::TaskGroup: work started on a thread of its own (the
// engines' detached and unstructured tasks) whose one result any number of
// callers may wait for, and the group that counts the tasks still running
// so that their owner can wait for the last of them before it goes away.
//
// A task's thread holds what its function captured until the function has
// returned; it is released before the group hears that the task ended.
//
// Threading: every call may come from any thread; a task may start further
// tasks in the same group.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "klovi/platform/clock.h"

namespace klovi::voice {

class TaskGroup {
 public:
  static std::shared_ptr<TaskGroup> make() {
    std::shared_ptr<TaskGroup> group(new TaskGroup);
    group->self_ = group;
    return group;
  }

  // Runs `work` on a new thread counted by this group. Never waits.
  void spawn(std::function<void()> work) {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    std::thread([self = shared(), work = std::move(work)]() mutable {
      current() = self.get();
      {
        std::function<void()> local = std::move(work);
        local();
      }
      std::lock_guard lock(self->mu_);
      --self->running_;
      self->idle_.notify_all();
    }).detach();
  }

  // Blocks until no task of the group runs but, when called from one of
  // its tasks, the caller's own.
  void waitIdle() {
    const int own = current() == this ? 1 : 0;
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ <= own; });
  }

 private:
  TaskGroup() = default;
  static TaskGroup*& current() {
    thread_local TaskGroup* group = nullptr;
    return group;
  }
  std::shared_ptr<TaskGroup> shared() {
    std::lock_guard lock(mu_);
    return self_.lock();
  }
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  std::weak_ptr<TaskGroup> self_;
};

template <typename T>
class Task {
 public:
  // Starts `work` in `group`; its result is the task's.
  static Task start(TaskGroup& group, std::function<T()> work) {
    Task task;
    group.spawn([state = task.state_, work = std::move(work)] {
      T value = work();
      std::lock_guard lock(state->mu);
      state->value = std::move(value);
      state->cv.notify_all();
    });
    return task;
  }

  // Blocks until the task's result is there, and answers it.
  T wait() const {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->value.has_value(); });
    return *state_->value;
  }

  // The result when it arrives within `duration` on `clock`'s monotonic
  // time; none otherwise (the task carries on).
  std::optional<T> waitFor(platform::Clock& clock, std::chrono::nanoseconds duration) const {
    std::unique_lock lock(state_->mu);
    (void)clock.waitUntil(lock, state_->cv, clock.monotonicNow() + duration, {},
                          [&] { return state_->value.has_value(); });
    return state_->value;
  }

  bool done() const {
    std::lock_guard lock(state_->mu);
    return state_->value.has_value();
  }

  friend bool operator==(const Task& a, const Task& b) { return a.state_ == b.state_; }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<T> value;
  };
  Task() : state_(std::make_shared<State>()) {}

  std::shared_ptr<State> state_;
};

}  // namespace klovi::voice
