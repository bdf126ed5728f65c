#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "openai/sse_parser.h"
#include "util/result.h"

namespace shiye {

// Called with each piece of a streamed answer, in order.
using OnPiece = std::function<void(std::string_view piece)>;

// Reads a streamed chat completion: each event's JSON carries a piece of
// the answer at choices[0].delta.content, "[DONE]" ends it, an "error"
// member fails it. The pieces go to the handler as they come and are kept
// together for the whole answer.
class StreamReader {
 public:
  // A streamed answer is held whole as well; past this it is refused, as a
  // reply body is.
  inline static constexpr std::size_t kMaxStreamedBytes = 8 * 1024 * 1024;

  explicit StreamReader(const OnPiece* on_piece);

  // The transfer's bytes; false ends the transfer.
  bool feed(std::string_view bytes);
  // The whole answer, or why the stream could not be used.
  Result<std::string> finish();

  bool received_any() const { return received_any_; }
  std::optional<std::int64_t> load_ms() const { return load_ms_; }

 private:
  bool event(std::string_view data);

  const OnPiece* on_piece_;
  SseParser parser_;
  std::string text_;
  std::string error_;
  bool done_ = false;
  bool received_any_ = false;
  bool too_large_ = false;
  std::optional<std::int64_t> load_ms_;
};

}  // namespace shiye
