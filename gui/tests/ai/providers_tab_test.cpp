// The Providers tab's list on the offscreen platform, driven by accessible
// name (the drag handles, hidden from assistive technologies, by their
// object names) over a real settings file: the Provider choice, the
// switches and the drags rewrite LLM_PROVIDER and LLM_AUTO_ORDER at once
// through the auto-save, typed keys after its debounce; rows open and
// close as the user, a drag and a settings-search request ask; chips say
// "configured" or "not configured". Each state is grabbed to
// screenshots/ai/.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <algorithm>

#include "providers_fixture.h"

namespace klovi::gui::ai {
namespace {

using Order = std::vector<std::string>;

const std::string kNoLocalServer = "OLLAMA_ENDPOINT=http://127.0.0.1:9\n";

class ProvidersTabTest : public testing::ProvidersFixture {
 protected:
  kit::SwitchButton* toggle(const std::string& provider) {
    return inRow<kit::SwitchButton>(
        provider, QString::fromStdString(ProvidersTabModel::displayName(provider)));
  }
  // Picks `text` in a menu's popup with the pointer.
  void choose(QComboBox* menu, const QString& text) {
    menu->showPopup();
    QAbstractItemView* view = menu->view();
    const int row = menu->findText(text);
    ASSERT_GE(row, 0) << text.toStdString();
    const QRect at = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at.center());
    ASSERT_TRUE(waitFor([&] { return !view->isVisible(); }));
  }
  QWidget* handle(const std::string& provider) {
    return window_->findChild<QWidget*>(QStringLiteral("dragHandle.") +
                                        QString::fromStdString(provider));
  }
  std::string orderLine() {
    const std::string text = file();
    const auto at = text.find("LLM_AUTO_ORDER=");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
  }
};

TEST_F(ProvidersTabTest, EverySwitchButOnThisComputerTurnsOffAndEachIsWrittenAtOnce) {
  open(kNoLocalServer);
  EXPECT_EQ(shownRows(), (Order{"openai", "anthropic", "azure", "ollama", "local-mlx"}));
  EXPECT_EQ(chipOf("openai"), "not configured");
  EXPECT_EQ(chipOf("ollama"), "not configured");
  EXPECT_EQ(chipOf("local-mlx"), "configured");
  EXPECT_EQ(toggle("openai")->toolTip(), QStringLiteral("Use OpenAI when Auto picks a provider."));
  grab("providers_auto");

  const struct {
    const char* provider;
    Order rows;
    const char* written;
  } steps[] = {
      {"anthropic",
       {"openai", "azure", "ollama", "local-mlx", "anthropic"},
       R"(LLM_AUTO_ORDER="openai,azure,ollama,local-mlx")"},
      {"openai",
       {"azure", "ollama", "local-mlx", "openai", "anthropic"},
       R"(LLM_AUTO_ORDER="azure,ollama,local-mlx")"},
      {"ollama",
       {"azure", "local-mlx", "openai", "anthropic", "ollama"},
       R"(LLM_AUTO_ORDER="azure,local-mlx")"},
      {"azure",
       {"local-mlx", "openai", "anthropic", "azure", "ollama"},
       R"(LLM_AUTO_ORDER="local-mlx")"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.provider);
    QTest::mouseClick(toggle(step.provider), Qt::LeftButton);
    EXPECT_EQ(orderLine(), step.written);  // no debounce: written by the click
    EXPECT_EQ(shownRows(), step.rows);
    EXPECT_FALSE(toggle(step.provider)->isChecked());
  }
  // The last one stays on, and says why.
  kit::SwitchButton* onDevice = toggle("local-mlx");
  EXPECT_TRUE(onDevice->isChecked());
  EXPECT_FALSE(onDevice->isEnabled());
  EXPECT_TRUE(onDevice->isLocked()) << "its title reads as the other rows' do";
  EXPECT_EQ(onDevice->toolTip(), QStringLiteral("Auto needs at least one provider."));
  QTest::mouseClick(onDevice, Qt::LeftButton);
  EXPECT_EQ(orderLine(), R"(LLM_AUTO_ORDER="local-mlx")");
}

TEST_F(ProvidersTabTest, AStoredOrderOfOneProviderLocksItsSwitch) {
  open(kNoLocalServer + "LLM_AUTO_ORDER=Anthropic\n");
  // The on-device provider is shown on even where the file leaves it out.
  EXPECT_EQ(shownRows(), (Order{"anthropic", "local-mlx", "openai", "azure", "ollama"}));
  EXPECT_FALSE(toggle("anthropic")->isEnabled());
  EXPECT_EQ(toggle("anthropic")->toolTip(), QStringLiteral("Auto needs at least one provider."));
  EXPECT_TRUE(toggle("local-mlx")->isChecked());
  EXPECT_TRUE(toggle("openai")->isEnabled());
}

TEST_F(ProvidersTabTest, SwitchingOnAppendsAndOpensTheRowAndOffMovesItDownClosed) {
  open(kNoLocalServer + "LLM_AUTO_ORDER=anthropic,local-mlx\n");
  EXPECT_EQ(shownRows(), (Order{"anthropic", "local-mlx", "openai", "azure", "ollama"}));
  EXPECT_FALSE(rowOpen("azure"));
  // Rows that are off have no disclosure and no handle.
  EXPECT_EQ(inRow("azure", QStringLiteral("Show Azure OpenAI settings")), nullptr);
  EXPECT_FALSE(handle("azure")->isVisible());

  QTest::mouseClick(toggle("azure"), Qt::LeftButton);
  EXPECT_EQ(orderLine(), R"(LLM_AUTO_ORDER="anthropic,local-mlx,azure")");
  EXPECT_EQ(shownRows(), (Order{"anthropic", "local-mlx", "azure", "openai", "ollama"}));
  EXPECT_TRUE(rowOpen("azure"));
  EXPECT_TRUE(shows(QStringLiteral("Azure OpenAI Endpoint")));
  EXPECT_TRUE(handle("azure")->isVisible());
  grab("providers_switched_on");

  QTest::mouseClick(toggle("azure"), Qt::LeftButton);
  EXPECT_EQ(orderLine(), R"(LLM_AUTO_ORDER="anthropic,local-mlx")");
  EXPECT_EQ(shownRows(), (Order{"anthropic", "local-mlx", "openai", "azure", "ollama"}));
  EXPECT_FALSE(rowOpen("azure"));
  EXPECT_FALSE(shows(QStringLiteral("Azure OpenAI Endpoint")));
}

TEST_F(ProvidersTabTest, ADragMovesTheRowOnePlaceEachPitchAndSavesEachStep) {
  open(kNoLocalServer);
  QTest::mouseClick(inRow("openai", QStringLiteral("Show OpenAI settings")), Qt::LeftButton);
  QTest::mouseClick(inRow("ollama", QStringLiteral("Show Ollama settings")), Qt::LeftButton);
  ASSERT_TRUE(rowOpen("openai"));
  ASSERT_TRUE(rowOpen("ollama"));

  QWidget* grip = handle("openai");
  ASSERT_NE(grip, nullptr);
  const QPoint start = grip->mapTo(window_.get(), grip->rect().center());
  QTest::mousePress(window_.get(), Qt::LeftButton, {}, start);
  // Every row is closed while a drag runs; the copy floats over the list.
  EXPECT_FALSE(rowOpen("openai"));
  EXPECT_FALSE(rowOpen("ollama"));
  ASSERT_NE(tab_->liftedRow(), nullptr);
  QAccessibleInterface* lifted = QAccessible::queryAccessibleInterface(tab_->liftedRow());
  ASSERT_NE(lifted, nullptr);
  EXPECT_TRUE(lifted->state().invisible);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(grip)->state().invisible);

  const struct {
    int dy;
    const char* written;
  } moves[] = {
      {22, ""},  // under half a pitch: nothing moves, nothing is written
      {67, R"(LLM_AUTO_ORDER="anthropic,openai,azure,ollama,local-mlx")"},
      {68, R"(LLM_AUTO_ORDER="anthropic,azure,openai,ollama,local-mlx")"},
      {400, R"(LLM_AUTO_ORDER="anthropic,azure,ollama,local-mlx,openai")"},
      {-300, R"(LLM_AUTO_ORDER="openai,anthropic,azure,ollama,local-mlx")"},
      {50, R"(LLM_AUTO_ORDER="anthropic,openai,azure,ollama,local-mlx")"},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.dy);
    QTest::mouseMove(window_.get(), start + QPoint(0, move.dy));
    // Each step is in the file before the release.
    EXPECT_EQ(orderLine(), move.written);
  }
  // The copy follows the pointer from where the row was taken.
  EXPECT_EQ(model_->liftedTop(), 50);
  grab("providers_dragging");
  QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, start + QPoint(0, 50));
  EXPECT_EQ(orderLine(), R"(LLM_AUTO_ORDER="anthropic,openai,azure,ollama,local-mlx")");
  EXPECT_EQ(tab_->liftedRow(), nullptr);
  EXPECT_TRUE(rowOpen("openai"));
  EXPECT_TRUE(rowOpen("ollama"));
  EXPECT_EQ(shownRows(), (Order{"anthropic", "openai", "azure", "ollama", "local-mlx"}));
}

// Alt+Up and Alt+Down on a row's switch (or disclosure) move it as a drag
// does: each step written at once, the focus kept, and the switch's
// description says where it now stands (what a screen reader hears change:
// the Providers smoke test listens on the accessibility bus).
TEST_F(ProvidersTabTest, AltUpAndDownMoveTheFocusedRowAndItsDescriptionSaysItsPlace) {
  open(kNoLocalServer);
  kit::SwitchButton* ollama = toggle("ollama");
  EXPECT_EQ(ollama->accessibleDescription(), QStringLiteral("not configured, 4 of 5"));
  EXPECT_EQ(toggle("local-mlx")->accessibleDescription(), QStringLiteral("configured, 5 of 5"));
  const struct {
    QWidget* from;
    Qt::Key key;
    const char* written;
    const char* described;
  } steps[] = {
      {ollama, Qt::Key_Up, R"(LLM_AUTO_ORDER="openai,anthropic,ollama,azure,local-mlx")",
       "not configured, 3 of 5"},
      {ollama, Qt::Key_Up, R"(LLM_AUTO_ORDER="openai,ollama,anthropic,azure,local-mlx")",
       "not configured, 2 of 5"},
      {inRow("ollama", QStringLiteral("Show Ollama settings")), Qt::Key_Up,
       R"(LLM_AUTO_ORDER="ollama,openai,anthropic,azure,local-mlx")", "not configured, 1 of 5"},
      // The first place is the last one up.
      {ollama, Qt::Key_Up, R"(LLM_AUTO_ORDER="ollama,openai,anthropic,azure,local-mlx")",
       "not configured, 1 of 5"},
      {ollama, Qt::Key_Down, R"(LLM_AUTO_ORDER="openai,ollama,anthropic,azure,local-mlx")",
       "not configured, 2 of 5"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.described);
    ASSERT_NE(step.from, nullptr);
    step.from->setFocus(Qt::TabFocusReason);
    QTest::keyClick(step.from, step.key, Qt::AltModifier);
    EXPECT_EQ(orderLine(), step.written);  // no debounce: written by the key
    EXPECT_EQ(QApplication::focusWidget(), step.from);
    EXPECT_EQ(ollama->accessibleDescription(), QString::fromLatin1(step.described));
  }
  QApplication::processEvents();  // the list laid out again
  EXPECT_EQ(shownRows(), (Order{"openai", "ollama", "anthropic", "azure", "local-mlx"}));
  EXPECT_EQ(toggle("openai")->accessibleDescription(), QStringLiteral("not configured, 1 of 5"));

  // A row that is off is in no order: its keys move nothing.
  QTest::mouseClick(toggle("azure"), Qt::LeftButton);
  const std::string off = orderLine();
  EXPECT_EQ(toggle("azure")->accessibleDescription(), QStringLiteral("not configured"));
  toggle("azure")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(toggle("azure"), Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(orderLine(), off);
}

TEST_F(ProvidersTabTest, APickedProviderShowsItsOneRowOpenWithoutSwitchOrHandle) {
  open(kNoLocalServer);
  auto* picker = control<QComboBox>(QStringLiteral("Provider"));
  EXPECT_EQ(picker->currentText(), QStringLiteral("Auto"));
  std::vector<QString> items;
  for (int i = 0; i < picker->count(); ++i) items.push_back(picker->itemText(i));
  EXPECT_EQ(items, (std::vector<QString>{"Auto", "On this computer", "Ollama", "OpenAI",
                                         "Anthropic", "Azure OpenAI"}));

  choose(picker, QStringLiteral("Anthropic"));
  EXPECT_NE(file().find("LLM_PROVIDER=\"anthropic\""), std::string::npos) << file();
  EXPECT_EQ(shownRows(), (Order{"anthropic"}));
  EXPECT_EQ(toggle("anthropic"), nullptr);
  EXPECT_FALSE(handle("anthropic")->isVisible());
  EXPECT_TRUE(shows(QStringLiteral("Anthropic API key")));
  EXPECT_NE(inRow("anthropic", QStringLiteral("Test")), nullptr);
  const auto info = tab_->findChildren<kit::InfoHint*>();
  const bool pinnedInfo = std::any_of(info.begin(), info.end(), [](kit::InfoHint* hint) {
    return hint->hintText() == QStringLiteral("Only the provider you picked above is used.");
  });
  EXPECT_TRUE(pinnedInfo);
  grab("providers_pinned");

  choose(picker, QStringLiteral("On this computer"));
  EXPECT_NE(file().find("LLM_PROVIDER=\"local-mlx\""), std::string::npos) << file();
  EXPECT_EQ(shownRows(), (Order{"local-mlx"}));
  EXPECT_TRUE(shows(QStringLiteral("On this computer Model")));
  EXPECT_EQ(inRow("local-mlx", QStringLiteral("Test")), nullptr);
  EXPECT_EQ(model_->anchoredTestProviderId(), std::nullopt);
  // The disclosure still toggles what Auto shows later.
  QTest::mouseClick(inRow("local-mlx", QStringLiteral("Hide On this computer settings")),
                    Qt::LeftButton);
  EXPECT_TRUE(shows(QStringLiteral("On this computer Model")));
  choose(picker, QStringLiteral("Auto"));
  EXPECT_TRUE(rowOpen("local-mlx"));
}

TEST_F(ProvidersTabTest, ASettingsRequestOpensTheRowThatOwnsTheSetting) {
  open(kNoLocalServer + "LLM_AUTO_ORDER=openai,anthropic,azure,local-mlx\n");
  const struct {
    const char* id;
    const char* opens;  // null: nothing opens
  } requests[] = {
      {"providers.provider", nullptr},     {"providers.auto-order", nullptr},
      {"providers.ollama-model", nullptr},  // Ollama is off: its row never opens
      {"providers.azure-key", "azure"},    {"providers.test", "openai"},
  };
  for (const auto& entry : requests) {
    SCOPED_TRACE(entry.id);
    request(QString::fromLatin1(entry.id));
    std::vector<std::string> open;
    for (const auto& id : shownRows()) {
      if (rowOpen(id)) open.push_back(id);
    }
    if (entry.opens == nullptr) {
      EXPECT_TRUE(open.empty());
    } else {
      EXPECT_TRUE(rowOpen(entry.opens));
    }
  }
  // Closed by the user, opened again by a request.
  QTest::mouseClick(inRow("azure", QStringLiteral("Hide Azure OpenAI settings")), Qt::LeftButton);
  EXPECT_FALSE(rowOpen("azure"));
  request(QStringLiteral("providers.azure-key"));
  EXPECT_TRUE(rowOpen("azure"));
  EXPECT_TRUE(shows(QStringLiteral("Azure OpenAI API key")));
}

TEST_F(ProvidersTabTest, TheTestRequestOpensNothingWhenTheFirstTestableRowIsOff) {
  open(kNoLocalServer + "LLM_AUTO_ORDER=anthropic,local-mlx\n");
  // The first row that can be tested is Anthropic: on, so it opens.
  request(QStringLiteral("providers.test"));
  EXPECT_TRUE(rowOpen("anthropic"));
  model_->forget();
  // With the on-device provider first and every other provider off, the
  // first testable row is OpenAI, which is off.
  autoSave_.setSettings([&] {
    auto s = autoSave_.settings();
    s.llmAutoOrder = {"local-mlx"};
    return s;
  }());
  request(QStringLiteral("providers.test"));
  for (const auto& id : shownRows()) EXPECT_FALSE(rowOpen(id)) << id;
}

TEST_F(ProvidersTabTest, ATypedKeyMarksTheRowConfiguredAndReachesTheFileOnceAfterTheDebounce) {
  open(kNoLocalServer);
  int writes = 0;
  QObject::connect(&autoSave_, &klovi::app::SettingsAutoSaveController::baselineChanged,
                   [&writes] { ++writes; });
  const std::string before = file();
  QTest::mouseClick(inRow("anthropic", QStringLiteral("Show Anthropic settings")), Qt::LeftButton);
  auto* key = control<QLineEdit>(QStringLiteral("Anthropic API key"));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  type(key, QStringLiteral("sk-ant-typed"));
  EXPECT_EQ(chipOf("anthropic"), "configured");
  EXPECT_EQ(file(), before);  // still within the debounce
  scheduler_.advance(0.4);
  EXPECT_EQ(file(), before);
  scheduler_.advance(0.2);
  EXPECT_NE(file().find("ANTHROPIC_API_KEY=\"sk-ant-typed\""), std::string::npos) << file();
  EXPECT_EQ(writes, 1);
  // The on-device row is always configured; Azure needs all three fields.
  QTest::mouseClick(inRow("azure", QStringLiteral("Show Azure OpenAI settings")), Qt::LeftButton);
  type(control(QStringLiteral("Azure OpenAI Endpoint")), QStringLiteral("https://x.example/"));
  type(control(QStringLiteral("Azure OpenAI API key")), QStringLiteral("k"));
  EXPECT_EQ(chipOf("azure"), "not configured");
  type(control(QStringLiteral("Azure OpenAI Deployment")), QStringLiteral("notes"));
  EXPECT_EQ(chipOf("azure"), "configured");
}

TEST_F(ProvidersTabTest, LeavingTheTabForgetsWhatWasOpen) {
  open(kNoLocalServer);
  QTest::mouseClick(inRow("openai", QStringLiteral("Show OpenAI settings")), Qt::LeftButton);
  ASSERT_TRUE(rowOpen("openai"));
  tab_->hide();
  tab_->show();
  EXPECT_FALSE(rowOpen("openai"));
  EXPECT_TRUE(model_->expanded().empty());
}

TEST_F(ProvidersTabTest, TabWalksTheTabInReadingOrder) {
  open(kNoLocalServer + "LLM_AUTO_ORDER=anthropic,local-mlx\n");
  QTest::mouseClick(inRow("anthropic", QStringLiteral("Show Anthropic settings")), Qt::LeftButton);
  const auto walk = klovi::gui::testing::tabWalk(control(QStringLiteral("Provider")));
  const std::vector<std::string> expected = {
      "Provider",
      "About Providers",  // the Providers section's hint
      "Anthropic",
      "Hide Anthropic settings",
      "Anthropic API key",
      "Anthropic Model",
      "Test",
      "Show On this computer settings",  // its switch, locked on, is no stop
      "OpenAI",
      "Azure OpenAI",
      "Ollama",
      "About Provider",  // the Provider section's hint, after wrapping round
  };
  EXPECT_EQ(walk, expected);
}

}  // namespace
}  // namespace klovi::gui::ai
