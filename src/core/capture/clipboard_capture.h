#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/app.h"
#include "privacy/secret_detectors.h"

namespace shiye {

// Polls the clipboard and stores every new piece of text as an entry with
// the source "clipboard".
class ClipboardCapture {
 public:
  explicit ClipboardCapture(App app) : app_(std::move(app)) {}

  // The wait before a pass: the poll interval, never below 200 ms.
  static std::chrono::milliseconds period(const Settings& settings);

  // One pass after its wait. While recording is paused a pass reads nothing
  // at all. A pass that finds the same text as last time
  // costs one read, one trim and one hash, and no database access. A text
  // over kMaxEntryBytes is not stored: one warning with its size, and its
  // hash becomes the last one, as a stored text's would. So does a text a
  // secret detector finds: one log line naming the detector, never the text,
  // and one count.
  void pass(const Settings& settings);

  void run(std::stop_token stop);

  const std::optional<std::string>& last_hash() const { return last_hash_; }

 private:
  // An image offered without text: looked at once per offer. Decoded and
  // encoded here, on the loop's thread; the PNG's hash is compared with the
  // last one as a text's is. An offer over the limits gives one log line
  // with its size.
  void take_image(const ClipboardText::Image& image);
  void file_image(const ClipboardText::Image& image);
  // Takes the offer a hash hand-off names (a pause's end, a resume) as seen.
  void take_as_seen(std::optional<std::string> hash);

  // Takes up a pause "until resumed" that shiye-cli set or ended in
  // settings.json while this process runs: one stat of the file a pass, a
  // read only when it was written since.
  void follow_settings_file();
  // The SHA-256 of `text`, the trimmed text of `content`; computed once per
  // published content, as a text left on the clipboard is seen every pass.
  const std::string& text_hash(const ClipboardSnapshot::Content& content, std::string_view text);

  App app_;
  // Hash of the last text offered to the journal successfully, or refused
  // for its size or as a likely secret.
  std::optional<std::string> last_hash_;
  // The image offer looked at last (ClipboardText::Image::offer).
  std::optional<std::uint64_t> seen_offer_;
  // The content whose text was hashed last, and that hash. A weak pointer
  // keeps its control block, so no later content can take its place by
  // address, without keeping the text.
  std::weak_ptr<const ClipboardText> hashed_content_;
  std::string hashed_text_hash_;
  // Keeps the user's patterns compiled from one pass to the next.
  SecretScanner secrets_;
  // When settings.json was last written, and its size: file times can be as
  // coarse as a clock tick, and the pause's true and false differ in length.
  std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> settings_written_;
};

}  // namespace shiye
