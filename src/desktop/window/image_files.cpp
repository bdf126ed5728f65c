#include "window/image_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace shiye::desktop {

std::optional<QString> image_file_for(const QString& images_dir, const QString& request_path) {
  static const QRegularExpression kName(QStringLiteral("^[0-9a-f]{64}(\\.thumb)?\\.png$"));
  const QString prefix = QString::fromLatin1(kImagesPath);
  if (images_dir.isEmpty() || !request_path.startsWith(prefix)) {
    return std::nullopt;
  }
  const QString name = request_path.mid(prefix.size());
  if (!kName.match(name).hasMatch()) {
    return std::nullopt;
  }
  const QFileInfo file(QDir(images_dir).filePath(name));
  if (file.isSymLink() || !file.isFile()) {
    return std::nullopt;
  }
  // The name cannot climb out, but the folder's own path may hold links:
  // compare where both really are.
  const QString folder = QFileInfo(images_dir).canonicalFilePath();
  if (folder.isEmpty() || QFileInfo(file.canonicalFilePath()).path() != folder) {
    return std::nullopt;
  }
  return file.canonicalFilePath();
}

}  // namespace shiye::desktop
