// SerialQueue: one worker thread that runs the tasks given to it one at a
// time, in the order given (the capture engine's counterpart of a serial
// dispatch queue).
//
// Threading: async() from any thread, the queue's own included. The
// destructor runs what is already queued, then joins the worker; it must not
// run on the worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace klovi::recorder {

class SerialQueue {
 public:
  // `label` names the worker thread (its first 15 bytes, as Linux keeps).
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  void async(std::function<void()> task);

 private:
  void run();

  std::string label_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  std::thread worker_;
};

}  // namespace klovi::recorder
