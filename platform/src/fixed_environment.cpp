/*
 * An environment held in memory: variables, the home folder and other users' homes come from the
 * constructor and not from the process. One mutex covers the lookups and the changes made by set()
 * and unset().
 */
#include "klovi/platform/fixed_environment.h"

namespace klovi::platform {

FixedEnvironment::FixedEnvironment(std::map<std::string, std::string> variables, std::string home,
                                   std::map<std::string, std::string> userHomes)
    : variables_(std::move(variables)), home_(std::move(home)), userHomes_(std::move(userHomes)) {}

void FixedEnvironment::set(const std::string& name, const std::string& value) {
  std::lock_guard lock(mu_);
  variables_[name] = value;
}

void FixedEnvironment::unset(const std::string& name) {
  std::lock_guard lock(mu_);
  variables_.erase(name);
}

std::map<std::string, std::string> FixedEnvironment::variables() {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller can go through it without the lock while other threads call
  // set().
  return variables_;
}

std::optional<std::string> FixedEnvironment::get(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = variables_.find(std::string(name));
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

std::expected<std::string, Error> FixedEnvironment::homeDirectory() {
  std::lock_guard lock(mu_);
  // An empty home stands for having none, and is an error rather than an empty path.
  if (home_.empty()) return std::unexpected(Error::notFound("", "no home folder"));
  return home_;
}

std::expected<std::string, Error> FixedEnvironment::homeDirectoryOf(std::string_view user) {
  std::lock_guard lock(mu_);
  auto it = userHomes_.find(std::string(user));
  // A user listed with an empty home is reported just like one not listed.
  if (it == userHomes_.end() || it->second.empty()) {
    return std::unexpected(Error::notFound(std::string(user), "no such user"));
  }
  return it->second;
}

}  // namespace klovi::platform
