// A measurement store for tests: the application's real user-defaults
// document in a temporary folder, behind the store the measurement code
// takes, counting every write and removal that reaches it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/routes/measurement_defaults.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app::testing {

class MeasurementStore final : public MeasurementDefaults {
 public:
  std::optional<json::JSONValue> object(std::string_view key) override {
    return inner_.object(key);
  }
  void set(std::string_view key, json::JSONValue value) override {
    ++writes;
    inner_.set(key, std::move(value));
  }
  void removeObject(std::string_view key) override {
    ++writes;
    inner_.removeObject(key);
  }

  // Seeds a key without counting it as a write of the code under test.
  void seed(std::string_view key, json::JSONValue value) {
    EXPECT_TRUE(defaults_.set(key, std::move(value)).has_value()) << key;
  }
  // The document's bytes; "" when none was written.
  std::string document() const {
    return platform::FileSystem::posix().stat(path_) ? klovi::testing::readFile(path_) : "";
  }
  UserDefaults& defaults() { return defaults_; }

  int writes = 0;

 private:
  klovi::testing::TempDir dir_;
  std::string path_ = UserDefaults::defaultPath(dir_.path());
  UserDefaults defaults_{platform::FileSystem::posix(), path_};
  UserDefaultsMeasurementDefaults inner_{defaults_};
};

}  // namespace klovi::app::testing
