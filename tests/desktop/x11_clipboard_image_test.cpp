/*
 * Exercises image transfer over the X11 clipboard, with xclip running as the other program. One
 * fixture calls the selection reader directly; the fixture derived from it watches a shared
 * snapshot that the clipboard service or the image reader publishes into. Payloads are mostly
 * seeded random bytes compared whole, so no picture is decoded. Publication is not immediate, so
 * the snapshot tests poll with wait_until before they assert. A selection has one owner at a time,
 * so every copy must be gone before the next begins.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include "desktop_support.h"
#include "images/pixels.h"
#include "tray/platform/linux/clipboard/x11_image_reader.h"
#include "tray/platform/linux/clipboard/x11_selection_reader.h"
#include "tray/qt_services.h"

namespace shiye::desktop {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

constexpr std::size_t kMiB = 1024 * 1024;

// The same size and seed give the same bytes, so a failing run can be repeated. Zero bytes occur
// too, which is why lengths travel with the data and nothing treats it as a C string.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random() & 0xff);
  }
  return bytes;
}

// Whether any client owns the CLIPBOARD selection now.
bool clipboard_owned() {
  // xcb_connect returns an object even when it fails, so the error check decides and the
  // disconnect is due on both paths. A failed connection is reported as "not owned".
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool owned = false;
  if (xcb_connection_has_error(connection) == 0) {
    // 9 is the length of "CLIPBOARD"; the 0 before it has the server create the atom if no client
    // has used it yet.
    auto* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 9, "CLIPBOARD"), nullptr);
    if (atom != nullptr) {
      auto* owner = xcb_get_selection_owner_reply(
          connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
      owned = owner != nullptr && owner->owner != XCB_NONE;
      // xcb replies are malloc'd and belong to the caller; free accepts the null of a failed
      // request.
      std::free(owner);
    }
    std::free(atom);
  }
  xcb_disconnect(connection);
  return owned;
}

// Another program's copy: xclip holding `bytes` on the clipboard as
// `target`, as a screenshot tool does, until the test ends.
class XclipCopy {
 public:
  // Returns once the clipboard has an owner. The wait accepts any owner, so the clipboard must be
  // free on entry or it could end before xclip has taken over. Checks are EXPECT because ASSERT's
  // return cannot be used in a constructor.
  XclipCopy(const QString& folder, const std::string& bytes, const QString& target) {
    const QString path = QDir(folder).filePath(QStringLiteral("copied"));
    // The name is the same for each copy; WriteOnly truncates, so a 4096-byte copy after a 33 MiB
    // one keeps no old tail.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Flushes the bytes to disk before xclip opens the file.
    file.close();
    // -quiet keeps it in the foreground (ours to end) and talkative.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("xclip"),
                   {"-quiet", "-selection", "clipboard", "-t", target, "-i", path});
    EXPECT_TRUE(process_.waitForStarted());
    EXPECT_TRUE(wait_until(clipboard_owned));
  }
  ~XclipCopy() {
    // The X server drops a client's selections when its connection closes, so killing xclip gives
    // up ownership. That happens apart from the process's exit, hence the second wait.
    process_.kill();
    process_.waitForFinished();
    // The next copy must not be mistaken for this one.
    wait_until([] { return !clipboard_owned(); });
  }
  XclipCopy(const XclipCopy&) = delete;
  XclipCopy& operator=(const XclipCopy&) = delete;

 private:
  QProcess process_;
};

class XvfbClipboardImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or failed ASSERT here keeps the test body from running, so no test sees a null
    // reader_. TearDown still runs.
    if (QGuiApplication::platformName() != "xcb") {
      GTEST_SKIP() << testing::x11_unavailable_reason();
    }
    if (QStandardPaths::findExecutable("xclip").isEmpty()) {
      GTEST_SKIP() << "没有找到 xclip";
    }
    ASSERT_TRUE(folder_.isValid());
    auto reader = X11SelectionReader::connect();
    ASSERT_TRUE(reader.ok()) << reader.error();
    reader_ = std::move(reader).value();
  }

  QTemporaryDir folder_;
  std::unique_ptr<X11SelectionReader> reader_;
};

TEST_F(XvfbClipboardImageTest, ReadsWhatTheOwnerOffersWhateverItsSize) {
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  // xclip sends anything over about 1 MiB in INCR pieces.
  const Case cases[] = {
      {"in one property", 200 * 1024},
      {"in INCR pieces", 3 * kMiB + 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size doubles as the seed, so the two cases hold different data and a leftover from the
    // first cannot pass for the second.
    const std::string bytes = random_bytes(c.bytes, static_cast<unsigned>(c.bytes));
    const XclipCopy copy(folder_.path(), bytes, QStringLiteral("image/png"));
    auto fetched = reader_->read("image/png", 32 * kMiB, 5s);
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    EXPECT_FALSE(fetched->over_cap);
    EXPECT_EQ(fetched->bytes, bytes.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary.
    EXPECT_TRUE(fetched->data == bytes);
  }
}

TEST_F(XvfbClipboardImageTest, OverTheCapOnlyTheAnnouncedSizeIsTaken) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t cap;
  };
  // 204,800 bytes against a cap of 1000, then 33 MiB against 32 MiB. Exceeding the cap is still a
  // successful read: over_cap is set and data stays empty.
  const Case cases[] = {
      {"one property over a small cap", 200 * 1024, 1000},
      // Announced by INCR: the 33 MiB are never transferred.
      {"an INCR transfer over the image cap", 33 * kMiB, 32 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XclipCopy copy(folder_.path(), random_bytes(c.bytes, 7), QStringLiteral("image/png"));
    auto fetched = reader_->read("image/png", c.cap, 5s);
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    EXPECT_TRUE(fetched->over_cap);
    // What INCR announces is a lower bound of the size (xclip's is a little
    // short of it), and over the cap here.
    EXPECT_GT(fetched->bytes, c.cap);
    EXPECT_LE(fetched->bytes, c.bytes);
    EXPECT_TRUE(fetched->data.empty());
  }
  // The abandoned transfer leaves the connection fit for the next one.
  const std::string small = random_bytes(4096, 3);
  const XclipCopy copy(folder_.path(), small, QStringLiteral("image/png"));
  auto fetched = reader_->read("image/png", 32 * kMiB, 5s);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_TRUE(fetched->data == small);
}

TEST_F(XvfbClipboardImageTest, AnEmptyClipboardGivesNothing) {
  // Needs the tests before it to have released the clipboard; a leftover owner would make the
  // failed read below mean something else.
  ASSERT_FALSE(clipboard_owned());
  EXPECT_FALSE(reader_->read("image/png", 32 * kMiB, 5s).ok());
  // Finding no owner fails the read but must not condemn the connection.
  EXPECT_FALSE(reader_->broken());
}

TEST_F(XvfbClipboardImageTest, AReadStopsWhenCancelled) {
  const XclipCopy copy(folder_.path(), random_bytes(3 * kMiB, 5), QStringLiteral("image/png"));
  int asked = 0;
  // Answers false when first asked (1 > 1) and true from the second time on (2 > 1), so the read
  // is stopped after it has begun. 3 MiB arrives in pieces, which gives it time to ask again.
  auto fetched = reader_->read("image/png", 32 * kMiB, 5s, [&asked] { return ++asked > 1; });
  EXPECT_FALSE(fetched.ok());
  EXPECT_FALSE(reader_->broken());
}

// What the capture loop would find in the snapshot.
struct Seen {
  std::string text;
  bool concealed = false;
  bool image = false;
  std::string image_mime;
  std::string image_bytes;
  // Separate from image_bytes because an image over the cap has a size but no bytes.
  std::size_t image_size = 0;
};

// Before anything is published, current() is empty and a default Seen comes back, so polling may
// start at once.
Seen seen(const ClipboardSnapshot& snapshot) {
  Seen out;
  if (const auto content = snapshot.current()) {
    out.text = content->text;
    out.concealed = content->concealed;
    if (content->image) {
      out.image = true;
      out.image_mime = content->image->mime;
      out.image_bytes = content->image->bytes;
      out.image_size = content->image->size;
    }
  }
  return out;
}

QMimeData* mime_data(std::initializer_list<std::pair<QString, QByteArray>> formats) {
  auto data = std::make_unique<QMimeData>();
  for (const auto& [format, bytes] : formats) {
    data->setData(format, bytes);
  }
  return data.release();  // the clipboard takes it
}

class XvfbClipboardServiceTest : public XvfbClipboardImageTest {
 protected:
  void TearDown() override {
    // Runs after a skipped SetUp as well, hence the platform check. Clearing keeps this process's
    // own copy from reaching the next test.
    if (QGuiApplication::platformName() == "xcb") {
      QGuiApplication::clipboard()->clear();
    }
  }
  std::shared_ptr<ClipboardSnapshot> snapshot_ = std::make_shared<ClipboardSnapshot>();
};

TEST_F(XvfbClipboardServiceTest, AnotherProgramsImageIsPublishedWhole) {
  ClipboardService service(snapshot_);
  const std::string png = random_bytes(3 * kMiB, 11);
  const XclipCopy copy(folder_.path(), png, QStringLiteral("image/png"));
  ASSERT_TRUE(wait_until([&] { return seen(*snapshot_).image; }));
  const Seen now = seen(*snapshot_);
  EXPECT_EQ(now.image_mime, "image/png");
  EXPECT_EQ(now.image_size, png.size());
  EXPECT_TRUE(now.image_bytes == png);
  EXPECT_TRUE(now.text.empty());
}

TEST_F(XvfbClipboardServiceTest, AnImageOverTheCapIsPublishedAsItsSizeOnly) {
  ClipboardService service(snapshot_);
  // INCR announces slightly less than the true size; the extra MiB keeps even that figure above
  // the cap.
  const XclipCopy copy(folder_.path(), random_bytes(kMaxImageEncodedBytes + kMiB, 13),
                       QStringLiteral("image/png"));
  ASSERT_TRUE(wait_until([&] { return seen(*snapshot_).image; }));
  const Seen now = seen(*snapshot_);
  EXPECT_GT(now.image_size, kMaxImageEncodedBytes);
  EXPECT_TRUE(now.image_bytes.empty());
}

TEST_F(XvfbClipboardServiceTest, WhatACopyOffersDecidesWhatIsPublished) {
  // Offered by this process itself: served to the reader thread's own X
  // connection by the GUI thread's event loop, as a copy made in the page is.
  struct Case {
    const char* name;
    std::initializer_list<std::pair<QString, QByteArray>> formats;
    std::string text;
    bool image;
    bool concealed;
  };
  const QByteArray png("\x89PNG not decoded here", 22);
  const Case cases[] = {
      {"text wins over an image",
       {{"text/plain", "caption"}, {"image/png", png}},
       "caption",
       false,
       false},
      {"an image alone", {{"image/png", png}}, "", true, false},
      {"PNG before JPEG", {{"image/jpeg", "jpeg"}, {"image/png", png}}, "", true, false},
      {"a marked image is not read",
       {{"image/png", png}, {"x-kde-passwordManagerHint", "secret"}},
       "",
       false,
       true},
      {"no text, no image", {{"application/x-other", "other"}}, "", false, false},
  };
  ClipboardService service(snapshot_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Something else first, so each case's publication is a change.
    QGuiApplication::clipboard()->setText(QStringLiteral("between"));
    ASSERT_TRUE(wait_until([&] { return seen(*snapshot_).text == "between"; }));
    QGuiApplication::clipboard()->setMimeData(mime_data(c.formats));
    // Leaving "between" is enough for cases without an image. Where one is expected the wait goes
    // on until it appears, so a publication still lacking it is not judged early.
    ASSERT_TRUE(wait_until([&] {
      const Seen now = seen(*snapshot_);
      return now.text != "between" && (now.image || !c.image);
    }));
    const Seen now = seen(*snapshot_);
    EXPECT_EQ(now.text, c.text);
    EXPECT_EQ(now.image, c.image);
    EXPECT_EQ(now.concealed, c.concealed);
    if (c.image) {
      EXPECT_EQ(now.image_mime, "image/png");
      // In the JPEG case this also proves the choice: "jpeg" was listed first, yet the PNG's bytes
      // must arrive.
      EXPECT_TRUE(now.image_bytes == png.toStdString());
    }
  }
}

TEST_F(XvfbClipboardServiceTest, WriteImageOffersThePngItself) {
  ClipboardService service(snapshot_);
  const std::string png = random_bytes(2 * kMiB, 17);
  ASSERT_TRUE(service.write_image(png).ok());
  // Another program pastes it: the same bytes as image/png.
  QProcess paste;
  paste.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "image/png"});
  // Polled instead of blocking in waitForFinished, because the image being pasted is offered by
  // this very process. start() leaves NotRunning at once, so the wait cannot end before xclip was
  // launched.
  ASSERT_TRUE(wait_until([&] { return paste.state() == QProcess::NotRunning; }));
  EXPECT_TRUE(paste.readAllStandardOutput().toStdString() == png);
  // And the capture loop sees the image (it knows the hash and keeps no
  // second entry).
  ASSERT_TRUE(wait_until([&] { return seen(*snapshot_).image; }));
  EXPECT_TRUE(seen(*snapshot_).image_bytes == png);
}

TEST_F(XvfbClipboardServiceTest, AnImageReadSupersededByANewerCopyIsNeverPublished) {
  const XclipCopy copy(folder_.path(), random_bytes(3 * kMiB, 19), QStringLiteral("image/png"));
  // Atomic so that the count holds whichever thread runs the callback. Declared outside the block
  // because the reader's callback refers to it and must be destroyed first.
  std::atomic<int> done{0};
  {
    X11ImageReader reader(snapshot_);
    // Set before the read is requested, so its completion cannot be missed.
    reader.set_on_done([&done] { ++done; });
    reader.read_image("image/png");
    // The newer copy, published while the image is (or is about to be) read.
    reader.publish_now([](ClipboardSnapshot& snapshot) { snapshot.publish_text("newer"); });
    // Without this wait a missing image could just mean that the read was still going. The reader
    // is then destroyed before the snapshot is judged.
    ASSERT_TRUE(wait_until([&] { return done.load() > 0; }));
  }
  const Seen now = seen(*snapshot_);
  EXPECT_EQ(now.text, "newer");
  EXPECT_FALSE(now.image);
}

}  // namespace
}  // namespace shiye::desktop
