#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/result.h"

namespace shiye {

// What the clipboard holds as plain text. `concealed` is set when a password
// manager marked the content as secret (x-kde-passwordManagerHint on Linux,
// org.nspasteboard.ConcealedType or TransientType on macOS): such content is
// never captured.
struct ClipboardText {
  // A text longer than an entry may be (kMaxEntryBytes), left out of the
  // snapshot: its trimmed size and the SHA-256 of the trimmed text, which is
  // all the capture loop needs to report it once and to know it again.
  struct Omitted {
    std::size_t bytes = 0;
    std::string hash;
  };

  // An image the clipboard offers, as encoded bytes in the offered format;
  // decoded by the capture loop on its own thread, never by the shell.
  struct Image {
    std::string mime;
    // Empty for an offer over kMaxImageEncodedBytes: only its size is kept,
    // so the loop can say once how large it was and skip it.
    std::string bytes;
    std::size_t size = 0;
    // Numbers the offers of one snapshot: the loop looks at each offer once,
    // however long it stays on the clipboard.
    std::uint64_t offer = 0;
  };

  std::string text;
  bool concealed = false;
  // Set instead of `text` by publish_text for a text over the cap.
  std::optional<Omitted> omitted = std::nullopt;
  // Beside the text fields, which publish_image leaves empty. The capture
  // loop takes the text when both are there.
  std::optional<Image> image = std::nullopt;
};

// Writing the system clipboard (`copy_text`, registered to run on the GUI
// thread, where the desktop shell's clipboard lives).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Status write_text(const std::string& text) = 0;
  // Puts a PNG image on the clipboard (`copy_image`, on the GUI thread too).
  virtual Status write_image(const std::string& png) = 0;
};

// The clipboard's current plain text (or image) as the shell last saw it. The shell
// publishes on every change from its GUI thread; the capture loop reads it
// from its own thread. Neither ever waits for the other beyond this lock, so
// no background thread makes a blocking call into the GUI thread.
class ClipboardSnapshot {
 public:
  using Content = std::shared_ptr<const ClipboardText>;

  // None: the clipboard holds no text (an image, files, nothing).
  void publish(Content content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
  }
  // A text over the entry cap is published as its size and hash only, so a
  // program that puts 50 MB on the clipboard costs one hash when it does,
  // not a copy held here and a hash on every pass of the capture loop.
  // Content marked secret is published without its text, which nothing
  // reads.
  void publish_text(std::string text, bool concealed = false);
  void publish_no_text() { publish(nullptr); }
  // An image offered in the encoded form `mime` names (image/png, ...). An
  // offer over kMaxImageEncodedBytes is published as its size only. Content
  // marked secret is published without the image. Cheap: no decoding, no
  // hashing, so the shell may call it on its GUI thread.
  void publish_image(std::string mime, std::string bytes, bool concealed = false);
  // An image over kMaxImageEncodedBytes whose size the clipboard told (or
  // that was counted, not kept) before its bytes were fetched.
  void publish_image_size(std::string mime, std::size_t size);
  // Lets go of the bytes of image offer `offer` once the capture loop is
  // done with them, keeping the offer itself (so it is not taken again) for
  // as long as it stays on the clipboard: a screenshot left there would
  // otherwise keep its megabytes in the resident process.
  void drop_image_bytes(std::uint64_t offer);

  virtual ~ClipboardSnapshot() = default;

  // Shared, not copied: a large text costs the reader nothing here. Virtual
  // so that tests can count the reads.
  virtual Content current() const {
    std::lock_guard lock(mutex_);
    return content_;
  }

 private:
  mutable std::mutex mutex_;
  Content content_;
  std::uint64_t offers_ = 0;
};

}  // namespace shiye
