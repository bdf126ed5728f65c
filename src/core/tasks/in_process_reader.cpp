/*
 * Recognises text inside the calling process, with one recognizer kept for the life of the reader.
 */
#include "tasks/in_process_reader.h"

#include "images/text_recognizer.h"
#include "util/heap.h"

namespace shiye {
namespace {

class InProcessReader final : public ImageTextReader {
 public:
  ~InProcessReader() override {
    if (recognizer_.loaded()) {
      recognizer_.release();
      give_back_free_heap();
    }
  }

  // The stop token is ignored here, so a reading under way runs to its end.
  Result<std::string> read(const std::filesystem::path& image_file, std::stop_token) override {
    return recognizer_.recognize(image_file);
  }

 private:
  TextRecognizer recognizer_;
};

}  // namespace

std::unique_ptr<ImageTextReader> make_in_process_reader() {
  return std::make_unique<InProcessReader>();
}

}  // namespace shiye
