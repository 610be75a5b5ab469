#include "klovi/app/notion/notion_setup_queue.h"

namespace klovi::app {

NotionSetupQueue::NotionSetupQueue() = default;

NotionSetupQueue::~NotionSetupQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void NotionSetupQueue::submit(std::function<void()> step) {
  {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    // The thread comes with the first step: a process that never sets up
    // Notion runs none.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void NotionSetupQueue::run() {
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
}

}  // namespace klovi::app
