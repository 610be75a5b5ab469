#include "klovi/gui/app/start_request.h"

#include <string_view>

namespace klovi::gui::app {

StartRequest StartRequest::parse(const std::vector<std::string>& arguments) {
  StartRequest request;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view word = arguments[i];
    if (word == "--quit") {
      request.quit = true;
    } else if (word == "--tab" || word == "--sheet" || word == "--setting") {
      // The launch options' rule: the next argument is the value unless it
      // is itself an option.
      if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) ++i;
    } else if (!word.starts_with("--")) {
      request.urls.emplace_back(word);
    }
  }
  return request;
}

}  // namespace klovi::gui::app
