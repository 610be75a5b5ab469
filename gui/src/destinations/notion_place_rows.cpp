/*
 * Lays the Notion destination out as settings rows: the page, the placement of quick notes, the
 * name of a pinned page, and lines for a message and a notice. The widgets are made once, and
 * redraw() shows, hides and fills them from the setup's stage. User input goes to the setup, whose
 * changed signal runs completed(), placementChanged() and redraw() in that order. Typing a page
 * name updates the setup at each change, but onApply waits for a finished setup, a picked
 * placement or a committed name.
 */
#include "klovi/gui/destinations/notion_place_rows.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "destinations/block_column.h"
#include "destinations/destination_texts.h"
#include "klovi/app/destinations/destination_layout.h"
#include "klovi/app/notes/destination_folder_menu.h"
#include "klovi/gui/destinations/box_row.h"
#include "klovi/gui/destinations/folder_menu_control.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/settings_metrics.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using internal::q;
using Setup = core::NotionDestinationSetup;
using StageKind = Setup::Stage::Kind;
using Placement = core::NotionQuickNotePlacement;
using Menu = core::DestinationFolderMenu;

namespace {

constexpr int kFieldWidth = 240;
constexpr Placement kPlacements[] = {Placement::daily, Placement::weekly, Placement::pinned};

QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

QPushButton* titled(std::string_view title, QWidget* parent) {
  auto* b = new QPushButton(view(title), parent);
  b->setAccessibleName(b->text());
  b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return b;
}

}  // namespace

NotionPlaceRows::NotionPlaceRows(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* column = new internal::BlockColumn(this);
  outer->addWidget(column);
  Setup& setup = parts_.setup;

  column->addRule();
  auto* page = new QWidget;
  auto* pageLine = new QHBoxLayout(page);
  pageLine->setContentsMargins(0, 0, 0, 0);
  pageLine->setSpacing(8);
  connect_ = titled(Setup::connectTitle, page);
  pageLine->addWidget(connect_);
  progress_ = new internal::ChipSlot(&parts_.uiClock, page);
  pageLine->addWidget(progress_);
  cancel_ = titled(Setup::cancelTitle, page);
  pageLine->addWidget(cancel_);
  pages_ = new QComboBox(page);
  pages_->setAccessibleName(view(Setup::pageLabel));
  kit::SettingsMetrics::fitPicker(pages_, parts_.menuWidth);
  pageLine->addWidget(pages_);
  // Starts without handlers; the redraw() that ends the constructor replaces this value with one
  // that acts on picks.
  menu_ = new FolderMenuControl({Menu::notion(setup.placeLabel()),
                                 parts_.menuWidth,
                                 false,
                                 view(Setup::pageLabel),
                                 {},
                                 {},
                                 {},
                                 {}},
                                page);
  pageLine->addWidget(menu_);
  reconnect_ = titled(Setup::reconnectTitle, page);
  pageLine->addWidget(reconnect_);
  QWidget* pageRow = new BoxRow(
      {view(core::DestinationRowLabel::page), std::nullopt, kit::RowHeight::Single, nullptr}, page);
  // With a channel the row is wrapped in an anchor under this key; without one the bare row is
  // used. Either way pageRow is what the column receives.
  if (parts_.channel) {
    pageRow = new kit::SettingAnchor(QStringLiteral("general.destination-folder"), pageRow,
                                     *parts_.channel, parts_.uiClock);
  }
  column->addRow(pageRow);
  if (parts_.keeping) {
    keeping_ = internal::keepingLines(*parts_.keeping, nullptr);
    keeping_->setContentsMargins(kAlignedLabelWidth + 10, 0, 0, 7);
    column->addRow(keeping_);
  }

  quickRule_ = column->addRule();
  placement_ = new QComboBox;
  placement_->setAccessibleName(view(Setup::quickNotesLabel));
  for (Placement placement : kPlacements) {
    placement_->addItem(q(Setup::label(placement)), static_cast<int>(placement));
  }
  kit::SettingsMetrics::fitPicker(placement_, std::nullopt);
  quickRow_ = column->addRow(new BoxRow(
      {view(Setup::quickNotesLabel), std::nullopt, kit::RowHeight::Single, nullptr}, placement_));
  nameRule_ = column->addRule();
  name_ = new QLineEdit;
  name_->setPlaceholderText(view(Setup::pageNamePlaceholder));
  name_->setAccessibleName(QStringLiteral("Quick note page name"));
  name_->setFixedWidth(kFieldWidth);
  name_->setText(q(setup.pinnedPageTitle()));
  kit::FieldBehaviour::attach(name_, {.revert = true, .onCommit = [this] { nameCommitted(); }});
  nameRow_ = column->addRow(new BoxRow({view(Setup::pageNameLabel), view(Setup::pageNameInfo),
                                        kit::RowHeight::Single, &parts_.hints},
                                       name_));
  messageRule_ = column->addRule();
  message_ = new internal::StatusSlot;
  column->addRow(message_);
  notice_ = new internal::StatusSlot;
  column->addRow(notice_);

  connect(connect_, &QPushButton::clicked, this, [this] { parts_.setup.connect(); });
  connect(reconnect_, &QPushButton::clicked, this, [this] { parts_.setup.connect(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { parts_.setup.cancel(); });
  connect(pages_, &QComboBox::activated, this, [this](int index) {
    // The first entry carries an empty id, so picking it does nothing. A real id is matched
    // against the pages the setup offers now, and only while it is still choosing; the walk ends
    // with the choice.
    const std::string id = pages_->itemData(index).toString().toStdString();
    {
      // The picker always reads "Choose…": a choice moves the setup on.
      const QSignalBlocker blocked(pages_);
      pages_->setCurrentIndex(0);
    }
    Setup& model = parts_.setup;
    if (id.empty() || model.stage().kind != StageKind::choosingPage) return;
    for (const auto& offered : model.stage().pages) {
      if (offered.id == id) return model.choose(offered);
    }
  });
  // The setup is changed first, so that onApply finds the new placement in it. The signal also
  // comes when the user picks the current entry again, and onApply then runs too.
  connect(placement_, &QComboBox::activated, this, [this](int index) {
    parts_.setup.setQuickNotePlacement(static_cast<Placement>(placement_->itemData(index).toInt()));
    if (parts_.onApply) parts_.onApply();
  });
  connect(name_, &QLineEdit::textChanged, this, &NotionPlaceRows::nameWritten);
  connect(&setup, &Setup::changed, this, [this] {
    completed();
    placementChanged();
    redraw();
  });
  // What the setup holds now counts as already seen. If it has completed 2 setups by this point,
  // the next completion makes 3 and is applied, while the earlier two are not applied again.
  seenCompletions_ = setup.completedSetups();
  seenPlacement_ = setup.quickNotePlacement();
  pageNameBeforeEdit_ = setup.pinnedPageTitle();
  redraw();
}

NotionPlaceRows::~NotionPlaceRows() = default;

// Redraws only when the notice or the disabled state differs, so the owner may call this
// repeatedly with the same values.
void NotionPlaceRows::setState(std::optional<std::string> localHomeNotice, bool disabled) {
  if (localHomeNotice == localHomeNotice_ && disabled == disabled_) return;
  localHomeNotice_ = std::move(localHomeNotice);
  disabled_ = disabled;
  redraw();
}

// Compares a counter instead of the stage, so other changes made while connected do not count as a
// completion. The count is stored before onApply runs: a change raised from inside it then finds
// nothing new.
void NotionPlaceRows::completed() {
  const int now = parts_.setup.completedSetups();
  if (now == seenCompletions_) return;
  seenCompletions_ = now;
  if (parts_.onApply) parts_.onApply();
}

void NotionPlaceRows::placementChanged() {
  const Placement now = parts_.setup.quickNotePlacement();
  if (now == seenPlacement_) return;
  seenPlacement_ = now;
  // A change of placement ends an edit of the name under way.
  pageNameEdited_ = false;
  // The name typed so far stays in the setup and becomes the new starting point. A commit without
  // further typing then applies nothing.
  pageNameBeforeEdit_ = parts_.setup.pinnedPageTitle();
}

// Passes each change of text to the setup and remembers the title from before the first one. With
// "Inbox" stored, typing "es" makes the setup hold "Inboxe" and then "Inboxes", while the
// remembered title stays "Inbox" for nameCommitted() to compare with. It must be read before the
// setup is written.
void NotionPlaceRows::nameWritten(const QString& text) {
  Setup& setup = parts_.setup;
  const std::string value = text.toStdString();
  if (value == setup.pinnedPageTitle()) return;
  if (!pageNameEdited_) {
    pageNameBeforeEdit_ = setup.pinnedPageTitle();
    pageNameEdited_ = true;
  }
  setup.setPinnedPageTitle(value);
}

// Applies an edit once. Ending the edit first makes a second commit without typing return at once.
// A name changed and then typed back to "Inbox" equals the remembered title and is not applied,
// nor is one that leaves the placement incomplete.
void NotionPlaceRows::nameCommitted() {
  if (!pageNameEdited_) return;
  pageNameEdited_ = false;
  const Setup& setup = parts_.setup;
  if (setup.pinnedPageTitle() != pageNameBeforeEdit_ && setup.hasCompleteQuickNotePlacement() &&
      parts_.onApply) {
    parts_.onApply();
  }
}

// Derives the visible state from the setup, the notice and the disabled flag, so it can run after
// any change. The page row shows what fits the stage: a button, progress with or without Cancel,
// the page picker or the connected menu.
void NotionPlaceRows::redraw() {
  Setup& setup = parts_.setup;
  const Setup::Stage& stage = setup.stage();
  const StageKind kind = stage.kind;
  connect_->setVisible(kind == StageKind::idle);
  cancel_->setVisible(kind == StageKind::waiting);
  reconnect_->setVisible(kind == StageKind::reconnect);
  progress_->setVisible(kind == StageKind::waiting || kind == StageKind::working);
  if (kind == StageKind::waiting)
    progress_->set({view(Setup::waitingText), kit::StatusTone::Neutral});
  if (kind == StageKind::working) progress_->set({view(Setup::workingText), kit::StatusTone::Busy});
  pages_->setVisible(kind == StageKind::choosingPage);
  if (kind == StageKind::choosingPage) {
    std::vector<std::string> ids;
    // The key joins id and title, so a renamed page refills the picker too. With equal keys the
    // entries are left alone, and an unrelated change does not clear a list the user is looking
    // at.
    for (const auto& offered : stage.pages) ids.push_back(offered.id + "\n" + offered.title);
    if (ids != listedPages_) {
      listedPages_ = ids;
      const QSignalBlocker blocked(pages_);
      pages_->clear();
      pages_->addItem(QStringLiteral("Choose\u2026"), QString());
      for (const auto& offered : stage.pages) pages_->addItem(q(offered.title), q(offered.id));
    }
    pages_->setCurrentIndex(0);
    pages_->setAccessibleDescription(pages_->currentText());
  }
  // Given anew at each redraw; the control keeps its items when the menu equals the one it last
  // built. Picking a place does nothing here, as this menu acts through its two actions.
  menu_->setValue(FolderMenuControl::Value{Menu::notion(setup.placeLabel()),
                                           parts_.menuWidth,
                                           disabled_,
                                           view(Setup::pageLabel),
                                           {},
                                           {},
                                           [](const std::string&) {},
                                           [this](Menu::Action action) {
                                             if (action == Menu::Action::chooseAnotherPage)
                                               parts_.setup.connect();
                                             if (action == Menu::Action::disconnectNotion)
                                               parts_.setup.disconnect();
                                           }});
  menu_->setVisible(kind == StageKind::connected);
  // The folder menu is not in this list because it takes the disabled flag through its value and
  // sets its own enabled state from it.
  for (QWidget* control :
       std::initializer_list<QWidget*>{connect_, cancel_, reconnect_, pages_, placement_, name_}) {
    control->setEnabled(!disabled_);
  }

  const bool connected = kind == StageKind::connected;
  // A pinned placement alone is not enough: before the connection stands, the name row stays
  // hidden along with the placement row.
  const bool pinned = connected && setup.quickNotePlacement() == Placement::pinned;
  // The parent of the lines is switched, so that whatever surrounds them in the column comes and
  // goes with them.
  if (keeping_) keeping_->parentWidget()->setVisible(connected);
  quickRule_->setVisible(connected);
  quickRow_->setVisible(connected);
  {
    const QSignalBlocker blocked(placement_);
    placement_->setCurrentIndex(placement_->findData(static_cast<int>(setup.quickNotePlacement())));
  }
  placement_->setAccessibleDescription(placement_->currentText());
  nameRule_->setVisible(pinned);
  nameRow_->setVisible(pinned);
  // A redraw caused by typing finds equal texts and leaves the field, and so the cursor, alone.
  // When the setup's title did change, blocking the signal keeps the new text from being taken for
  // the user's typing.
  if (name_->text().toStdString() != setup.pinnedPageTitle()) {
    const QSignalBlocker blocked(name_);
    name_->setText(q(setup.pinnedPageTitle()));
  }
  // The rule belongs to the message and goes with it; the notice below has no rule of its own.
  messageRule_->setVisible(setup.message().has_value());
  message_->set(setup.message() ? std::optional<internal::StatusLine>(
                                      {q(*setup.message()), kit::StatusTone::Warning})
                                : std::nullopt);
  notice_->set(localHomeNotice_ ? std::optional<internal::StatusLine>(
                                      {q(*localHomeNotice_), kit::StatusTone::Neutral})
                                : std::nullopt);
}

}  // namespace klovi::gui::destinations
