#pragma once

#include <QString>

#include <optional>

namespace shiye::desktop {

// Where the page finds the journal's images: shiye://app/images/<name>.
inline constexpr char kImagesPath[] = "/images/";

// The file a request path names under `images_dir`, or nothing. Only the
// names the journal gives its images are served: 64 lower-case hex digits
// (the PNG's SHA-256), ".png" or ".thumb.png"; only a regular file, never a
// link, and only one inside the folder itself.
std::optional<QString> image_file_for(const QString& images_dir, const QString& request_path);

}  // namespace shiye::desktop
