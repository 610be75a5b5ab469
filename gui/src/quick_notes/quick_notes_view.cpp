/*
 * Lays out a list of notes beside a detail column and keeps the column in step with the list
 * model. The model's signals lead to refresh(), which reads the selection afresh and passes it to
 * the toolbar, the error banner, one of three stacked pages and the tab order. Commands travel the
 * other way: buttons and keyboard shortcuts call the same methods, which act on the model or on
 * the callbacks and clipboard handed in with the parts. A shortcut bypasses its button, so those
 * methods check for themselves whether the command applies. Deleting first goes through a
 * window-modal question whose answer arrives later.
 */
#include "klovi/gui/quick_notes/quick_notes_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/symbols.h"
#include "klovi/gui/quick_notes/quick_notes_chrome.h"
#include "klovi/voice/quick_notes/inbox_selection.h"
#include "quick_notes/view_parts.h"

namespace klovi::gui::quick_notes {

namespace chrome = QuickNotesChrome;
using voice::QuickNoteDetailState;
using voice::QuickNotesSelection;

namespace {

// The help text serves as both tooltip and accessible description. Strong focus lets a click as
// well as Tab focus the button, so a clicked Delete is the widget that askToDelete() remembers and
// tries to return the focus to.
QToolButton* command(const QString& title, const QIcon& icon, const QString& help,
                     QWidget* parent) {
  auto* button = new chrome::ToolButton(parent);
  button->setText(title);
  button->setIcon(icon);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setToolTip(help);
  button->setAccessibleName(title);
  button->setAccessibleDescription(help);
  button->setFocusPolicy(Qt::StrongFocus);
  chrome::glassButton(*button, chrome::GlassRole::backdrop);
  return button;
}

// Absent text and empty text count alike: neither can be copied, and neither lets the note be
// deleted from here.
bool hasText(const QuickNotesListModel::Item& item) { return item.text && !item.text->empty(); }

}  // namespace

// The order matters: the model exists before the rail, which is built on it, and the final
// refresh() touches widgets from every earlier step.
QuickNotesView::QuickNotesView(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  model_ = std::make_unique<QuickNotesListModel>(parts_.model);
  // The content is made to be shown at once: the list model starts now, so
  // that the first load runs while the widgets are built and laid out.
  model_->start();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setChildrenCollapsible(false);
  rail_ = new QuickNotesRail(*model_, parts_.rail, split_);
  split_->addWidget(rail_);
  split_->addWidget(buildDetail());
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  // The two sizes add up to 760 whatever the rail's preferred width is. With stretch factors 0 and
  // 1, extra width from enlarging the window goes to the detail column.
  split_->setSizes({QuickNotesRail::kPreferredWidth, 760 - QuickNotesRail::kPreferredWidth});
  layout->addWidget(split_);

  // Window context makes the keys work wherever the focus is in the window, the rail included. The
  // action is called directly, not through a button click, so a disabled button does not block it.
  const auto shortcut = [this](QKeySequence keys, void (QuickNotesView::*action)()) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, action);
  };
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), &QuickNotesView::runPrimary);
  // Qt reports the keypad's Enter as a key of its own, so it needs a second binding.
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), &QuickNotesView::runPrimary);
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), &QuickNotesView::copy);
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), &QuickNotesView::reveal);
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace), &QuickNotesView::askToDelete);

  // A reload's new sections and the selection it makes are shown once, at
  // the stateChanged that ends it: a refresh in between lays the detail out
  // for a state that never reaches the screen, and reads the settings.
  for (auto signal : {&QuickNotesListModel::sectionsChanged, &QuickNotesListModel::rowsChanged,
                      &QuickNotesListModel::selectionChanged, &QuickNotesListModel::stateChanged}) {
    connect(model_.get(), signal, this, [this] {
      if (!model_->isApplyingReload()) refresh();
    });
  }
  // Back from another application: the inbox and the destination may have
  // changed meanwhile. The state the window starts in asks for nothing.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            // started_ is set by the first showEvent(), so an activation before the view has been
            // shown does nothing.
            if (state != Qt::ApplicationActive || !started_) return;
            model_->reload();
            model_->resolveSendNaming();
          });
  // The model was started before its signals were connected, so this call picks up whatever state
  // it already holds.
  refresh();
}

QuickNotesView::~QuickNotesView() {
  // Deleted here, while the model and the other members still exist; left to the QWidget base as
  // an ordinary child, the question would go only after them. With no question open the pointer is
  // null and the delete does nothing.
  delete confirmation_;
  model_->stop();
}

// Needs split_ to exist, as the column is its child. The pages are added in a fixed order that
// refreshContent() and updateTabOrder() rely on by number: 0 is the reading pane, 1 the pane for a
// note without its text, 2 the placeholder.
QWidget* QuickNotesView::buildDetail() {
  auto* detail = new QWidget(split_);
  detail->setObjectName(QStringLiteral("detail"));
  detail->setAutoFillBackground(true);
  QPalette palette = detail->palette();
  // Automatic filling paints with the Window role, so that role is given the Base colour.
  palette.setColor(QPalette::Window, palette.color(QPalette::Base));
  detail->setPalette(palette);
  auto* column = new QVBoxLayout(detail);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  toolbarHost_ = new QWidget(detail);
  auto* around = new QHBoxLayout(toolbarHost_);
  around->setContentsMargins(10, 10, 10, 10);
  auto* toolbar = new chrome::GlassFrame(chrome::GlassRole::surface, 10, toolbarHost_);
  toolbar->setObjectName(QStringLiteral("toolbar"));
  toolbar->setAccessibleName(QStringLiteral("Note commands"));
  auto* row = new QHBoxLayout(toolbar);
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(6);
  primary_ = new PrimaryButton(parts_.model.clock, toolbar);
  connect(primary_, &QPushButton::clicked, this, &QuickNotesView::runPrimary);
  copy_ = command(QStringLiteral("Copy"), kit::symbol(kit::Symbol::Copy),
                  QStringLiteral("Copy this note's text (Ctrl+Shift+C)"), toolbar);
  connect(copy_, &QToolButton::clicked, this, &QuickNotesView::copy);
  reveal_ =
      command(QStringLiteral("Reveal"), QIcon::fromTheme(QStringLiteral("folder")),
              QStringLiteral("Show the month file in the file manager (Ctrl+Shift+R)"), toolbar);
  connect(reveal_, &QToolButton::clicked, this, &QuickNotesView::reveal);
  delete_ = command(QStringLiteral("Delete"), QIcon::fromTheme(QStringLiteral("user-trash")),
                    QStringLiteral("Remove this note from Klovi (Ctrl+Backspace)"), toolbar);
  connect(delete_, &QToolButton::clicked, this, &QuickNotesView::askToDelete);
  // Only the point size is replaced; family and weight stay those of the widget's own font.
  for (QWidget* w : std::initializer_list<QWidget*>{primary_, copy_, reveal_, delete_}) {
    QFont small = w->font();
    small.setPointSizeF(chrome::font(chrome::TextSize::callout, small).pointSizeF());
    w->setFont(small);
  }
  row->addWidget(primary_);
  row->addWidget(copy_);
  row->addWidget(reveal_);
  row->addSpacing(8);
  row->addStretch(1);
  row->addWidget(delete_);
  around->addWidget(toolbar);
  column->addWidget(toolbarHost_);

  banner_ = new Banner(
      [this] {
        // The selection is read at the moment of the click, so the error dismissed belongs to the
        // note selected then. Without a selection nothing happens.
        if (const auto& id = model_->selectedID()) model_->dismissError(*id);
      },
      detail);
  column->addWidget(banner_);

  content_ = new QStackedWidget(detail);
  // Appends a page to the stack, so the order of calls decides the page numbers. A null pane
  // leaves the scroll area empty until missingPane() fills it.
  const auto scrolling = [this](QWidget* pane) {
    auto* scroll = new QScrollArea(content_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (pane != nullptr) scroll->setWidget(pane);
    content_->addWidget(scroll);
    return scroll;
  };
  // Made while the first load runs, and kept: a note selected only
  // changes its texts.
  reading_ = new ReadingPane(*this, nullptr);
  readingScroll_ = scrolling(reading_);
  // Its pane is made the first time a note without its text is shown: its
  // explanation is laid out at several widths when it is first measured,
  // which cost about as much as the rest of the window's making, and most
  // windows never show it.
  missingScroll_ = scrolling(nullptr);
  auto* holder = new QWidget(content_);
  auto* centred = new QVBoxLayout(holder);
  centred->setSpacing(6);
  placeholder_ = new QLabel(holder);
  placeholder_->setFont(chrome::font(chrome::TextSize::callout, font()));
  placeholder_->setPalette(kit::Brand::secondaryText(placeholder_->palette()));
  placeholder_->setAlignment(Qt::AlignCenter);
  centred->addStretch();
  centred->addWidget(placeholder_);
  centred->addStretch();
  content_->addWidget(holder);
  column->addWidget(content_, 1);
  return detail;
}

// Runs at each showing, but only the first moves the focus; later ones leave it where it was.
void QuickNotesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  // The rail takes the keys, so that the arrows move the selection at once.
  rail_->focusList();
}

// The destructor stops the model again, so the model's stop() has to bear a second call.
void QuickNotesView::stop() { model_->stop(); }

bool QuickNotesView::revealable(const QuickNotesListModel::Item& item) const {
  return model_->inbox().isRevealableMonthFile(item.monthFile.str());
}

// The tab order comes last because it depends on the page that refreshContent() chooses and on the
// pane it may create.
void QuickNotesView::refresh() {
  const auto item = model_->selectedItem();
  refreshToolbar(item);
  const auto error = model_->lastError();
  banner_->setVisible(error.has_value());
  if (error) banner_->present(*error);
  refreshContent(item);
  updateTabOrder();
}

void QuickNotesView::refreshToolbar(const std::optional<QuickNotesListModel::Item>& item) {
  toolbarHost_->setVisible(item.has_value());
  primary_->present(QuickNotesPrimaryAction::of(*model_));
  // Without a selection the toolbar is hidden and the other three buttons keep their last enabled
  // state, so the commands look at the selection before anything else.
  if (!item) return;
  const std::string id = item->id.str();
  copy_->setEnabled(hasText(*item));
  reveal_->setEnabled(revealable(*item));
  // A note already being deleted or promoted cannot be deleted. While its id is among the
  // promoting ones, for example, Copy can stay enabled but Delete is off. askToDelete() relies on
  // this state instead of repeating the conditions.
  delete_->setEnabled(hasText(*item) && !model_->deletingIDs().contains(id) &&
                      !model_->promotingIDs().contains(id));
}

void QuickNotesView::refreshContent(const std::optional<QuickNotesListModel::Item>& item) {
  const QuickNoteDetailState state =
      QuickNotesSelection::detailState(model_->selectedID(), model_->sections());
  if (state.kind == QuickNoteDetailState::Kind::noSelection) {
    // Until the first load is done the label stays blank, so that it does not ask for a choice
    // from a list that is still empty.
    placeholder_->setText(model_->loaded() ? QStringLiteral("Select a note") : QString());
    placeholder_->setAccessibleName(placeholder_->text());
    content_->setCurrentIndex(2);
    // With the key cleared, the next note shown is always drawn and starts at the top, even if it
    // is the one shown before.
    shownPane_.clear();
    return;
  }
  const bool text = state.kind == QuickNoteDetailState::Kind::text;
  std::optional<QString> meta;
  QString path;
  bool canReveal = false;
  if (item) {
    meta = metaLine(*item, model_->sentDestination(*item), parts_.rail.zone, QLocale());
    path = QString::fromStdString(item->monthFile.str());
    canReveal = revealable(*item);
  }
  // What the pane draws: changed only when that changes.
  std::string key = std::to_string(static_cast<int>(state.kind)) + '\x1f' + state.value;
  if (item) {
    // The unit separator keeps the fields apart. Text "Milk", id "a7", meta "Today" and a
    // revealable file give kind, Milk, a7, Today, r; when the file stops being revealable the last
    // field goes, the key differs and the pane is drawn again. The meta line can be dereferenced
    // because it was set under the same condition above.
    key += '\x1f' + item->id.str() + '\x1f' + meta->toStdString() + (canReveal ? "\x1fr" : "");
  }
  content_->setCurrentIndex(text ? 0 : 1);
  if (key == shownPane_) return;
  // Has to be worked out before shownPane_ is overwritten, as it searches the previous key for
  // this item's id. If the id is found, the scroll position is left alone; otherwise the pane goes
  // back to the top.
  const bool anotherNote =
      shownPane_.empty() || !item || shownPane_.find(item->id.str()) == std::string::npos;
  shownPane_ = key;
  if (text) {
    reading_->present(state.value, meta.value_or(QString()), path, canReveal);
  } else {
    missingPane().present(state.value, meta, path, canReveal);
  }
  if (anotherNote) (text ? readingScroll_ : missingScroll_)->verticalScrollBar()->setValue(0);
}

// Creates the pane on first use and returns the same one afterwards. The scroll area takes
// ownership through setWidget(), which is why the pane is made without a parent.
QuickNotesView::MissingPane& QuickNotesView::missingPane() {
  if (missing_ == nullptr) {
    missing_ = new MissingPane(*this, nullptr);
    missingScroll_->setWidget(missing_);
  }
  return *missing_;
}

void QuickNotesView::updateTabOrder() {
  // Reading order: the rail, the toolbar left to right, the banner, the
  // shown pane's own buttons.
  std::vector<QWidget*> order{rail_->list(), primary_, copy_, reveal_, delete_, banner_->dismiss()};
  if (content_->currentIndex() == 0) {
    order.push_back(reading_->footer().openLink());
  } else if (content_->currentIndex() == 1 && missing_ != nullptr) {
    order.push_back(missing_->open());
    order.push_back(missing_->reveal());
  }
  // Links neighbours in pairs: on the reading page the list holds seven widgets, which makes six
  // calls. The placeholder page adds no widgets of its own.
  for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void QuickNotesView::runPrimary() {
  // isVisible() is also false when a parent is hidden, so this covers the case of no selection,
  // where the whole toolbar is hidden.
  if (!primary_->isVisible() || !primary_->isEnabled()) return;
  QuickNotesPrimaryAction::run(*model_);
}

void QuickNotesView::copy() {
  const auto item = model_->selectedItem();
  if (!item || !hasText(*item) || parts_.clipboard == nullptr) return;
  parts_.clipboard->setText(item->text->str());
}

void QuickNotesView::reveal() {
  const auto item = model_->selectedItem();
  // The file is checked again at the time of the command, and a callback that was not supplied
  // makes the command do nothing.
  if (!item || !revealable(*item) || !parts_.revealFile) return;
  parts_.revealFile(item->monthFile.str());
}

void QuickNotesView::openMonthFile() {
  const auto item = model_->selectedItem();
  if (!item || !revealable(*item) || !parts_.openFile) return;
  // The desktop's answer changes nothing in the window.
  (void)parts_.openFile(item->monthFile.str());
}

void QuickNotesView::askToDelete() {
  const auto item = model_->selectedItem();
  // Only one question can be open at a time; a repeated shortcut is ignored until confirmation_ is
  // null again.
  if (!item || !delete_->isEnabled() || confirmation_ != nullptr) return;
  // The note is kept as it was when the question was asked. The selection may change while the box
  // is open, and the answer must still apply to the note it named.
  pendingDeletion_ = item;
  // Taken before the box opens and takes the focus itself. The guarded pointer becomes null if the
  // widget is destroyed in the meantime.
  QPointer<QWidget> opener = QApplication::focusWidget();
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete this note?"),
                              QStringLiteral("Delete this note?"), QMessageBox::NoButton, this);
  box->setInformativeText(
      QString::fromStdString(klovi::app::QuickNoteDestinationWording::deleteConfirmation(
          model_->sentDestination(*item), model_->sendNaming())));
  QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
  remove->setAccessibleName(QStringLiteral("Delete"));
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  cancel->setAccessibleName(QStringLiteral("Cancel"));
  // The safe answer is the default and takes the focus; Return never
  // deletes.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // A dialog's autoDefault button becomes the default one while it has the focus. Turned off,
  // moving to Delete with Tab leaves Cancel as the default.
  remove->setAutoDefault(false);
  box->setWindowModality(Qt::WindowModal);
  confirmation_ = box;
  // open() returns at once, so the outcome is handled here. Escape counts as Cancel, and anything
  // but a click on Delete leaves the note alone.
  connect(box, &QMessageBox::finished, this, [this, box, remove, opener] {
    const bool confirmed = box->clickedButton() == remove;
    const auto pending = std::move(pendingDeletion_);
    // A moved-from optional still counts as holding a value, so it has to be emptied explicitly.
    pendingDeletion_.reset();
    confirmation_ = nullptr;
    // The box is still emitting this signal, so it may only be destroyed once control is back in
    // the event loop.
    box->deleteLater();
    // Comes after the pending note and confirmation_ are cleared, so whatever the removal sets off
    // finds no question open.
    if (confirmed && pending) model_->remove(*pending);
    window()->activateWindow();
    // The opener may no longer be usable: Delete itself, for instance, is disabled once its note
    // is being deleted. The list then takes the focus, so that the keyboard still has a place to
    // work from.
    if (opener && opener->isVisible() && opener->isEnabled()) {
      opener->setFocus(Qt::OtherFocusReason);
    } else {
      rail_->focusList();
    }
  });
  box->open();
  cancel->setFocus(Qt::OtherFocusReason);
}

}  // namespace klovi::gui::quick_notes
