/*
 * Words for the user about where the connection is kept: one text names the place, the other
 * advises on a better one where there is a better one.
 */
#include "klovi/app/notion/credential_keeping.h"

namespace klovi::app {

std::string CredentialKeeping::whereText() const {
  switch (place_) {
    case Place::keyring:
      return "Your connection is kept in your desktop's keyring.";
    case Place::sealedFile:
      break;
  }
  return "Your connection is kept in a sealed file in your home folder (" + file_ +
         "), and the key that opens it is kept there too (" + keyFile_ + ").";
}

std::optional<std::string> CredentialKeeping::adviceText() const {
  // No advice means the connection is already in the keyring, the place the text below recommends.
  if (place_ == Place::keyring) return std::nullopt;
  return "Anyone who can read your home folder can open it. A desktop keyring, such as GNOME "
         "Keyring or KWallet, would keep it better: once one is running when Klovi starts, "
         "Klovi moves your connection into it.";
}

}  // namespace klovi::app
