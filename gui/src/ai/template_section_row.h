// TemplateSectionRow: one section of the template editor, on a light
// rounded background: the heading field with "Required", "Move section
// up", "Move section down" and "Remove section"; the hint field; "Content"
// with its info hint and picker ("Written by the model", "Decisions",
// "Action items"); then the heading's and the hint's problems. The row
// shows a section's values and reports each edit; it keeps its identity
// while the section moves, so its widgets move with it.
//
// Threading: main thread.
#pragma once

#include <QFrame>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "klovi/templates/template_fill.h"
#include "klovi/templates/template_section.h"

class QComboBox;
class QLineEdit;

namespace klovi::gui::kit {
class InfoHintPresenter;
class SwitchButton;
}  // namespace klovi::gui::kit

namespace klovi::gui::ai {

class GlyphButton;
class ProblemLines;

class TemplateSectionRow : public QFrame {
 public:
  struct Actions {
    std::function<void(const QString&)> heading;
    std::function<void(const QString&)> hint;
    std::function<void(bool)> required;
    std::function<void(std::optional<templates::TemplateFill>)> fill;
    std::function<void(int)> move;  // -1 up, +1 down
    std::function<void()> remove;
  };

  // `hints` must outlive the row.
  TemplateSectionRow(const templates::TemplateSection& section, Actions actions,
                     kit::InfoHintPresenter& hints, QWidget* parent = nullptr);

  // Its place among `count` sections: the group's name ("Section 1") and
  // which moves it offers.
  void place(int position, int count);
  void setProblems(const std::vector<std::string>& heading, const std::vector<std::string>& hint);

  QLineEdit* headingField() const { return heading_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Actions actions_;
  QLineEdit* heading_ = nullptr;
  QLineEdit* hint_ = nullptr;
  kit::SwitchButton* required_ = nullptr;
  GlyphButton* up_ = nullptr;
  GlyphButton* down_ = nullptr;
  QComboBox* content_ = nullptr;
  ProblemLines* headingProblems_ = nullptr;
  ProblemLines* hintProblems_ = nullptr;
};

}  // namespace klovi::gui::ai
