// app::DeliveryClient: the application's gateway to the delivery program
// `klovi` (AppEnvironment::cliBin). Each call runs the program once with a
// fixed argument vector, the given environment laid over the application's,
// a standard input (empty but for the Markdown of an artifact), capped
// outputs (64 KiB, 16 KiB) and a time limit, and turns the answer into a
// record or a DeliveryClientError (delivery_answers.h).
//
// The program runs in a process group of its own: killed at its limit (or
// when the caller gives up, or the client goes), it is killed with all it
// started that stayed in its group, so nothing of it holds the pipes. A
// process that outlives a program that ended by itself, or that left the
// group, still holding the output pipes, cannot hold a call past its limit:
// the pipes get a short grace, and what they carried by then is the answer.
//
// Threading: the plain calls block the calling thread (never the main
// thread) until the program has ended or been killed; any thread, several
// calls at once. The async() form runs a call on a worker thread of the
// client and queues its result to the event loop of the QCoreApplication,
// which must exist. diagnosticStderr() may be read from any thread.
// Destroying the client kills the programs of its unfinished async calls
// and waits for their threads; their results are dropped.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

#include "klovi/app/delivery/delivery_answers.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

namespace internal {
class ThreadSet;
}

class DeliveryClient {
 public:
  using Env = std::map<std::string, std::string>;

  static constexpr double kTimeout = 10;

  // The seams must outlive the client.
  DeliveryClient(std::string cliBin, platform::FileSystem& fs, platform::Environment& system,
                 platform::Clock& clock);
  ~DeliveryClient();
  DeliveryClient(const DeliveryClient&) = delete;
  DeliveryClient& operator=(const DeliveryClient&) = delete;

  const std::string& cliBin() const { return cliBin_; }
  // The limit of one run in seconds; set it before calls start. Zero,
  // negative or not finite: a program not ended at the first look is
  // killed; at most a day.
  double timeout = kTimeout;

  // Every call below: a stop request kills the program (timedOut).

  // `artifact create --id=<id> --kind=<kind> --markdown - --title=<title>
  // --id-only [--captured-at=<seconds>]` with `markdown` as standard input.
  // Stored only when the program exits 0 and answers `id`
  // (DeliveryAnswers::createdId); a non-zero exit fails as `deliver` does,
  // with the program's standard error as the message.
  [[nodiscard]] std::expected<void, DeliveryClientError> createArtifact(
      const std::string& id, const std::string& kind, const std::string& markdown,
      const std::string& title, std::optional<std::int64_t> capturedAt, const Env& env,
      std::stop_token stop = {});

  // `deliver <artifactId> --operation=<operation> --target-note=<targetNote>
  // --porcelain [--to=<to>]`; the porcelain line when it says the requested
  // operation was delivered (deduplicated only with `acceptDeduped`). An
  // empty artifact id, or one that starts with "-", is refused without a
  // run: failed("config", 0, "refusing a flag-shaped artifact id: '<id>'").
  [[nodiscard]] std::expected<DeliveryPorcelain, DeliveryClientError> deliver(
      const std::string& artifactId, const std::string& operation, const std::string& targetNote,
      const std::optional<std::string>& to, bool acceptDeduped, const Env& env,
      std::stop_token stop = {});

  // The three JSON verbs below read the answer by the envelope rule, given
  // the run's standard error (DeliveryAnswers::destinations).

  // `destinations list --json`.
  [[nodiscard]] std::expected<DestinationsListing, DeliveryClientError> destinationsList(
      const Env& env, std::stop_token stop = {});

  // `delivery open <receiptId> --json`. An empty id, or one that starts
  // with "-", is refused without a run: failed("config", 0, "refusing a
  // flag-shaped receipt id: '<id>'").
  [[nodiscard]] std::expected<DeliveryOpenAction, DeliveryClientError> openNote(
      const std::string& receiptId, const Env& env, std::stop_token stop = {});

  // `deliveries list --failed --json`: every note still owed delivery.
  [[nodiscard]] std::expected<OutboxListing, DeliveryClientError> failedDeliveries(
      const Env& env, std::stop_token stop = {});

  // The profiles that failedDeliveries() says are owed delivery.
  [[nodiscard]] std::expected<std::set<std::string>, DeliveryClientError> outboxProfileIds(
      const Env& env, std::stop_token stop = {});

  // Runs `call(*this, stop)` on a worker thread and hands its result to
  // `done` on the main thread, unless `context` is gone by then.
  template <typename Call, typename Done>
  void async(QObject* context, Call call, Done done) {
    using Result = std::invoke_result_t<Call&, DeliveryClient&, std::stop_token>;
    QPointer<QObject> guard(context);
    startWorker([this, guard, call = std::move(call),
                 done = std::move(done)](std::stop_token stop) mutable {
      auto result = std::make_shared<Result>(call(*this, stop));
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [guard, done = std::move(done), result] {
            if (!guard.isNull()) done(std::move(*result));
          },
          Qt::QueuedConnection);
    });
  }

  // The trimmed standard error of the most recent run that started; none
  // before the first.
  std::optional<std::string> diagnosticStderr();

 private:
  struct RawAnswer {
    int status = 0;
    std::string output;
    std::string error;  // this run's trimmed standard error
  };
  [[nodiscard]] std::expected<RawAnswer, DeliveryClientError> runRaw(
      const std::vector<std::string>& arguments, const std::string& input, const Env& env,
      std::stop_token stop);
  // runRaw, and a non-zero exit read as a failure (exitFailure).
  [[nodiscard]] std::expected<std::string, DeliveryClientError> run(
      const std::vector<std::string>& arguments, const std::string& input, const Env& env,
      std::stop_token stop);
  // The failure of a run that exited non-zero: class from the porcelain
  // line, else the exit status; the run's standard error as the message,
  // else "klovi exited <status>".
  static DeliveryClientError exitFailure(const RawAnswer& answer);
  void startWorker(std::function<void(std::stop_token)> work);

  std::string cliBin_;
  platform::FileSystem& fs_;
  platform::Environment& system_;
  platform::Clock& clock_;
  std::mutex diagnosticsMu_;
  std::optional<std::string> diagnosticStderr_;
  std::stop_source workersStop_;
  std::unique_ptr<internal::ThreadSet> workers_;
};

}  // namespace klovi::app
