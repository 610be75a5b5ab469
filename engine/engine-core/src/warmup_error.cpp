/*
 * Sorts a failure description into a short class by searching it for known words, then maps the
 * class to a message for the user and to whether a retry is offered. A class it does not know gets
 * the general message and counts as retryable.
 */
#include "klovi/engine/warmup_error.h"

#include <initializer_list>

namespace klovi::engine {
namespace {

// ASCII lower-casing is enough: every word looked for is ASCII, and other
// bytes of a UTF-8 description stay as they are.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// The order decides when several words occur: "Network error 404" is "connection", because that
// list is tried first. The text is lower-cased before the search, so words added here must be
// lower case.
std::string_view warmupErrorClass(std::string_view description) {
  const std::string text = lowered(description);
  if (containsAny(text, {"offline", "connection", "network"})) return "connection";
  if (containsAny(text, {"no space", "disk"})) return "disk_full";
  if (containsAny(text, {"not found", "404"})) return "not_found";
  return "unknown";
}

std::string_view warmupDisplayMessage(std::string_view errorClass) {
  if (errorClass == "connection") {
    return "Couldn't reach the model host — check your connection and resume from the home "
           "window.";
  }
  if (errorClass == "disk_full") {
    return "Not enough disk space for the models — free some space and resume.";
  }
  if (errorClass == "not_found") return "The model wasn't found — this build may need an update.";
  return "Model preparation failed. You can retry from the home window.";
}

bool warmupRetryable(std::string_view errorClass) { return errorClass != "not_found"; }

}  // namespace klovi::engine
