// app::SettingsSaveError: why a save of the settings record failed: the
// settings-file writer refused or failed (its error kept whole), or the
// caller's merge step refused (with the sentence it gave). Code branches on
// kind(); userText() is what the user reads.
//
// A plain value: copyable, comparable.
#pragma once

#include <optional>
#include <string>

#include "klovi/app/env/config_writer_error.h"

namespace klovi::app {

class SettingsSaveError {
 public:
  enum class Kind { writer, mergeRefused };

  static SettingsSaveError writer(ConfigWriterError error) {
    return SettingsSaveError(Kind::writer, std::move(error), {});
  }
  static SettingsSaveError mergeRefused(std::string userText) {
    return SettingsSaveError(Kind::mergeRefused, std::nullopt, std::move(userText));
  }

  Kind kind() const { return kind_; }
  // The writer's error; present exactly for Kind::writer.
  const std::optional<ConfigWriterError>& writerError() const { return writerError_; }
  // The writer's sentence, or the merge step's.
  std::string userText() const { return writerError_ ? writerError_->userText() : text_; }

  friend bool operator==(const SettingsSaveError&, const SettingsSaveError&) = default;

 private:
  SettingsSaveError(Kind kind, std::optional<ConfigWriterError> writerError, std::string text)
      : kind_(kind), writerError_(std::move(writerError)), text_(std::move(text)) {}

  Kind kind_;
  std::optional<ConfigWriterError> writerError_;
  std::string text_;
};

}  // namespace klovi::app
