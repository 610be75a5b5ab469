// What the destination picker and its setup cards lay their screens out
// with: a column or a row without margins of its own, and a button that a
// screen reader names by its title and that is no wider than its words.
//
// Threading: main thread.
#pragma once

#include <QHBoxLayout>
#include <QSizePolicy>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace klovi::gui::destinations::internal {

inline QVBoxLayout* column(QWidget* owner, int spacing) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// Without an owner, a row that another layout takes in.
inline QHBoxLayout* row(QWidget* owner, int spacing) {
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

template <class Button>
Button* titled(const QString& title, QWidget* parent) {
  auto* b = new Button(title, parent);
  b->setAccessibleName(title);
  b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return b;
}

}  // namespace klovi::gui::destinations::internal
