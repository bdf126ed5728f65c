/*
 * Trims the message of a JSON exception with three independent text searches; a marker that is not
 * found leaves the text as it was.
 */
#include "util/json_error.h"

namespace shiye {

std::string describe_json_error(const nlohmann::json::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string::npos) {
      // The 2 takes the bracket and space as well.
      text.erase(0, end + 2);
    }
  }
  if (const auto quoted = text.find("; last read:"); quoted != std::string::npos) {
    text.erase(quoted);
  }
  if (const auto quoted = text.find(" parsing '"); quoted != std::string::npos) {
    text.erase(quoted);
  }
  return text;
}

}  // namespace shiye
