// home::ProbeWorkers: runs the home window's blocking probes each on a
// thread of its own and hands each result back on the main thread, to the
// context object while it lives. Destroying the workers asks every running
// probe to stop and waits for it, so no probe outlives the services it
// reads.
//
// Threading: make, run and destroy on the main thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <thread>

namespace klovi::gui::home {

class ProbeWorkers {
 public:
  explicit ProbeWorkers(QObject* context) : context_(context) {}
  ProbeWorkers(const ProbeWorkers&) = delete;
  ProbeWorkers& operator=(const ProbeWorkers&) = delete;
  ~ProbeWorkers() {
    for (auto& worker : workers_) worker.thread.request_stop();
    workers_.clear();  // joins
  }

  template <typename Result>
  void run(std::function<Result(std::stop_token)> work, std::function<void(Result)> then) {
    prune();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The context outlives every worker (the owner's destructor joins them
    // before its QObject goes), and a queued call to it is dropped with it.
    QObject* context = context_;
    workers_.push_back(Worker{std::jthread([work = std::move(work), then = std::move(then), context,
                                            done](std::stop_token stop) {
                                auto result = work(stop);
                                if (!stop.stop_requested()) {
                                  QMetaObject::invokeMethod(
                                      context, [then, result = std::move(result)] { then(result); },
                                      Qt::QueuedConnection);
                                }
                                *done = true;
                              }),
                              done});
  }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void prune() {
    workers_.remove_if([](const Worker& worker) { return worker.done->load(); });
  }

  QObject* context_;
  std::list<Worker> workers_;
};

}  // namespace klovi::gui::home
