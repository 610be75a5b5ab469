// platform::FixedEnvironment: an Environment with the variables and home
// folders a test gives it.
//
// Threading: safe for concurrent reads and writes.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "klovi/platform/environment.h"

namespace klovi::platform {

class FixedEnvironment final : public Environment {
 public:
  // `home` is what homeDirectory() answers (empty: notFound); `userHomes`
  // maps user names to what homeDirectoryOf answers.
  explicit FixedEnvironment(std::map<std::string, std::string> variables = {},
                            std::string home = {},
                            std::map<std::string, std::string> userHomes = {});

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

  std::map<std::string, std::string> variables() override;
  std::optional<std::string> get(std::string_view name) override;
  [[nodiscard]] std::expected<std::string, Error> homeDirectory() override;
  [[nodiscard]] std::expected<std::string, Error> homeDirectoryOf(std::string_view user) override;

 private:
  std::mutex mu_;
  std::map<std::string, std::string> variables_;
  std::string home_;
  std::map<std::string, std::string> userHomes_;
};

}  // namespace klovi::platform
