#pragma once

#include <string_view>

namespace shiye {

// The events of a streamed answer (`ai_answer` with a `requestId`). They are
// for the page that asked, and mean nothing to a page loaded after it.
inline constexpr std::string_view kAnswerContextEvent = "ai-answer-context";
inline constexpr std::string_view kAnswerDeltaEvent = "ai-answer-delta";

inline bool is_answer_stream_event(std::string_view name) {
  return name == kAnswerContextEvent || name == kAnswerDeltaEvent;
}

}  // namespace shiye
