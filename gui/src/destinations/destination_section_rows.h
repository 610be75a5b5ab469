// The widgets of a DestinationSection, shared by the files that build and
// redraw them. Every one of them lives as long as the section.
//
// Threading: main thread.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <string_view>
#include <vector>

#include "destinations/block_column.h"
#include "destinations/destination_texts.h"
#include "klovi/gui/destinations/destination_section.h"
#include "klovi/gui/destinations/folder_menu_control.h"
#include "klovi/gui/kit/settings_layout.h"

namespace klovi::gui::destinations {

// Holds plain pointers that are null until build() fills them in. redraw() follows obsidian and
// folder without a null check, so both must be set before the first redraw.
struct DestinationSection::Rows {
  kit::SettingsSection* section = nullptr;
  internal::BlockColumn* column = nullptr;
  internal::MarkSlot* mark = nullptr;
  QWidget* committing = nullptr;
  QComboBox* kinds = nullptr;
  // Entry i is the kind behind item i of kinds. The chooser's handler turns an index into a kind
  // through this list, so refill both together, as rebuildKinds() does.
  std::vector<Kind> offered;
  internal::StatusSlot* problem = nullptr;

  QWidget* obsidian = nullptr;
  FolderMenuControl* vaults = nullptr;

  QWidget* folder = nullptr;
  internal::ElidedLabel* folderPath = nullptr;
  QPushButton* chooseFolder = nullptr;
  QWidget* modeRule = nullptr;
  QWidget* modeRow = nullptr;
  QComboBox* mode = nullptr;
  QWidget* patternRow = nullptr;
  QLineEdit* pattern = nullptr;
  internal::StatusSlot* patternProblem = nullptr;
  QWidget* previewRow = nullptr;
  internal::ChipSlot* preview = nullptr;
  QWidget* appendRow = nullptr;
  QLineEdit* append = nullptr;
  internal::StatusSlot* appendHint = nullptr;

  // Each rule below is shown and hidden with the row it introduces, so that an empty row leaves no
  // stray line on the card.
  QWidget* messageRule = nullptr;
  internal::StatusSlot* message = nullptr;
  QWidget* quickRule = nullptr;
  QWidget* quickRow = nullptr;
  internal::ChipSlot* quick = nullptr;
  QWidget* leftRule = nullptr;
  QWidget* leftRow = nullptr;
  internal::ChipSlot* left = nullptr;
  QPushButton* recordings = nullptr;
};

namespace internal {

// Gives the key that ConnectorLabel::of() looks a kind's name up by. The results are literals, so
// the view never dangles; a value outside the enum gives an empty one.
inline std::string_view connectorOf(DestinationSection::Kind kind) {
  switch (kind) {
    case DestinationSection::Kind::obsidian:
      return "obsidian";
    case DestinationSection::Kind::markdownFolder:
      return "markdown_folder";
    case DestinationSection::Kind::appleNotes:
      return "apple_notes";
    case DestinationSection::Kind::notion:
      return "notion";
  }
  return "";
}

// Passes the length along because a string_view need not end in a null character.
inline QString view(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Maximum keeps the button from growing past its title's width. Without a parent, the caller must
// put it in a row that takes it over.
inline QPushButton* titledButton(const QString& title, QWidget* parent = nullptr) {
  auto* b = new QPushButton(title, parent);
  b->setAccessibleName(title);
  b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return b;
}

}  // namespace internal
}  // namespace klovi::gui::destinations
