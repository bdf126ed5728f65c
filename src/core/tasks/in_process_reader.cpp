#include "tasks/in_process_reader.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "images/text_recognizer.h"

namespace shiye {
namespace {

class InProcessReader final : public ImageTextReader {
 public:
  ~InProcessReader() override {
    if (recognizer_.loaded()) {
      recognizer_.release();
#ifdef __GLIBC__
      // glibc keeps freed heap pages for the process unless asked.
      ::malloc_trim(0);
#endif
    }
  }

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
