// app::StoreWriteError: why a writer of one of the user's documents in the
// settings folder (destinations.json, templates.json) wrote nothing. Code
// branches on kind(); userText() is the sentence the user reads, naming
// the document by `Words::kNoun` ("destinations", "templates"); for
// `config` it is the settings writer's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/app/env/config_writer_error.h"

namespace klovi::app {

template <typename Words>
class StoreWriteError {
 public:
  enum class Kind {
    invalidStore,        // problems(): the store's write problems
    notRoundTrippable,   // detail(): what the read-back found
    alreadyExists,       // detail(): the store path (a create-only write)
    reservedPath,        // detail(): the store path (a name the writer keeps for itself)
    existingUnreadable,  // detail(): the bounded read's or decoder's reason
    encodeFailed,        // detail(): the encoder's description
    config,              // config(): folder, lock, lstat or commit failure
  };
  static StoreWriteError invalidStore(std::vector<std::string> problems) {
    StoreWriteError error(Kind::invalidStore, {});
    error.problems_ = std::move(problems);
    return error;
  }
  static StoreWriteError notRoundTrippable(std::string detail) {
    return StoreWriteError(Kind::notRoundTrippable, std::move(detail));
  }
  static StoreWriteError alreadyExists(std::string path) {
    return StoreWriteError(Kind::alreadyExists, std::move(path));
  }
  static StoreWriteError reservedPath(std::string path) {
    return StoreWriteError(Kind::reservedPath, std::move(path));
  }
  static StoreWriteError existingUnreadable(std::string reason) {
    return StoreWriteError(Kind::existingUnreadable, std::move(reason));
  }
  static StoreWriteError encodeFailed(std::string detail) {
    return StoreWriteError(Kind::encodeFailed, std::move(detail));
  }
  static StoreWriteError fromConfig(ConfigWriterError error) {
    StoreWriteError out(Kind::config, {});
    out.config_ = std::move(error);
    return out;
  }

  Kind kind() const { return kind_; }
  const std::vector<std::string>& problems() const { return problems_; }
  const std::string& detail() const { return detail_; }
  // Present only for Kind::config.
  const std::optional<ConfigWriterError>& config() const { return config_; }

  std::string userText() const {
    const std::string noun(Words::kNoun);
    switch (kind_) {
      case Kind::invalidStore: {
        std::string text = "Klovi can't save your " + noun + ": ";
        for (std::size_t i = 0; i < problems_.size(); ++i) {
          text += (i == 0 ? "" : "; ") + problems_[i];
        }
        return text;
      }
      case Kind::notRoundTrippable:
        return "Klovi can't save your " + noun +
               ": the file it was about to write would not read back correctly (" + detail_ +
               "). This is a bug in Klovi \u2014 please report it.";
      case Kind::alreadyExists:
        return "A " + noun + " file already exists at " + detail_ + "; refusing to replace it.";
      case Kind::reservedPath:
        return detail_ + " is reserved by Klovi and can't be used as a " + noun + " file.";
      case Kind::existingUnreadable:
        return "Your " + noun + " file can't be read (" + detail_ +
               "). Fix or remove it, then try again. Klovi won't overwrite a file it can't read.";
      case Kind::encodeFailed:
        return "Klovi can't save your " + noun + ": " + detail_;
      case Kind::config:
        return config_->userText();
    }
    return {};
  }

  friend bool operator==(const StoreWriteError&, const StoreWriteError&) = default;

 private:
  StoreWriteError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::vector<std::string> problems_;
  std::string detail_;
  std::optional<ConfigWriterError> config_;
};

}  // namespace klovi::app
