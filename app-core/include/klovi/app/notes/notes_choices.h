// app::NotesAccountChoice, NotesFolderChoice, NotesFolderGroup: what the
// destination picker offers of Notes, the accounts and, per account, every
// folder at any depth with its display path.
//
// Plain values; any thread.
#pragma once

#include <string>
#include <vector>

namespace klovi::app {

struct NotesAccountChoice {
  std::string id;
  std::string name;
  friend bool operator==(const NotesAccountChoice&, const NotesAccountChoice&) = default;
};

struct NotesFolderChoice {
  std::string id;
  std::string name;       // the folder's own name
  std::string accountId;  // the account that was listed
  bool shared = false;
  std::string displayPath;  // the names from the top-level folder down, joined by " / "
  friend bool operator==(const NotesFolderChoice&, const NotesFolderChoice&) = default;
};

struct NotesFolderGroup {
  NotesAccountChoice account;
  std::vector<NotesFolderChoice> folders;
  const std::string& id() const { return account.id; }
  friend bool operator==(const NotesFolderGroup&, const NotesFolderGroup&) = default;
};

}  // namespace klovi::app
