#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace shiye {

// The streamed answers under way, by the id the page gave them, so that
// "停止" can end one. An id given twice names the later answer; the earlier
// one can then only be ended by quitting.
class AnswerStops {
 public:
  // Registers an answer and returns the token its request watches.
  std::stop_token begin(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto& source = sources_[id];
    source = std::stop_source();
    return source.get_token();
  }
  // Ends the answer's request; false when no answer has that id (already
  // done, or never begun).
  bool stop(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = sources_.find(id);
    if (it == sources_.end()) {
      return false;
    }
    it->second.request_stop();
    return true;
  }
  // Ends every answer under way (the page that asked for them is gone);
  // how many there were.
  std::size_t stop_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, source] : sources_) {
      source.request_stop();
    }
    return sources_.size();
  }
  // The answer has ended; its id is free again. Leaves a newer answer under
  // the same id alone.
  void end(const std::string& id, const std::stop_token& token) {
    std::lock_guard lock(mutex_);
    const auto it = sources_.find(id);
    if (it != sources_.end() && it->second.get_token() == token) {
      sources_.erase(it);
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::stop_source> sources_;
};

}  // namespace shiye
