/*
 * Turns the bytes of a streamed reply into answer text. feed() pushes them through parser_, which
 * calls event() for each complete event; event() appends to text_, or records why reading must
 * stop and returns false. finish() comes last and turns that state into the answer or a failure,
 * even if pieces were already shown.
 */
#include "openai/stream_reader.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace shiye {
namespace {

std::optional<std::int64_t> load_duration_ms(const nlohmann::json& chunk) {
  for (const char* where : {"", "usage"}) {
    const nlohmann::json* object = &chunk;
    if (*where != '\0') {
      const auto it = chunk.find(where);
      if (it == chunk.end() || !it->is_object()) {
        continue;
      }
      object = &*it;
    }
    const auto it = object->find("load_duration");
    if (it != object->end() && it->is_number() && it->get<double>() >= 0) {
      // Nanoseconds to whole milliseconds, fraction dropped: 2500000 gives 2.
      return static_cast<std::int64_t>(it->get<double>() / 1e6);
    }
  }
  return std::nullopt;
}

}  // namespace

// The parser's callback holds `this`, so the reader must stay where it was built; `on_piece` may
// be null, otherwise it must outlive the reader.
StreamReader::StreamReader(const OnPiece* on_piece)
    : on_piece_(on_piece), parser_([this](std::string_view data) { return event(data); }) {}

bool StreamReader::feed(std::string_view bytes) {
  received_any_ = received_any_ || !bytes.empty();
  return parser_.feed(bytes);
}

bool StreamReader::event(std::string_view data) {
  if (data == "[DONE]") {
    done_ = true;
    return false;
  }
  const auto chunk = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (!chunk.is_object()) {
    return true;  // a keep-alive or a line of another dialect: nothing to show
  }
  if (const auto error = chunk.find("error"); error != chunk.end() && !error->is_null()) {
    const auto message = error->is_object() ? error->find("message") : error->end();
    // {"error":{"message":"busy"}} reports busy; an error without a string message is reported as
    // its raw JSON.
    error_ = "服务在回答中途报错：" + (message != error->end() && message->is_string()
                                           ? message->get<std::string>()
                                           : error->dump());
    return false;
  }
  // Read before the choices check, so a chunk with empty choices still gives its load time.
  if (const auto ms = load_duration_ms(chunk)) {
    load_ms_ = ms;
  }
  const auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty() ||
      !(*choices)[0].is_object()) {
    return true;
  }
  const auto& choice = (*choices)[0];
  // Streamed pieces come under "delta"; a service that sends whole messages
  // in its events puts them under "message".
  for (const char* member : {"delta", "message"}) {
    const auto part = choice.find(member);
    if (part == choice.end() || !part->is_object()) {
      continue;
    }
    const auto content = part->find("content");
    if (content != part->end() && content->is_string() &&
        !content->get_ref<const std::string&>().empty()) {
      const std::string& piece = content->get_ref<const std::string&>();
      // std::min keeps the unsigned subtraction from wrapping. With 10 bytes of room left, a
      // 10-byte piece is taken and an 11-byte one is neither kept nor shown.
      if (piece.size() > kMaxStreamedBytes - std::min(text_.size(), kMaxStreamedBytes)) {
        too_large_ = true;
        return false;
      }
      text_ += piece;
      if (on_piece_ != nullptr && *on_piece_) {
        (*on_piece_)(piece);
      }
    }
    break;
  }
  return true;
}

Result<std::string> StreamReader::finish() {
  // Must precede the checks: it can still run event() on a last unclosed event, changing text_,
  // error_ or too_large_.
  parser_.finish();
  if (parser_.overlong()) {
    return fail("响应解析失败: 流式响应中有一行超过 1 MiB");
  }
  if (!error_.empty()) {
    return fail(error_);
  }
  if (too_large_) {
    return fail("响应过大（超过 8 MiB）");
  }
  (void)done_;  // a stream that ends without "[DONE]" still holds its pieces
  return text_;
}

}  // namespace shiye
