/*
 * Tests how image_file_for turns a request path into a file inside the images folder, or into
 * nothing. The fixture builds a real folder on disk holding good files and lookalikes; the tests
 * then ask for paths and compare the answers with the canonical location.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "window/image_files.h"

namespace shiye::desktop {
namespace {

// Still 64 characters: "0123ab" and 58 times "a". The letters make the upper-case form a different
// name.
const QString kHash = QString(64, QLatin1Char('a')).replace(0, 6, QStringLiteral("0123ab"));
const QString kOtherHash = QString(64, QLatin1Char('b'));

// A short write counts as a failure too; the file is closed when `file` goes out of scope.
bool write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A data folder with its images/ folder: an image and its thumbnail, files
// that look like images beside them, a link that leads out of the folder and
// a secret outside it.
class ImageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.isValid());
    images_ = QDir(data_.path()).filePath(QStringLiteral("images"));
    ASSERT_TRUE(QDir().mkpath(images_));
    const QDir images(images_);
    ASSERT_TRUE(write_file(images.filePath(kHash + ".png"), "png"));
    ASSERT_TRUE(write_file(images.filePath(kHash + ".thumb.png"), "thumb"));
    // The lookalikes exist on disk, so a refusal in the table cannot be put down to a missing
    // file.
    ASSERT_TRUE(write_file(images.filePath(kHash + ".jpg"), "jpeg"));
    ASSERT_TRUE(write_file(images.filePath(kHash.toUpper() + ".png"), "upper"));
    ASSERT_TRUE(write_file(images.filePath(kHash.left(63) + ".png"), "short"));
    // The name is well formed but belongs to a folder, so checking the name alone would let it
    // through.
    ASSERT_TRUE(QDir().mkpath(images.filePath(kOtherHash + ".thumb.png")));
    ASSERT_TRUE(write_file(QDir(data_.path()).filePath(QStringLiteral("settings.json")), "{}"));
    // Again a well-formed name, whose target lies one level above images/.
    ASSERT_TRUE(QFile::link(QDir(data_.path()).filePath(QStringLiteral("settings.json")),
                            images.filePath(kOtherHash + ".png")));
  }

  QTemporaryDir data_;
  QString images_;
};

TEST_F(ImageFilesTest, ServesOnlyTheJournalsOwnImageNames) {
  struct Case {
    const char* name;
    QString path;
    bool served;
  };
  const Case cases[] = {
      {"an image", "/images/" + kHash + ".png", true},
      {"its thumbnail", "/images/" + kHash + ".thumb.png", true},
      {"a climb out of the folder", "/images/../settings.json", false},
      {"a climb dressed as a name", "/images/../images/" + kHash + ".png", false},
      {"another extension", "/images/" + kHash + ".jpg", false},
      {"upper-case hex", "/images/" + kHash.toUpper() + ".png", false},
      {"a name too short", "/images/" + kHash.left(63) + ".png", false},
      {"a link out of the folder", "/images/" + kOtherHash + ".png", false},
      {"a folder with an image's name", "/images/" + kOtherHash + ".thumb.png", false},
      {"an image that is not there", "/images/" + QString(64, QLatin1Char('c')) + ".png", false},
      {"a sub-folder", "/images/x/" + kHash + ".png", false},
      {"outside /images/", "/" + kHash + ".png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QString> file = image_file_for(images_, c.path);
    EXPECT_EQ(file.has_value(), c.served);
    if (file) {
      // The answer is expected in canonical form, because the temporary folder may itself lie
      // behind a link. Dropping the 7 characters of "/images" leaves "/<hash>.png" to append.
      EXPECT_EQ(*file,
                QDir(images_).canonicalPath() + c.path.mid(QStringLiteral("/images").size()));
    }
  }
}

TEST_F(ImageFilesTest, NothingIsServedWithoutAFolder) {
  // QDir takes an empty path as the working directory, so having no folder is a case of its own.
  EXPECT_FALSE(image_file_for(QString(), "/images/" + kHash + ".png"));
}

TEST_F(ImageFilesTest, AFolderReachedThroughALinkStillServesItsOwnFiles) {
  // A home folder on another disk is often a link; the images inside it are
  // still the journal's.
  const QString linked = QDir(data_.path()).filePath(QStringLiteral("linked-images"));
  // Folder and file both resolve through this link, so comparing their canonical paths still puts
  // the image inside. The second check shows that a link within the folder that leads out is
  // refused all the same.
  ASSERT_TRUE(QFile::link(images_, linked));
  EXPECT_TRUE(image_file_for(linked, "/images/" + kHash + ".png"));
  EXPECT_FALSE(image_file_for(linked, "/images/" + kOtherHash + ".png"));
}

}  // namespace
}  // namespace shiye::desktop
