#include "klovi/app/notion/notion_setup_queue.h"

namespace klovi::app {

NotionSetupQueue::NotionSetupQueue()
    : thread_([this] {
        std::unique_lock lock(mutex_);
        for (;;) {
          wake_.wait(lock, [this] { return stopping_ || !steps_.empty(); });
          if (stopping_) return;
          std::function<void()> step = std::move(steps_.front());
          steps_.pop_front();
          lock.unlock();
          step();
          lock.lock();
        }
      }) {}

NotionSetupQueue::~NotionSetupQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void NotionSetupQueue::submit(std::function<void()> step) {
  {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  wake_.notify_one();
}

}  // namespace klovi::app
