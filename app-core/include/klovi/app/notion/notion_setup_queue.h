// app::NotionSetupQueue: the one serial queue the Notion destination
// setup runs its slow steps on (relay start, discovery, the table,
// disconnect): a thread of its own, started with the first step, that
// runs what it is given in order, one at a time. Destroying the queue runs
// nothing more than the step under way and joins the thread.
//
// Threading: submit() may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace klovi::app {

class NotionSetupQueue {
 public:
  NotionSetupQueue();
  ~NotionSetupQueue();
  NotionSetupQueue(const NotionSetupQueue&) = delete;
  NotionSetupQueue& operator=(const NotionSetupQueue&) = delete;

  // Runs `step` after every step submitted before it.
  void submit(std::function<void()> step);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> steps_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread thread_;                       // started under mutex_
};

}  // namespace klovi::app
