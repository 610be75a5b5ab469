// Test support of the Notion screens (the setup card and the place rows):
// a destinations world with the sign-in relay and a Notion on loopback
// that shares two pages, "Team space" and "Projects", the walkthrough's
// destination step over it with Notion on, and the window a screen is
// shown in. Each test makes its screen over the setup it takes from the
// world; the verbs wait on that setup.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <QWidget>
#include <memory>

#include "destinations_world.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/testing/temp_dir.h"
#include "screen_driving.h"

namespace klovi::gui::destinations::testing {

class NotionScreenTest : public ::testing::Test {
 protected:
  using StageKind = klovi::app::NotionDestinationSetup::Stage::Kind;
  using World = klovi::gui::testing::DestinationsWorld;
  // A guard against a hang, never a timing assumption.
  static constexpr int kGuardMs = 30000;

  NotionScreenTest() : world_(dir_.path(), KLOVI_NOTES_HELPER_BINARY) {
    world_.startNotion({{World::kTeamPage, "Team space"}, {World::kOtherPage, "Projects"}});
    step_ = world_.step(true);
  }

  bool reaches(StageKind kind) {
    return QTest::qWaitFor([&] { return setup_->stage().kind == kind; }, kGuardMs);
  }
  // Connects through the browser and chooses `page` among the shared ones.
  void connectTo(const QString& page) {
    click(shown(&window_, "Connect Notion"));
    ASSERT_TRUE(world_.signInThroughBrowser(*setup_, kGuardMs));
    ASSERT_TRUE(reaches(StageKind::choosingPage));
    choose(shown<QComboBox>(&window_, "Page"), page);
    ASSERT_TRUE(reaches(StageKind::connected));
  }

  klovi::testing::TempDir dir_;
  World world_;
  std::unique_ptr<klovi::app::DestinationStep> step_;
  std::unique_ptr<klovi::app::NotionDestinationSetup> setup_;
  kit::ManualUiClock clock_;
  kit::InfoHintPresenter hints_{clock_};
  QWidget window_;
};

}  // namespace klovi::gui::destinations::testing
