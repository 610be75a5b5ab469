/*
 * Plays both sides of a lock held by a second process: the child role tries the lock and reports
 * on its standard output, while LockHolder starts that child, reads the report and ends it by
 * closing its input.
 */
#include "lock_holder.h"

#include <signal.h>
#include <unistd.h>

#include <vector>

#include "klovi/model_hub/model_load_lock.h"
#include "klovi/testing/child_role.h"

namespace klovi::engine::testing {
namespace {

constexpr const char* kRole = "model-load-lock-holder";

int holdLock(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  auto lock = ModelLoadLock::open(platform::FileSystem::posix(), args[0]);
  const bool held = lock.has_value() && lock->tryAcquire();
  const std::string answer = held ? "held\n" : "busy\n";
  (void)!::write(STDOUT_FILENO, answer.data(), answer.size());
  char byte;
  // The bytes are discarded; end of input or a read error ends the wait, and `lock` stays in scope
  // until then.
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({{kRole, holdLock}});

}  // namespace

LockHolder::LockHolder(const std::string& lockPath)
    : child_(klovi::testing::ChildProcess::inRole(kRole, {lockPath})) {}

// The input must close before the wait: the child exits only once its read ends, so the other
// order would hang.
LockHolder::~LockHolder() {
  release();
  wait();
}

std::string LockHolder::answer() {
  std::string line = child_.readLine();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

void LockHolder::kill() { child_.kill(SIGKILL); }

}  // namespace klovi::engine::testing
