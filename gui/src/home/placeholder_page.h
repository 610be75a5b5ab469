// home::internal::placeholderPage: the page of a tab whose screen has not
// landed (its name, where it will be), which the home window shows in its
// place.
//
// Threading: main thread.
#pragma once

#include <QWidget>

#include "klovi/gui/home/home_tab.h"

namespace klovi::gui::home::internal {

QWidget* placeholderPage(HomeTab tab, QWidget* parent);

}  // namespace klovi::gui::home::internal
