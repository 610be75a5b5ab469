// app::CredentialKeeping: where the application keeps the connection a
// user makes to a service (the Notion sign-in's tokens), told to them where
// they connect the service (the Notion card) and in the General tab. The
// desktop's keyring (a Secret Service) keeps it when the session runs one;
// otherwise a sealed file under the home folder does, whose key lies in the
// home folder too, so anyone who can read the home folder can open it. The
// texts say which, and, for the file, that a desktop keyring would keep the
// connection better and that Klovi moves it there once one runs when it
// starts (platform::SystemSecretStore moves the file's items).
//
// Threading: a value; any thread.
#pragma once

#include <optional>
#include <string>

#include "klovi/platform/secret_store.h"

namespace klovi::app {

class CredentialKeeping {
 public:
  enum class Place { keyring, sealedFile };

  static CredentialKeeping keyring() { return CredentialKeeping(Place::keyring, {}, {}); }
  // The sealed file at `paths` (its file and its key file).
  static CredentialKeeping sealedFile(const platform::SecretStorePaths& paths) {
    return CredentialKeeping(Place::sealedFile, paths.file, paths.keyFile);
  }

  Place place() const { return place_; }
  // The sealed file and its key; empty for the keyring.
  const std::string& file() const { return file_; }
  const std::string& keyFile() const { return keyFile_; }

  // One sentence: where the connection is kept.
  std::string whereText() const;
  // Why a desktop keyring would keep it better and what Klovi does once one
  // runs; none while the keyring keeps it.
  std::optional<std::string> adviceText() const;
  // Whether the screens mark the lines as wanting the user's eye: while
  // the sealed file keeps the connection.
  bool wantsAttention() const { return place_ == Place::sealedFile; }

  friend bool operator==(const CredentialKeeping&, const CredentialKeeping&) = default;

 private:
  CredentialKeeping(Place place, std::string file, std::string keyFile)
      : place_(place), file_(std::move(file)), keyFile_(std::move(keyFile)) {}

  Place place_;
  std::string file_;
  std::string keyFile_;
};

}  // namespace klovi::app
