/*
 * Builds a sheet's string id from its kind alone, except for a log, whose id also carries its
 * subject's id or "tail".
 */
#include "klovi/gui/general/active_sheet.h"

namespace klovi::gui::general {

std::string ActiveSheet::id() const {
  switch (kind_) {
    case Kind::log:
      return "log:" + (subject_ ? subject_->id() : std::string("tail"));
    case Kind::tour:
      return "tour";
    case Kind::feedback:
      return "feedback";
    case Kind::history:
      return "history";
    case Kind::destinationSwitch:
      return "destinationSwitch";
  }
  return {};
}

}  // namespace klovi::gui::general
