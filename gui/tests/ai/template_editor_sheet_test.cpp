// The template editor sheet as a person meets it, over the real
// templates.json and template-shortcuts.json in a temporary home: a
// template edited and saved through the templates model, each problem the
// model finds shown under its own field (and the files untouched until a
// save succeeds); the sections added, moved and removed with their rows;
// the keys of the fields and of the sheet.
#include "klovi/gui/ai/template_editor_sheet.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "keyboard.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/templates/template_store_codec.h"
#include "template_editor_fixture.h"

namespace klovi::gui::ai {
namespace {

using klovi::testing::readFile;
using templates::TemplateSection;

class TemplateEditorSheetTest : public testing::TemplateEditorFixture {
 protected:
  // A user template with these section headings, stored through the model.
  std::string stored(const std::string& name, const std::vector<std::string>& headings) {
    app::TemplateDraft draft;
    draft.name = name;
    for (const auto& heading : headings) draft.sections.emplace_back(heading);
    auto id = model().create(draft);
    EXPECT_TRUE(id) << id.error().userText();
    return id.value_or("");
  }
  TemplateEditorSheet* edit(const std::string& id) {
    const auto* source = model().templateById(id);
    EXPECT_NE(source, nullptr) << id;
    return open(TemplateEditorSheet::Session::editing(*source));
  }
  // The store as templates.json holds it now: it must be one JSON object
  // whose "v" is 1, readable by the store's own reader.
  templates::TemplateStore storeOnDisk() {
    const std::string bytes = readFile(templatesFile());
    auto parsed = json::parseValue(bytes);
    EXPECT_TRUE(parsed && parsed->objectValue()) << bytes;
    if (parsed && parsed->objectValue()) {
      const auto& top = *parsed->objectValue();
      EXPECT_TRUE(top.contains("v") && top.at("v").intValue() == 1) << bytes;
    }
    auto store = templates::TemplateStoreCodec::decode(bytes);
    EXPECT_TRUE(store) << bytes;
    return store.value_or(templates::TemplateStore{});
  }
  QString heading(int number) {
    auto* field = control<QLineEdit>(QStringLiteral("Heading"), section(number));
    return field ? field->text() : QString();
  }
};

TEST_F(TemplateEditorSheetTest, AnEditIsSavedOnlyOnceEveryProblemUnderItsFieldIsFixed) {
  const std::string id = stored("Weekly sync", {"Summary", "Decisions", "Next steps"});
  const std::string templatesBefore = readFile(templatesFile());
  const std::string rosterBefore = readFile(rosterFile());
  edit(id);
  EXPECT_EQ(sheet_->windowTitle(), "Edit template");
  EXPECT_TRUE(sheet_->isModal());

  retype(control(QStringLiteral("Name")), QString());
  retype(control(QStringLiteral("Heading"), section(2)), QStringLiteral("summary"));
  retype(control(QStringLiteral("Hint"), section(3)), QString(241, QChar('h')));
  retype(control(QStringLiteral("Tone")), QString(301, QChar('t')));
  click(QStringLiteral("Save"));

  // Nothing stored; each message stands under its own field.
  EXPECT_FALSE(closed());
  EXPECT_EQ(readFile(templatesFile()), templatesBefore);
  EXPECT_EQ(readFile(rosterFile()), rosterBefore);
  const QString nameProblem = QStringLiteral("Give the template a name.");
  const QString headingProblem = QStringLiteral("Another section already uses this heading.");
  const QString hintProblem = QStringLiteral("Hints are limited to 240 characters.");
  const QString toneProblem = QStringLiteral("Tone is limited to 300 characters.");
  EXPECT_GT(top(nameProblem), top(QStringLiteral("Name")));
  EXPECT_LT(top(nameProblem), top(QStringLiteral("Section 1")));
  EXPECT_TRUE(shows(headingProblem, section(2)));
  EXPECT_FALSE(shows(headingProblem, section(1)));
  EXPECT_TRUE(shows(hintProblem, section(3)));
  EXPECT_GT(top(hintProblem), top(QStringLiteral("Content"), section(3)));
  EXPECT_GT(top(toneProblem), top(QStringLiteral("Tone")));
  EXPECT_LT(top(toneProblem), top(QStringLiteral("Detail")));

  // Typing leaves a problem on show; moving a section drops every problem
  // that names a section by its place, and only those.
  retype(control(QStringLiteral("Name")), QStringLiteral("Weekly sync v2"));
  EXPECT_TRUE(shows(nameProblem));
  click(QStringLiteral("Move section up"), section(3));
  EXPECT_EQ(heading(2), "Next steps");
  EXPECT_EQ(heading(3), "summary");
  EXPECT_FALSE(shows(headingProblem));
  EXPECT_FALSE(shows(hintProblem));
  EXPECT_TRUE(shows(nameProblem));
  EXPECT_TRUE(shows(toneProblem));

  retype(control(QStringLiteral("Heading"), section(3)), QStringLiteral("Risks"));
  retype(control(QStringLiteral("Hint"), section(2)), QStringLiteral("Who does what"));
  retype(control(QStringLiteral("Tone")), QStringLiteral("direct"));
  click(QStringLiteral("Detailed"));
  auto* terms = control<QPlainTextEdit>(QStringLiteral("Preferred terms"));
  terms->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(terms, QStringLiteral("Klovi"));
  QTest::keyClick(terms, Qt::Key_Return);
  QTest::keyClick(terms, Qt::Key_Return);
  QTest::keyClicks(terms, QStringLiteral("OKR"));
  QTest::keyClick(terms, Qt::Key_Return);
  // A blank line and the last line feed stay as typed until the save.
  EXPECT_EQ(sheet_->draft().terminologyText(), "Klovi\n\nOKR\n");
  control<kit::SwitchButton>(QStringLiteral("Required"), section(2))->click();
  click(QStringLiteral("Save"));

  ASSERT_TRUE(waitFor([&] { return closed(); }));
  EXPECT_EQ(cancels_, 0);
  const auto store = storeOnDisk();
  ASSERT_EQ(store.templates.size(), 1u);
  const auto& saved = store.templates[0];
  EXPECT_EQ(saved.id, id);
  EXPECT_EQ(saved.name, "Weekly sync v2");
  ASSERT_EQ(saved.sections.size(), 3u);
  EXPECT_EQ(saved.sections[0].heading, "Summary");
  EXPECT_EQ(saved.sections[1].heading, "Next steps");
  EXPECT_EQ(saved.sections[1].hint, "Who does what");
  EXPECT_TRUE(saved.sections[1].required);
  EXPECT_EQ(saved.sections[2].heading, "Risks");
  EXPECT_EQ(saved.style.tone, "direct");
  EXPECT_EQ(saved.style.verbosity, templates::TemplateVerbosity::detailed);
  EXPECT_EQ(saved.style.terminology, (std::vector<std::string>{"Klovi", "OKR"}));
  // The roster names the template by its new name.
  EXPECT_NE(readFile(rosterFile()).find("\"Weekly sync v2\""), std::string::npos);
}

TEST_F(TemplateEditorSheetTest, ANewTemplateMeetsTheStoresRefusalsAsProblems) {
  // The one blank section removed: the list's own problem, under its header.
  open(TemplateEditorSheet::Session::newTemplate());
  EXPECT_EQ(sheet_->windowTitle(), "New template");
  retype(control(QStringLiteral("Name")), QStringLiteral("Standup"));
  click(QStringLiteral("Remove section"), section(1));
  EXPECT_FALSE(shows(QStringLiteral("Section 1")));
  click(QStringLiteral("Save"));
  const QString noSections = QStringLiteral("Add at least one section.");
  EXPECT_GT(top(noSections), top(QStringLiteral("Add section")));
  EXPECT_LT(top(noSections), top(QStringLiteral("Tone")));
  EXPECT_FALSE(std::filesystem::exists(templatesFile()));

  // A full store: the refusal is a problem of no field, at the top.
  for (int i = 0; i < 24; ++i) stored("T" + std::to_string(i), {"Summary"});
  const std::string full = readFile(templatesFile());
  click(QStringLiteral("Add section"));
  EXPECT_FALSE(shows(noSections));
  retype(control(QStringLiteral("Heading"), section(1)), QStringLiteral("Yesterday"));
  click(QStringLiteral("Save"));
  const QString storeFull =
      QStringLiteral("You can keep up to 24 templates. Delete one to make room.");
  EXPECT_TRUE(shows(storeFull));
  EXPECT_LT(top(storeFull), top(QStringLiteral("Name")));
  EXPECT_EQ(readFile(templatesFile()), full);

  // An unreadable store: its sentence, and the file left as it was.
  klovi::testing::writeFile(templatesFile(), "{\"v\":1,");
  model().reload();
  click(QStringLiteral("Save"));
  EXPECT_FALSE(shows(storeFull));
  ASSERT_TRUE(model().loadProblem());
  EXPECT_TRUE(shows(QString::fromStdString(*model().loadProblem())));
  EXPECT_EQ(readFile(templatesFile()), "{\"v\":1,");
  EXPECT_FALSE(closed());
}

TEST_F(TemplateEditorSheetTest, SectionsMoveWithTheirRowsUpToTheLimit) {
  std::vector<std::string> headings;
  for (int i = 1; i <= 11; ++i) headings.push_back("S" + std::to_string(i));
  const std::string id = stored("Long", headings);
  // A fill value this version does not know, from the file.
  {
    std::string bytes = readFile(templatesFile());
    const std::string from = "\"heading\":\"S2\"";
    bytes.replace(bytes.find(from), from.size(), from + ",\"fills\":\"risks\"");
    klovi::testing::writeFile(templatesFile(), bytes);
    model().reload();
  }
  edit(id);
  auto* add = control<QAbstractButton>(QStringLiteral("Add section"));
  EXPECT_FALSE(
      control<QAbstractButton>(QStringLiteral("Move section up"), section(1))->isEnabled());
  EXPECT_TRUE(
      control<QAbstractButton>(QStringLiteral("Move section down"), section(1))->isEnabled());
  EXPECT_FALSE(
      control<QAbstractButton>(QStringLiteral("Move section down"), section(11))->isEnabled());
  click(QStringLiteral("Add section"));
  EXPECT_FALSE(add->isEnabled());
  EXPECT_EQ(sheet_->draft().sections.size(), 12u);
  click(QStringLiteral("Remove section"), section(12));
  EXPECT_TRUE(add->isEnabled());

  // Section 1's row, with its hint, switch and fill, goes down by one.
  QWidget* row = section(1);
  retype(control(QStringLiteral("Hint"), row), QStringLiteral("  "));
  control<kit::SwitchButton>(QStringLiteral("Required"), row)->click();
  auto* content = control<QComboBox>(QStringLiteral("Content"), row);
  content->setCurrentIndex(2);
  emit content->activated(2);
  click(QStringLiteral("Move section down"), row);
  EXPECT_EQ(section(2), row);
  EXPECT_EQ(heading(1), "S2");
  const auto& moved = sheet_->draft().sections[1];
  EXPECT_EQ(moved.heading, "S1");
  EXPECT_EQ(moved.hint, "  ");
  EXPECT_TRUE(moved.required);
  EXPECT_EQ(moved.fills(), templates::TemplateFill::actionItems);

  // Choosing the option already shown drops the unknown fill.
  ASSERT_EQ(sheet_->draft().sections[0].unknownFill(), "risks");
  auto* unknown = control<QComboBox>(QStringLiteral("Content"), section(1));
  EXPECT_EQ(unknown->currentText(), "Written by the model");
  emit unknown->activated(0);
  EXPECT_EQ(sheet_->draft().sections[0].unknownFill(), std::nullopt);

  // A cleared hint is no hint; a blank tone is no tone and reads empty.
  retype(control(QStringLiteral("Hint"), section(2)), QString());
  EXPECT_EQ(sheet_->draft().sections[1].hint, std::nullopt);
  retype(control(QStringLiteral("Tone")), QStringLiteral("   "));
  EXPECT_EQ(sheet_->draft().style.tone, std::nullopt);
  EXPECT_EQ(control<QLineEdit>(QStringLiteral("Tone"))->text(), "");
}

TEST_F(TemplateEditorSheetTest, EscapeRestoresAChangedFieldAndOtherwiseCancels) {
  const std::string id = stored("Weekly sync", {"Summary"});
  const std::string before = readFile(templatesFile());
  edit(id);
  auto* name = control<QLineEdit>(QStringLiteral("Name"));
  name->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(name, QStringLiteral(" draft"));
  QTest::keyClick(name, Qt::Key_Escape);
  EXPECT_EQ(name->text(), "Weekly sync");
  EXPECT_EQ(sheet_->draft().name, "Weekly sync");
  EXPECT_FALSE(closed());
  EXPECT_EQ(cancels_, 0);

  // Every control is reached by Tab, in reading order.
  const auto walk = klovi::gui::testing::tabWalk(name);
  for (const char* stop : {"Name", "Add section", "Heading", "Required", "Remove section", "Hint",
                           "Content", "Tone", "Brief", "Standard", "Detailed", "Preferred terms",
                           "Banned phrases", "Preview", "Cancel", "Save"}) {
    EXPECT_NE(std::find(walk.begin(), walk.end(), stop), walk.end()) << stop;
  }

  name->setFocus(Qt::TabFocusReason);
  QTest::keyClick(name, Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return closed(); }));
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(readFile(templatesFile()), before);
}

// Return on a focused button presses that button, never "Save": the
// section buttons, a detail segment and Cancel each do their own work.
TEST_F(TemplateEditorSheetTest, ReturnOnAFocusedButtonPressesThatButtonNotSave) {
  const std::string id = stored("Weekly sync", {"Summary", "Risks"});
  const std::string before = readFile(templatesFile());
  edit(id);
  const auto returnOn = [this](QWidget* button) {
    ASSERT_NE(button, nullptr);
    reveal(button);
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus()) << button->accessibleName().toStdString();
    QTest::keyClick(button, Qt::Key_Return);
  };
  returnOn(find(QStringLiteral("Add section")));
  EXPECT_EQ(sheet_->draft().sections.size(), 3u);
  returnOn(find(QStringLiteral("Remove section"), section(3)));
  EXPECT_EQ(sheet_->draft().sections.size(), 2u);
  returnOn(find(QStringLiteral("Move section down"), section(1)));
  EXPECT_EQ(heading(1), "Risks");
  returnOn(find(QStringLiteral("Detailed")));
  EXPECT_EQ(sheet_->draft().style.verbosity, templates::TemplateVerbosity::detailed);
  EXPECT_FALSE(closed());
  EXPECT_EQ(readFile(templatesFile()), before);

  returnOn(find(QStringLiteral("Cancel")));
  ASSERT_TRUE(waitFor([&] { return closed(); }));
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(readFile(templatesFile()), before);
}

}  // namespace
}  // namespace klovi::gui::ai
