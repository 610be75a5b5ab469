// Test support: finds a control the way assistive technologies see it, by
// its accessible name, anywhere under a widget.
#pragma once

#include <QString>
#include <QWidget>

namespace klovi::gui::testing {

// The first widget under `root` (or `root` itself) whose accessible name is
// `name`, or null.
QWidget* findByAccessibleName(QWidget* root, const QString& name);

// Whether any widget under `root` whose accessible name is `name` shows
// with it (two controls may share a name, as a screen shows both
// warnings' "Continue anyway").
bool visibleNamed(QWidget& root, const QString& name);

// Shows `w` and waits until it is exposed, so that real events reach it.
void showAndExpose(QWidget* w);

}  // namespace klovi::gui::testing
