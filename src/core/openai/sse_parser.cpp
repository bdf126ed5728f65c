/*
 * Splits incoming bytes into lines and joins data lines into events for the callback. feed() keeps
 * an unfinished line in pending_ for the next call, line() collects the data, and dispatch() hands
 * it on. A false from the callback passes back up and sets stopped_, after which further input is
 * ignored. finish() belongs after the last feed(), since it delivers what is still held.
 */
#include "openai/sse_parser.h"

namespace shiye {

bool SseParser::feed(std::string_view bytes) {
  if (stopped_) {
    return false;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\n' && c != '\r') {
      continue;
    }
    // "\r\n" is one line end: the "\n" right after a "\r" ends nothing.
    if (c == '\n' && after_cr_ && i == start && pending_.empty()) {
      // after_cr_ outlives the call, so a "\r" ending one piece and a "\n" opening the next still
      // make one line end.
      after_cr_ = false;
      start = i + 1;
      continue;
    }
    after_cr_ = c == '\r';
    const std::string_view piece = bytes.substr(start, i - start);
    start = i + 1;
    bool go_on = true;
    if (pending_.empty()) {
      go_on = line(piece);
    } else {
      pending_.append(piece);
      const std::string whole = std::move(pending_);
      pending_.clear();
      go_on = line(whole);
    }
    if (!go_on) {
      stopped_ = true;
      return false;
    }
  }
  if (start < bytes.size()) {
    after_cr_ = false;
    pending_.append(bytes.substr(start));
    if (pending_.size() > max_line_) {
      overlong_ = true;
      stopped_ = true;
      return false;
    }
  }
  return true;
}

void SseParser::finish() {
  if (stopped_) {
    return;
  }
  if (!pending_.empty()) {
    const std::string whole = std::move(pending_);
    pending_.clear();
    if (!line(whole)) {
      stopped_ = true;
      return;
    }
  }
  if (has_data_) {
    stopped_ = !dispatch();
  }
}

bool SseParser::line(std::string_view text) {
  if (text.size() > max_line_) {
    overlong_ = true;
    return false;
  }
  if (text.empty()) {
    return has_data_ ? dispatch() : true;
  }
  if (text.front() == ':') {
    return true;
  }
  const auto colon = text.find(':');
  const std::string_view field = text.substr(0, colon);
  if (field != "data") {
    return true;
  }
  std::string_view value = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') {
    value.remove_prefix(1);
  }
  // Tests has_data_, not data_.empty(), so two empty data lines join to "\n".
  if (has_data_) {
    data_.push_back('\n');
  }
  data_.append(value);
  has_data_ = true;
  // Many short data lines can add up, so the cap bounds the joined event too.
  if (data_.size() > max_line_) {
    overlong_ = true;
    return false;
  }
  return true;
}

bool SseParser::dispatch() {
  const std::string data = std::move(data_);
  data_.clear();
  has_data_ = false;
  return on_data_(data);
}

}  // namespace shiye
