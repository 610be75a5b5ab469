// The "Note templates" block over a real templates.json and
// template-shortcuts.json in a temporary home: the lists and the default
// menu as the store has them, the default chosen, a template duplicated
// and deleted in two steps (every way the arming ends), start shortcuts
// refused with the roster left byte for byte or accepted and written, the
// roster written on coming on screen only when that changes it, the
// editor's sessions with what their save answers, and the store's
// problems as warning rows.
#include "klovi/gui/ai/note_templates_section.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "ai/template_row.h"
#include "find_accessible.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/templates/template_limits.h"
#include "templates_fixture.h"

namespace klovi::gui::ai {
namespace {

namespace core = klovi::app;
using klovi::gui::testing::findByAccessibleName;
using klovi::testing::readFile;
using klovi::testing::writeFile;

// Counts the Escape presses that reach the object it watches.
class EscapeCounter : public QObject {
 public:
  // Runs before the watched object gets the event. The base class answers false, so the object
  // still handles the key; a press that something else takes earlier is not counted, and that is
  // how a test tells that the field was spared an Escape.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      ++seen;
    }
    return QObject::eventFilter(watched, event);
  }
  // Runs on for the whole test without a reset, so a check compares it with everything pressed so
  // far.
  int seen = 0;
};

// Puts the section in a plain window under a line edit that stands for keyboard focus elsewhere. A
// test writes its templates.json first, then calls open(), then works through the lookups below,
// which search the widgets anew on each call because a change of the store or of the arming can
// change which widget answers.
class NoteTemplatesSectionTest : public testing::TemplatesFixture {
 protected:
  // Builds the models, then the section over them, and shows the window. The defaults give a
  // section with no editor to open and no preview; a test that wants sessions passes a callback
  // that collects the openings.
  void open(NoteTemplatesSection::OpenEditor openEditor = {},
            core::TemplatePreviewModel* preview = nullptr) {
    makeModels();
    window_ = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window_.get());
    field_ = new QLineEdit(window_.get());
    field_->setAccessibleName(QStringLiteral("Elsewhere"));
    // Installed on the field itself, so the counter sees just what is delivered to the field and
    // not what the section takes for itself.
    field_->installEventFilter(&escapes_);
    column->addWidget(field_);
    NoteTemplatesSection::Parts given = parts(std::move(openEditor));
    given.preview = preview;
    section_ = new NoteTemplatesSection(given, window_.get());
    column->addWidget(section_);
    window_->resize(760, 900);
    klovi::gui::testing::showAndExpose(window_.get());
  }
  // The window goes first, while the preview, the counter and the base fixture's models and clock,
  // which its widgets may still use, are alive.
  ~NoteTemplatesSectionTest() override { window_.reset(); }

  // Finds the row by its object name, "templateRow." followed by the template's id, so "user-1" is
  // looked up as "templateRow.user-1". Null when no row carries that name.
  QWidget* row(const std::string& id) const {
    return section_->findChild<QWidget*>(QStringLiteral("templateRow.") +
                                         QString::fromStdString(id));
  }
  // The shown control of `id`'s row read as `name`, or null.
  QAbstractButton* button(const std::string& id, const QString& name) const {
    // An armed delete answers to the same accessible name as the unarmed one, so callers tell the
    // two apart by the text, "Delete?" or not. A hidden control of that name is passed over.
    QWidget* r = row(id);
    if (r == nullptr) return nullptr;
    for (auto* b : r->findChildren<QAbstractButton*>()) {
      if (b->accessibleName() == name && b->isVisibleTo(window_.get())) return b;
    }
    return nullptr;
  }
  // Null both when the row is missing and when the row has no recorder, so a test that expects no
  // recorder should also check that the row exists.
  kit::ShortcutRecorderField* recorder(const std::string& id) const {
    QWidget* r = row(id);
    if (r == nullptr) return nullptr;
    const auto fields = testing::childrenOf<kit::ShortcutRecorderField>(r);
    return fields.empty() ? nullptr : fields.front();
  }
  QComboBox* picker() const {
    // The cast is unchecked: the widget read as "Default" has to be the combo box, and it has to
    // exist before pickerItems() or a key press uses it.
    return static_cast<QComboBox*>(findByAccessibleName(section_, QStringLiteral("Default")));
  }
  // The group headings "Built-in" and "Yours" are items of the menu too, so a test can look for a
  // group by its text.
  QStringList pickerItems() const {
    QStringList items;
    for (int i = 0; i < picker()->count(); ++i) items << picker()->itemText(i);
    return items;
  }
  // Texts of the warning chips on show, in the order the search finds them. Repeats are kept,
  // since two problems may read the same and a test counts them.
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (auto* chip : testing::childrenOf<kit::StatusChip>(section_)) {
      if (chip->tone() == kit::StatusTone::Warning && chip->isVisibleTo(window_.get())) {
        texts.push_back(chip->text().toStdString());
      }
    }
    return texts;
  }
  // Looks in two places, because a row's subtitle is asked of the row and is not found as a label.
  // The whole text has to match, and a subtitle with an empty rectangle counts as not shown.
  bool shows(const QString& text) const {
    for (auto* label : section_->findChildren<QLabel*>()) {
      if (label->text() == text && label->isVisibleTo(window_.get())) return true;
    }
    for (auto* row : testing::childrenOf<TemplateRow>(section_)) {
      if (row->subtitle() == text && !row->subtitleRect().isEmpty() &&
          row->isVisibleTo(window_.get())) {
        return true;
      }
    }
    return false;
  }
  // The assertion returns from this helper alone: with a null button the test is marked failed but
  // its next line still runs. Look the button up right before the call, as the one found earlier
  // may have been replaced.
  static void press(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
  }

  // Declared before window_, as preview_ is, so both are destroyed after the widgets that point to
  // them.
  EscapeCounter escapes_;
  std::unique_ptr<core::TemplatePreviewModel> preview_;
  std::unique_ptr<QWidget> window_;
  // Owned by window_, like section_ below; both are null until open() has run.
  QLineEdit* field_ = nullptr;
  NoteTemplatesSection* section_ = nullptr;
};

TEST_F(NoteTemplatesSectionTest, WithoutUserTemplatesThereIsNoYoursGroupAndTheListSaysSo) {
  open();
  EXPECT_FALSE(pickerItems().contains(QStringLiteral("Yours")));
  EXPECT_TRUE(pickerItems().contains(QStringLiteral("Built-in")));
  // Each template's item carries the template's id as its data, so the choice is checked by id and
  // not by a name that could change.
  EXPECT_EQ(picker()->currentData().toString(), QStringLiteral("builtin.standard"));
  EXPECT_TRUE(shows(QStringLiteral("No templates yet.")));
  // The standard template has no controls; another built-in has the
  // recorder and Duplicate only.
  EXPECT_EQ(recorder("builtin.standard"), nullptr);
  // Stricter than the null recorder above: no button of any kind, hidden ones included, is in the
  // standard template's row.
  EXPECT_EQ(row("builtin.standard")->findChildren<QAbstractButton*>().size(), 0);
  EXPECT_NE(recorder("builtin.meeting-minutes"), nullptr);
  EXPECT_NE(button("builtin.meeting-minutes", QStringLiteral("Duplicate")), nullptr);
  EXPECT_EQ(button("builtin.meeting-minutes", QStringLiteral("Edit")), nullptr);
  EXPECT_EQ(button("builtin.meeting-minutes", QStringLiteral("Delete Meeting minutes")), nullptr);
  EXPECT_TRUE(findByAccessibleName(section_, QStringLiteral("New template"))->isEnabled());
}

// Off, the block's group labels and the empty list's line are dimmed as
// its rows' texts are; on, they are not.
TEST_F(NoteTemplatesSectionTest, OffTheGroupLabelsAndTheEmptyListsLineAreDimmedWithTheRows) {
  open();
  QWidget* standard = row("builtin.standard");
  ASSERT_NE(standard, nullptr);
  // Read from the palette's disabled group, so it can be taken while the row is still enabled and
  // serves as the reference for the labels.
  const QColor rowInk = standard->palette().color(QPalette::Disabled, QPalette::WindowText);
  section_->setEnabled(false);
  for (const char* name : {"Built-in", "Yours", "No templates yet."}) {
    SCOPED_TRACE(name);
    auto* label = qobject_cast<QLabel*>(findByAccessibleName(section_, QString::fromUtf8(name)));
    ASSERT_NE(label, nullptr);
    ASSERT_FALSE(label->isEnabled());
    const QPalette& palette = label->palette();
    EXPECT_EQ(palette.color(QPalette::Disabled, label->foregroundRole()), rowInk);
    // The enabled ink has to differ from the dimmed one; without this a label that was dim all the
    // time would pass.
    EXPECT_NE(palette.color(QPalette::Active, label->foregroundRole()), rowInk);
  }
}

TEST_F(NoteTemplatesSectionTest, ARowsSubtitleIsItsFirstThreeHeadingsAndHowManyMore) {
  struct Case {
    int sections;
    const char* subtitle;
  };
  // The cases sit on both sides of the cut at three headings. Three sections show whole with no
  // count; five give H1 to H5, of which three are named and 5 - 3 = 2 are counted as "+2 more".
  for (const Case& c : {Case{0, ""}, Case{1, "H1"}, Case{3, "H1 \u00b7 H2 \u00b7 H3"},
                        Case{4, "H1 \u00b7 H2 \u00b7 H3 \u00b7 +1 more"},
                        Case{5, "H1 \u00b7 H2 \u00b7 H3 \u00b7 +2 more"}}) {
    templates::NoteTemplate t;
    t.id = "user-1";
    t.name = "Mine";
    for (int s = 1; s <= c.sections; ++s) {
      templates::TemplateSection section;
      section.heading = "H" + std::to_string(s);
      t.sections.push_back(section);
    }
    EXPECT_EQ(NoteTemplatesSection::subtitle(t).toStdString(), c.subtitle) << c.sections;
  }
  // The standard template has no sections here and still gets a subtitle, unlike the user template
  // with none in the first case, so its line does not come from headings.
  templates::NoteTemplate standard;
  standard.id = "builtin.standard";
  EXPECT_FALSE(NoteTemplatesSection::subtitle(standard).isEmpty());
}

TEST_F(NoteTemplatesSectionTest, ChoosingTheDefaultWritesTheStoreAndMovesTheChip) {
  // The second argument is the number of sections per template: four, headed H1 to H4, give the
  // "+1 more" looked for below. The ids follow the order of the names, so the first template is
  // "user-1".
  writeFile(templatesPath(), storeOf({"Weekly"}, 4));
  open();
  EXPECT_TRUE(pickerItems().contains(QStringLiteral("Yours")));
  EXPECT_TRUE(shows(QStringLiteral("H1 \u00b7 H2 \u00b7 H3 \u00b7 +1 more")));
  picker()->setFocus();
  // End picks the last item of the closed menu. The user's templates stand after the built-in
  // ones, so with a single user template that is "Weekly".
  QTest::keyClick(picker(), Qt::Key_End);
  EXPECT_EQ(picker()->currentText(), QStringLiteral("Weekly"));
  EXPECT_NE(readFile(templatesPath()).find(R"("default_template_id":"user-1")"), std::string::npos);
  expectStoreValid();
  // A row may hold a "default" chip that is hidden, so finding the chip is not enough: its
  // visibility decides. A row without such a chip answers false.
  const auto chipShown = [&](const std::string& id) {
    for (auto* chip : testing::childrenOf<kit::StatusChip>(row(id))) {
      if (chip->text() == QStringLiteral("default")) return chip->isVisibleTo(window_.get());
    }
    return false;
  };
  EXPECT_TRUE(chipShown("user-1"));
  EXPECT_FALSE(chipShown("builtin.standard"));
  EXPECT_EQ(section_->actionError(), std::nullopt);
}

// At the page's width a user template's row leaves its name little room:
// a short default's name shows whole with its chip, the chip standing under
// the name when the two do not fit side by side.
TEST_F(NoteTemplatesSectionTest, AtThePagesWidthAShortDefaultsNameShowsWholeWithItsChip) {
  writeFile(templatesPath(), storeOf({"Weekly sync"}, 4, "user-1"));
  open();
  section_->setFixedWidth(kit::SettingsMetrics::contentColumnWidth() - 48);
  // Lets the layout settle at the new width; the rectangles read below would otherwise be those of
  // the old one.
  QCoreApplication::processEvents();
  auto* r = static_cast<TemplateRow*>(row("user-1"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->shownName(), QStringLiteral("Weekly sync"));
  // The name's rectangle is at least as wide as the text in the row's own font, so the name is not
  // cut for lack of room.
  EXPECT_GE(r->nameRect().width(), QFontMetrics(r->font()).horizontalAdvance("Weekly sync"));
  kit::StatusChip* chip = nullptr;
  for (auto* c : testing::childrenOf<kit::StatusChip>(r)) {
    if (c->text() == QStringLiteral("default")) chip = c;
  }
  ASSERT_NE(chip, nullptr);
  ASSERT_TRUE(chip->isVisibleTo(window_.get()));
  EXPECT_EQ(chip->size(), chip->sizeHint());
  EXPECT_FALSE(chip->geometry().intersects(r->nameRect()));
  EXPECT_FALSE(chip->geometry().intersects(r->subtitleRect()));
  EXPECT_TRUE(r->rect().contains(chip->geometry()));
}

TEST_F(NoteTemplatesSectionTest, AtThePagesWidthALongNameIsCutAndTheDefaultChipStaysWhole) {
  // As long as a name may be.
  const QString name =
      QStringLiteral("Weekly planning with the product, design, and engineering leads.");
  // Ties the example to the limit: the name is 64 characters, and if the limit changes the test
  // stops here and does not go on with a name that is no longer the longest.
  ASSERT_EQ(name.size(), templates::TemplateLimits::nameMaxLength);
  writeFile(templatesPath(), storeOf({name.toStdString()}, 4, "user-1"));
  open();
  // The home window's pages are this wide, whatever their rows ask for.
  section_->setFixedWidth(kit::SettingsMetrics::contentColumnWidth() - 48);
  QCoreApplication::processEvents();
  QWidget* r = row("user-1");
  ASSERT_NE(r, nullptr);
  kit::StatusChip* chip = nullptr;
  for (auto* c : testing::childrenOf<kit::StatusChip>(r)) {
    if (c->text() == QStringLiteral("default")) chip = c;
  }
  ASSERT_NE(chip, nullptr);
  ASSERT_TRUE(chip->isVisibleTo(window_.get()));
  EXPECT_GE(chip->width(), chip->sizeHint().width()) << "the chip is not squeezed";
  // Mapped to the row's coordinates, so the check holds however deep in the row the chip sits.
  const QRect onRow(chip->mapTo(r, QPoint(0, 0)), chip->size());
  EXPECT_TRUE(r->rect().contains(onRow)) << "the chip stands inside its row";
  QAccessibleInterface* title = nullptr;
  // The row presents its name as a static text child of its accessible interface. The search asks
  // for the full name, while shownName() below gives the shortened one, so the two can differ
  // without a screen reader losing anything.
  QAccessibleInterface* rowText = QAccessible::queryAccessibleInterface(r);
  ASSERT_NE(rowText, nullptr);
  for (int i = 0; i < rowText->childCount(); ++i) {
    QAccessibleInterface* part = rowText->child(i);
    if (part->role() == QAccessible::StaticText && part->text(QAccessible::Name) == name) {
      title = part;
    }
  }
  ASSERT_NE(title, nullptr) << "a screen reader hears the whole name";
  const QString shown = static_cast<TemplateRow*>(r)->shownName();
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8("\u2026"))) << shown.toStdString();
  // The accessible rectangle is in screen coordinates, so the top of the chip is mapped to the
  // screen before the two are compared.
  EXPECT_LE(title->rect().bottom(), chip->mapToGlobal(QPoint(0, 0)).y()) << "under the name";
  // The row's controls stay on the row too.
  QAbstractButton* edit = button("user-1", QStringLiteral("Edit"));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(r->rect().contains(QRect(edit->mapTo(r, QPoint(0, 0)), edit->size())));
}

TEST_F(NoteTemplatesSectionTest, DuplicateAddsTheCopyUnderYoursAndDeleteTakesTwoSteps) {
  open();
  press(button("builtin.meeting-minutes", QStringLiteral("Duplicate")));
  expectStoreValid();
  EXPECT_FALSE(shows(QStringLiteral("No templates yet.")));
  ASSERT_EQ(models_->templates.customTemplates().size(), 1u);
  // The copy's id is made by the store, so it is read back here and used for the row, the button
  // and the file.
  const std::string copy = models_->templates.customTemplates()[0].id;
  EXPECT_EQ(models_->templates.customTemplates()[0].name, "Meeting minutes copy");
  ASSERT_NE(row(copy), nullptr);

  // The trash button arms; "Delete?" confirms and removes.
  const QString name = QStringLiteral("Delete Meeting minutes copy");
  press(button(copy, name));
  EXPECT_EQ(section_->armedDelete(), copy);
  ASSERT_EQ(button(copy, name)->text(), QStringLiteral("Delete?"));
  // After the first press the file still holds the copy: arming alone writes no deletion.
  EXPECT_NE(readFile(templatesPath()).find(copy), std::string::npos);
  // Looked up again, because the control that now answers to the name is the confirming one.
  press(button(copy, name));
  EXPECT_EQ(section_->armedDelete(), std::nullopt);
  EXPECT_EQ(readFile(templatesPath()).find(copy), std::string::npos);
  expectStoreValid();
  // Carries out pending deleteLater calls, for which no event loop runs here; a removed row could
  // otherwise still be found by its object name.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(row(copy), nullptr);
  EXPECT_TRUE(shows(QStringLiteral("No templates yet.")));
}

// Every way the arming ends without a delete: the 3 seconds, Escape (which
// the focused field never sees), a click on the background, the block
// leaving the screen, New template, Duplicate.
TEST_F(NoteTemplatesSectionTest, AnArmedDeleteDisarmsWithoutDeleting) {
  writeFile(templatesPath(), storeOf({"Alpha", "Beta"}));
  std::deque<NoteTemplatesSection::EditorOpening> opened;
  open([&](NoteTemplatesSection::EditorOpening o) { opened.push_back(std::move(o)); });
  const QString alpha = QStringLiteral("Delete Alpha");
  struct Case {
    const char* name;
    std::function<void()> disarm;
  };
  // The cases run one after the other on the same section, so each has to leave "user-1" in place
  // and on screen for the next to arm it again.
  const std::vector<Case> cases = {
      {"three seconds", [&] { clock_.advance(3.0); }},
      {"escape",
       [&] {
         // The focus is on a field outside the section, so the section has to catch Escape in the
         // whole window. The text typed must stay as it is, and the counter confirms at the end
         // that the key did not arrive.
         field_->setFocus();
         field_->setText(QStringLiteral("typed"));
         QTest::keyClick(field_, Qt::Key_Escape);
         EXPECT_EQ(field_->text(), QStringLiteral("typed"));
       }},
      {"background click", [&] { QTest::mouseClick(section_, Qt::LeftButton, {}, QPoint(2, 2)); }},
      {"leaving the screen",
       [&] {
         // Hiding is what ends the arming; the section is shown again at once because the checks
         // and the next cases need its buttons visible.
         section_->hide();
         section_->show();
       }},
      {"new template",
       [&] {
         press(static_cast<QAbstractButton*>(
             findByAccessibleName(section_, QStringLiteral("New template"))));
       }},
      {"duplicate", [&] { press(button("builtin.one-on-one", QStringLiteral("Duplicate"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    press(button("user-1", alpha));
    ASSERT_EQ(section_->armedDelete(), "user-1");
    // Just short of the three seconds, to prove that the case and not the clock ends the arming.
    // The timed case then adds 3.0 and stands at 5.9, well past the end.
    clock_.advance(2.9);
    EXPECT_EQ(section_->armedDelete(), "user-1");
    c.disarm();
    EXPECT_EQ(section_->armedDelete(), std::nullopt);
    ASSERT_NE(button("user-1", alpha), nullptr);
    EXPECT_NE(button("user-1", alpha)->text(), QStringLiteral("Delete?"));
    EXPECT_NE(readFile(templatesPath()).find("Alpha"), std::string::npos);
  }
  // One opening in all, from the "new template" case; disarming in the other ways opens no editor.
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(escapes_.seen, 0);
  // With nothing armed, Escape reaches the field again.
  field_->setFocus();
  QTest::keyClick(field_, Qt::Key_Escape);
  EXPECT_EQ(escapes_.seen, 1);
}

TEST_F(NoteTemplatesSectionTest, ArmingAnotherTemplateMovesTheArmingAndRestartsTheTime) {
  writeFile(templatesPath(), storeOf({"Alpha", "Beta"}));
  open();
  press(button("user-1", QStringLiteral("Delete Alpha")));
  // The times add up: Alpha is armed at 0, Beta at 2. At 4 Beta is still armed, though Alpha's
  // time would have run out at 3, and at 5, three seconds after its own press, Beta disarms.
  clock_.advance(2.0);
  press(button("user-2", QStringLiteral("Delete Beta")));
  EXPECT_EQ(section_->armedDelete(), "user-2");
  EXPECT_NE(button("user-1", QStringLiteral("Delete Alpha"))->text(), QStringLiteral("Delete?"));
  EXPECT_EQ(button("user-2", QStringLiteral("Delete Beta"))->text(), QStringLiteral("Delete?"));
  clock_.advance(2.0);
  EXPECT_EQ(section_->armedDelete(), "user-2");
  clock_.advance(1.0);
  EXPECT_EQ(section_->armedDelete(), std::nullopt);
}

// "Delete?" stands where the trash button stood on the keyboard's way:
// after the row's Edit and before the next row's recorder, both ways.
TEST_F(NoteTemplatesSectionTest, AnArmedDeleteIsBetweenItsRowsEditAndTheNextRowOnTheKeyboard) {
  writeFile(templatesPath(), storeOf({"Alpha", "Beta"}));
  open();
  QAbstractButton* trash = button("user-1", QStringLiteral("Delete Alpha"));
  ASSERT_NE(trash, nullptr);
  trash->setFocus(Qt::TabFocusReason);
  // Armed with the keyboard, so the focus has to move on to "Delete?" by itself; a user who
  // pressed Space can then confirm or walk on from the same place.
  QTest::keyClick(trash, Qt::Key_Space);
  ASSERT_EQ(section_->armedDelete(), "user-1");
  QAbstractButton* confirm = button("user-1", QStringLiteral("Delete Alpha"));
  ASSERT_EQ(confirm->text(), QStringLiteral("Delete?"));
  EXPECT_EQ(QApplication::focusWidget(), confirm);
  QTest::keyClick(confirm, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), recorder("user-2"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), confirm);
  QTest::keyClick(confirm, Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), button("user-1", QStringLiteral("Edit")));
  // Walking away with Tab and back does not disarm; just the ways listed in the test of disarming
  // are expected to.
  EXPECT_EQ(section_->armedDelete(), "user-1");
}

TEST_F(NoteTemplatesSectionTest, DeletingTheDefaultMovesTheDefaultToTheStandardTemplate) {
  // The third argument names the store's default template, so the test starts with a user template
  // chosen.
  writeFile(templatesPath(), storeOf({"Alpha"}, 2, "user-1"));
  open();
  EXPECT_EQ(picker()->currentText(), QStringLiteral("Alpha"));
  // Two presses, the first arming and the second confirming, with the button looked up for each.
  press(button("user-1", QStringLiteral("Delete Alpha")));
  press(button("user-1", QStringLiteral("Delete Alpha")));
  EXPECT_EQ(models_->templates.defaultTemplateId(), "builtin.standard");
  EXPECT_EQ(picker()->currentData().toString(), QStringLiteral("builtin.standard"));
  EXPECT_FALSE(pickerItems().contains(QStringLiteral("Yours")));
  expectStoreValid();
}

// A start shortcut without a modifier, one another template holds and the
// ones the application holds are refused, the roster left byte for byte;
// an accepted one is written, and clearing takes it out again.
TEST_F(NoteTemplatesSectionTest, StartShortcutsAreRefusedOrWrittenToTheRoster) {
  // Set before open(), which builds the section. Each entry belongs to the case of the same name
  // further down, where pressing its keys has to be refused.
  reserved_ = {{"Quick Note", core::TemplateHotkey{49, 0x1000 | 0x200}},
               {"Dictation", core::TemplateHotkey{49, 0x800 | 0x200}}};
  open();
  kit::ShortcutRecorderField* minutes = recorder("builtin.meeting-minutes");
  ASSERT_NE(minutes, nullptr);
  QTest::mouseClick(minutes, Qt::LeftButton);
  ASSERT_TRUE(minutes->armed());
  QTest::keyClick(minutes, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(minutes->refused());
  // Kept as the reference for every refusal below: the roster has to match it byte for byte, with
  // the meeting minutes shortcut still in it.
  const std::string roster = readFile(shortcutsPath());
  EXPECT_NE(roster.find("\"builtin.meeting-minutes\""), std::string::npos) << roster;
  ASSERT_TRUE(models_->templates.hotkeys().contains("builtin.meeting-minutes"));
  EXPECT_EQ(models_->templates.hotkeys().at("builtin.meeting-minutes").display(), "Ctrl+Alt+M");
  clock_.advance(2.0);

  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  kit::ShortcutRecorderField* oneOnOne = recorder("builtin.one-on-one");
  for (const Case& c :
       {Case{"no modifier", Qt::Key_K, Qt::NoModifier},
        Case{"another template's", Qt::Key_M, Qt::ControlModifier | Qt::AltModifier},
        Case{"Quick Note", Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier},
        Case{"Dictation", Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier}}) {
    SCOPED_TRACE(c.name);
    // A refusal leaves the recorder armed, so the click is needed for the first case and skipped
    // for the later ones.
    if (!oneOnOne->armed()) QTest::mouseClick(oneOnOne, Qt::LeftButton);
    ASSERT_TRUE(oneOnOne->armed());
    const int shakes = oneOnOne->shakes();
    QTest::keyClick(oneOnOne, c.key, c.modifiers);
    // The shake is how the user is told of a refusal; exactly one more per refused press shows
    // that each was noticed once.
    EXPECT_EQ(oneOnOne->shakes(), shakes + 1);
    EXPECT_TRUE(oneOnOne->armed());
    EXPECT_EQ(readFile(shortcutsPath()), roster);
    EXPECT_FALSE(models_->templates.hotkeys().contains("builtin.one-on-one"));
  }
  // Escape gives up the recording, so this recorder leaves no binding and no write behind.
  QTest::keyClick(oneOnOne, Qt::Key_Escape);
  EXPECT_EQ(readFile(shortcutsPath()), roster);

  // Cleared with Backspace: the roster no longer binds it.
  QTest::mouseClick(minutes, Qt::LeftButton);
  QTest::keyClick(minutes, Qt::Key_Backspace);
  EXPECT_FALSE(models_->templates.hotkeys().contains("builtin.meeting-minutes"));
  EXPECT_NE(readFile(shortcutsPath()), roster);
}

// The block coming on screen again writes the roster only when that would
// change it: a roster already as it would be written is left alone (its
// bytes, its time, and no writer's lock is even taken); the same bytes
// open to others are made private, and a template renamed by hand is
// written anew.
TEST_F(NoteTemplatesSectionTest, ComingOnScreenWritesTheRosterOnlyWhenThatChangesIt) {
  writeFile(templatesPath(), storeOf({"Weekly"}));
  open();
  // Opening the section has already written the roster, with the user template's name in it, so
  // the cases start from a file the section made itself.
  ASSERT_NE(readFile(shortcutsPath()).find("\"Weekly\""), std::string::npos);
  const std::string lock = home() + "/.config/klovi/.template-shortcuts.lock";
  struct Case {
    const char* name;
    mode_t mode;
    const char* templateName;  // in templates.json while the block is off screen
    // Whether the section should leave the roster alone; false means it has to be written anew.
    bool untouched;
  };
  // Run in order on one section, each starting from the roster the last one left. The second case
  // changes no name, so its mode alone has to cause the write.
  for (const Case& c : {Case{"nothing changed", 0600, "Weekly", true},
                        Case{"open to others", 0644, "Weekly", false},
                        Case{"renamed by hand", 0600, "Monthly", false}}) {
    SCOPED_TRACE(c.name);
    // Hidden before the files are touched, so the changes happen off screen and showing the
    // section is what makes it look at them.
    section_->hide();
    const std::string before = readFile(shortcutsPath());
    writeFile(templatesPath(), storeOf({c.templateName}));
    ASSERT_EQ(::chmod(shortcutsPath().c_str(), c.mode), 0);
    // The access time, then the modification time, both far in the past: a write during the test
    // gives a clearly different time, and an untouched file keeps this one to the nanosecond.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, shortcutsPath().c_str(), old, 0), 0);
    ::unlink(lock.c_str());
    section_->show();
    QCoreApplication::processEvents();
    struct stat after {};
    ASSERT_EQ(::stat(shortcutsPath().c_str(), &after), 0);
    const std::string now = readFile(shortcutsPath());
    EXPECT_NE(now.find(std::string("\"") + c.templateName + "\""), std::string::npos) << now;
    // Holds for all three cases: the untouched file already had this mode, and a written one has
    // to end up with it.
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    if (c.untouched) {
      EXPECT_EQ(now, before);
      EXPECT_EQ(after.st_mtim.tv_sec, old[1].tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, old[1].tv_nsec);
      // The lock file was removed before the section was shown, so finding it now would mean that
      // a writer had created it.
      EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "the writer's lock was taken";
    } else {
      EXPECT_NE(after.st_mtim.tv_sec, old[1].tv_sec) << "not written";
    }
  }
}

TEST_F(NoteTemplatesSectionTest, NewAndEditOpenSessionsWhoseSaveStoresOrAnswersProblems) {
  writeFile(templatesPath(), storeOf({"Alpha"}, 3));
  // A deque, because the test keeps references to the first openings while later ones are added;
  // push_back on a deque leaves references to its elements valid, which a growing vector would
  // not.
  std::deque<NoteTemplatesSection::EditorOpening> opened;
  open([&](NoteTemplatesSection::EditorOpening o) { opened.push_back(std::move(o)); });

  press(static_cast<QAbstractButton*>(
      findByAccessibleName(section_, QStringLiteral("New template"))));
  ASSERT_EQ(opened.size(), 1u);
  NoteTemplatesSection::EditorOpening& fresh = opened[0];
  EXPECT_EQ(fresh.session.title, QStringLiteral("New template"));
  EXPECT_EQ(fresh.session.existingId, std::nullopt);
  EXPECT_EQ(fresh.session.draft.name, "");
  // A new draft starts with one empty section, so there is a heading to fill in but nothing that
  // could be saved as it stands.
  ASSERT_EQ(fresh.session.draft.sections.size(), 1u);
  EXPECT_EQ(fresh.session.draft.sections[0], templates::TemplateSection{});
  EXPECT_EQ(fresh.session.draft.style.verbosity, templates::TemplateVerbosity::standard);
  ASSERT_TRUE(section_->editing().has_value());

  // The blank draft is the model's to refuse, field by field.
  const core::TemplateFieldProblems problems = fresh.save(fresh.session.draft);
  EXPECT_EQ(problems, fresh.session.draft.problems());
  EXPECT_FALSE(problems.empty());
  // A refused save keeps the session open, so the same callback can be tried again with a
  // corrected draft, as the next lines do.
  EXPECT_TRUE(section_->editing().has_value());
  core::TemplateDraft named = fresh.session.draft;
  named.name = "Standup";
  named.sections[0].heading = "Yesterday";
  // An empty list of problems is the answer for success, and it ends the session.
  EXPECT_TRUE(fresh.save(named).empty());
  EXPECT_FALSE(section_->editing().has_value());
  EXPECT_NE(readFile(templatesPath()).find("Standup"), std::string::npos);
  expectStoreValid();
  // A session that ended stores nothing more.
  named.name = "Again";
  // The answer is empty here too, although nothing is stored: a caller can't take an empty list
  // from an ended session as proof of a write.
  EXPECT_TRUE(fresh.save(named).empty());
  EXPECT_EQ(readFile(templatesPath()).find("Again"), std::string::npos);

  press(button("user-1", QStringLiteral("Edit")));
  ASSERT_EQ(opened.size(), 2u);
  NoteTemplatesSection::EditorOpening& edit = opened[1];
  EXPECT_EQ(edit.session.title, QStringLiteral("Edit template"));
  EXPECT_EQ(edit.session.existingId, "user-1");
  EXPECT_NE(edit.session.id, fresh.session.id);
  EXPECT_EQ(edit.session.draft,
            core::TemplateDraft::editing(*models_->templates.templateById("user-1")));
  core::TemplateDraft renamed = edit.session.draft;
  renamed.name = "Alpha two";
  EXPECT_TRUE(edit.save(renamed).empty());
  EXPECT_NE(readFile(templatesPath()).find("Alpha two"), std::string::npos);
  // Editing keeps the template's id, so the renamed template is still found in the row of
  // "user-1".
  ASSERT_NE(row("user-1"), nullptr);

  // Cancel ends the session.
  press(button("user-1", QStringLiteral("Edit")));
  ASSERT_EQ(opened.size(), 3u);
  opened[2].cancel();
  EXPECT_FALSE(section_->editing().has_value());
}

// A preview of an earlier draft still running when the editor opens again
// is stopped, and its summary never shows in the new sheet.
TEST_F(NoteTemplatesSectionTest, OpeningTheEditorStopsAPreviewStillRunning) {
  writeFile(templatesPath(), storeOf({"Alpha"}));
  std::mutex mu;
  std::condition_variable_any woken;
  // Held by the fixture and not the test, so it outlives the section that points to it. The runner
  // uses this test's own mutex and condition, so no run may still be going when the test ends;
  // each round below waits for that.
  preview_ = std::make_unique<core::TemplatePreviewModel>(
      "", home() + "/.local/state/klovi", core::TemplatePreviewModel::defaultLimits(),
      core::EngineSeams{services_.env, services_.clock, services_.fs, services_.random},
      [&](const templates::NoteTemplate&, const std::string&, const core::EngineEnv&,
          const core::PreviewLimits&, std::function<void(const std::string&)>,
          std::stop_token stop) -> std::expected<std::string, core::PreviewError> {
        // Runs until it is stopped.
        std::unique_lock<std::mutex> hold(mu);
        // The predicate is false each time, so the wait ends just when a stop is requested through
        // the token.
        woken.wait(hold, stop, [] { return false; });
        return std::unexpected(core::PreviewError{core::PreviewError::Kind::cancelled, {}});
      });
  std::deque<NoteTemplatesSection::EditorOpening> opened;
  open([&](NoteTemplatesSection::EditorOpening o) { opened.push_back(std::move(o)); },
       preview_.get());
  using State = core::TemplatePreviewModel::State;
  std::vector<State> states;
  // Every state is recorded, because the "stopping" state can pass before the test gets to look at
  // it; the final state alone would not show that it had been there.
  QObject::connect(preview_.get(), &core::TemplatePreviewModel::stateChanged,
                   [&] { states.push_back(preview_->state()); });
  for (const char* control : {"New template", "Edit"}) {
    SCOPED_TRACE(control);
    states.clear();
    preview_->run(core::TemplateDraft::editing(*models_->templates.templateById("user-1")), {});
    ASSERT_TRUE(preview_->isRunning());
    if (std::string(control) == "Edit") {
      press(button("user-1", QStringLiteral("Edit")));
    } else {
      press(static_cast<QAbstractButton*>(
          findByAccessibleName(section_, QStringLiteral("New template"))));
    }
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().preview, preview_.get());
    // The stop may land while the press is still being handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview_->isRunning(); }));
    ASSERT_FALSE(states.empty());
    EXPECT_NE(std::find(states.begin(), states.end(),
                        State::running("Template changed. Stopping this preview\u2026")),
              states.end());
    // Idle, with neither a summary nor an error left over from the stopped draft for the new sheet
    // to show.
    EXPECT_EQ(preview_->state(), State::idle());
    opened.back().cancel();
  }
}

TEST_F(NoteTemplatesSectionTest, WithoutAnEditorNewAndEditDoNothing) {
  writeFile(templatesPath(), storeOf({"Alpha"}));
  open();
  press(static_cast<QAbstractButton*>(
      findByAccessibleName(section_, QStringLiteral("New template"))));
  press(button("user-1", QStringLiteral("Edit")));
  // With no callback to open an editor, no session may begin either: nobody would hold the save or
  // cancel that ends it.
  EXPECT_FALSE(section_->editing().has_value());
}

TEST_F(NoteTemplatesSectionTest, AtTheLimitNewIsOffAndARefusedDuplicateIsAWarningRow) {
  std::vector<std::string> names;
  for (int i = 1; i <= 24; ++i) names.push_back("T" + std::to_string(i));
  writeFile(templatesPath(), storeOf(names));
  std::deque<NoteTemplatesSection::EditorOpening> opened;
  open([&](NoteTemplatesSection::EditorOpening o) { opened.push_back(std::move(o)); });
  EXPECT_FALSE(findByAccessibleName(section_, QStringLiteral("New template"))->isEnabled());
  EXPECT_TRUE(shows(QStringLiteral("You've reached the 24-template limit.")));
  const std::string before = readFile(templatesPath());
  QAbstractButton* dup = button("builtin.meeting-minutes", QStringLiteral("Duplicate"));
  // Unlike "New template", Duplicate stays enabled at the limit, so the refusal has to be told
  // after the press, by a warning row.
  ASSERT_TRUE(dup->isEnabled());
  press(dup);
  const std::vector<std::string> full = {
      "You can keep up to 24 templates. Delete one to make room."};
  EXPECT_EQ(warnings(), full);
  EXPECT_EQ(readFile(templatesPath()), before);

  // Opening the editor clears it, a refusal sets it again, and a default
  // chosen clears it once more.
  press(button("user-1", QStringLiteral("Edit")));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(warnings().empty());
  opened[0].cancel();
  press(dup);
  EXPECT_EQ(warnings(), full);
  picker()->setFocus();
  // Home followed by Down ends on the item after the first, so at least one of the two presses
  // changes the choice, wherever it stood.
  QTest::keyClick(picker(), Qt::Key_Home);
  QTest::keyClick(picker(), Qt::Key_Down);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(NoteTemplatesSectionTest, ANewTemplatePastTheLimitIsOneGeneralProblem) {
  std::vector<std::string> names;
  // One below the limit of 24, so "New template" is still enabled and a session can begin before
  // the store fills up.
  for (int i = 1; i <= 23; ++i) names.push_back("T" + std::to_string(i));
  writeFile(templatesPath(), storeOf(names));
  std::deque<NoteTemplatesSection::EditorOpening> opened;
  open([&](NoteTemplatesSection::EditorOpening o) { opened.push_back(std::move(o)); });
  press(static_cast<QAbstractButton*>(
      findByAccessibleName(section_, QStringLiteral("New template"))));
  ASSERT_EQ(opened.size(), 1u);
  // Another process fills the store meanwhile.
  names.push_back("T24");
  writeFile(templatesPath(), storeOf(names));
  // The models now see 24 templates while the session is still open, so the limit can be met no
  // earlier than at the save.
  models_->templates.reload();
  core::TemplateDraft draft = opened[0].session.draft;
  draft.name = "One more";
  draft.sections[0].heading = "Notes";
  const core::TemplateFieldProblems problems = opened[0].save(draft);
  ASSERT_EQ(problems.size(), 1u);
  // The draft itself is in order, so the problem belongs to no single field and is reported as a
  // general one.
  EXPECT_EQ(problems[0].field, core::TemplateField::of(core::TemplateField::Kind::general));
  EXPECT_EQ(problems[0].message, "You can keep up to 24 templates. Delete one to make room.");
  // The session outlives the refusal, so what was typed is not lost and can be saved once there is
  // room.
  EXPECT_TRUE(section_->editing().has_value());
}

TEST_F(NoteTemplatesSectionTest, AnUnreadableStoreIsAWarningRowAndEveryWriteIsRefused) {
  writeFile(templatesPath(), "{not json");
  open();
  const std::vector<std::string> shown = warnings();
  ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
  // Just the start is compared; the reason given in the brackets is left open.
  EXPECT_TRUE(shown[0].starts_with("Your templates file can't be read (")) << shown[0];
  press(button("builtin.meeting-minutes", QStringLiteral("Duplicate")));
  // The same text twice: one row for the store's own problem and one for the refused action.
  EXPECT_EQ(warnings(), (std::vector<std::string>{shown[0], shown[0]}));
  // The broken file keeps its content, so a failed duplicate does not replace what the user might
  // still repair by hand.
  EXPECT_EQ(readFile(templatesPath()), "{not json");
}

}  // namespace
}  // namespace klovi::gui::ai
