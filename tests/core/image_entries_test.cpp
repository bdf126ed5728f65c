#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "capture/capture_control.h"
#include "capture/clipboard_capture.h"
#include "db/entries.h"
#include "db/images.h"
#include "db/removal.h"
#include "db/retention.h"
#include "db/sync_items.h"
#include "image_support.h"
#include "images/decoded_image.h"
#include "images/image_files.h"
#include "images/pixels.h"
#include "loop_support.h"
#include "privacy/secret_detectors.h"
#include "tasks/image_reading.h"
#include "tasks/in_process_reader.h"
#include "tasks/process_text_reader.h"
#include "tasks/retention.h"
#include "util/atomic_file.h"
#include "util/logging.h"
#include "util/sha256.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;
using shiye::testing::at;
using shiye::testing::LogCapture;

fs::path fixture(const char* name) {
  return fs::path(SHIYE_IMAGE_FIXTURES) / name;
}

std::string fixture_bytes(const char* name) {
  return *read_file(fixture(name));
}

// A small image without text, different for each `width`.
std::string blocks_png(int width) {
  const auto pix = testing_images::colour_blocks(width, 40);
  return testing_images::encoded(pix.get(), IFF_PNG);
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class ImageEntriesTest : public shiye::testing::AppFixture {
 protected:
  fs::path images() { return app_.state->images_dir(); }

  // Writes `bytes` to a file of the test's own and files it with add_image.
  std::string add_image_bytes(const std::string& bytes, const std::string& name = "in.png") {
    const fs::path file = dir_.path() / name;
    EXPECT_TRUE(
        write_file_atomically(file, bytes, fs::perms::owner_read | fs::perms::owner_write).ok());
    return call("add_image", nlohmann::json{{"path", file.string()}}.dump());
  }

  std::vector<std::string> files_in_images() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(images(), error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> statuses_of(std::int64_t id) {
    std::vector<std::string> seen;
    std::lock_guard lock(events_->mutex);
    for (const auto& [name, payload] : events_->events) {
      if (name == "image-status" && payload["id"] == id) {
        seen.push_back(payload["ocrStatus"].get<std::string>());
      }
    }
    return seen;
  }

  std::int64_t entry_count() { return *db::query_integer(conn(), "SELECT COUNT(*) FROM entries"); }
};

// The command-line path: no reader runs in the process, so add_image reads
// the text before it returns, and the words find the entry at once.
TEST_F(ImageEntriesTest, AddImageReadsTheTextWithinTheCallAndSearchFindsIt) {
  ASSERT_FALSE(app_.state->image_reader_running);
  const struct {
    const char* file;
    const char* query;  // found by search once added
    const char* status;
  } cases[] = {
      {"latin_16.png", "Friday", "read"},   {"chinese_18.png", "季度报告", "read"},
      {"dark_16.png", "readable", "read"},  {"latin_16.jpg", "Invoice 4821", "read"},
      {"blank_panel.png", nullptr, "none"},
  };
  for (const auto& c : cases) {
    const auto entry = nlohmann::json::parse(add_image_bytes(fixture_bytes(c.file), c.file));
    ASSERT_TRUE(entry.is_object()) << c.file;
    const std::int64_t id = entry["id"];
    EXPECT_EQ(entry["source"], "image") << c.file;
    EXPECT_EQ(entry["pinned"], false) << c.file;
    EXPECT_EQ(entry["image"]["ocrStatus"], c.status) << c.file;
    EXPECT_EQ(statuses_of(id), (std::vector<std::string>{"reading", c.status})) << c.file;
    if (c.query == nullptr) {
      EXPECT_EQ(entry["rawContent"], "") << c.file;
      continue;
    }
    const auto hits = call_json("search", nlohmann::json{{"query", c.query}}.dump());
    ASSERT_EQ(hits.size(), 1u) << c.file << ": " << hits.dump();
    EXPECT_EQ(hits[0]["docId"], std::to_string(id)) << c.file;
    EXPECT_EQ(hits[0]["image"]["ocrStatus"], "read") << c.file;
    // The pattern fallback (and the browse list) read the same text.
    const auto page = call_json("list_entries_filtered", nlohmann::json{{"query", c.query}}.dump());
    EXPECT_EQ(page["total"], 1) << c.file;
  }
}

TEST_F(ImageEntriesTest, FilesAreNamedByThePngsHashOwnerOnlyAndGetImageDescribesThem) {
  const std::string png = fixture_bytes("latin_16.png");
  const auto entry =
      call_json("add_image", nlohmann::json{{"path", fixture("latin_16.png").string()}}.dump());
  const PngImage canonical = *to_png(png);
  const std::string hash = sha256(canonical.png);
  const auto image = call_json("get_image", nlohmann::json{{"id", entry["id"]}}.dump());
  EXPECT_EQ(image["path"], image_file(images(), hash).string());
  EXPECT_EQ(image["thumbnailPath"], thumbnail_file(images(), hash).string());
  EXPECT_EQ(image["width"], canonical.width);
  EXPECT_EQ(image["height"], canonical.height);
  EXPECT_EQ(image["bytes"], canonical.png.size());
  EXPECT_EQ(image["ocrStatus"], "read");
  EXPECT_EQ(image["removed"], false);
  EXPECT_EQ(*read_file(image_file(images(), hash)), canonical.png);
  EXPECT_EQ(mode_of(images()), 0700u);
  EXPECT_EQ(mode_of(image_file(images(), hash)), 0600u);
  EXPECT_EQ(mode_of(thumbnail_file(images(), hash)), 0600u);
  EXPECT_EQ(entry["image"], image);

  // Same pixels again: one entry, one pair of files.
  EXPECT_EQ(call("add_image", nlohmann::json{{"path", fixture("latin_16.png").string()}}.dump()),
            "ERR:重复内容，今天已记录过");
  EXPECT_EQ(files_in_images().size(), 2u);
  EXPECT_EQ(call("get_image", R"({"id":999})"), "ERR:条目不存在");
  const auto text = call_json("add_entry", R"({"content":"plain words"})");
  EXPECT_EQ(call("get_image", nlohmann::json{{"id", text["id"]}}.dump()), "ERR:该条目不是图片");
  EXPECT_FALSE(text.contains("image"));
}

TEST_F(ImageEntriesTest, WhatIsNoImageFailsClearlyAndLeavesNothing) {
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"text file", "just some words, not an image at all", "ERR:不是图片：无法读取图片格式"},
      {"truncated PNG", fixture_bytes("latin_16.png").substr(0, 200), "ERR:图片已损坏：无法解码"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add_image_bytes(c.bytes), c.error) << c.name;
  }
  // Refused by its size before it is read (a sparse file: nothing to read).
  const fs::path huge = dir_.path() / "huge.png";
  std::ofstream(huge).put('\x89');
  fs::resize_file(huge, kMaxImageEncodedBytes + 1);
  EXPECT_EQ(call("add_image", nlohmann::json{{"path", huge.string()}}.dump()),
            "ERR:" + check_encoded_size(kMaxImageEncodedBytes + 1).error());
  EXPECT_EQ(call("add_image", nlohmann::json{{"path", dir_.path().string()}}.dump()),
            "ERR:不是文件: " + dir_.path().string());
  EXPECT_TRUE(call("add_image", R"({"path":"/no/such/file.png"})")
                  .starts_with("ERR:无法读取文件 /no/such/file.png"));
  EXPECT_EQ(entry_count(), 0);
  EXPECT_TRUE(files_in_images().empty());
}

// A screenshot of a token is treated as the copied token would be: nothing
// of it is kept, the files included, and it is logged and counted.
TEST_F(ImageEntriesTest, ScreenshotOfASecretGoesWithItsFiles) {
  LogCapture log(log_tasks());
  EXPECT_EQ(add_image_bytes(fixture_bytes("token_16.png")), "ERR:图片中的文字疑似密钥，未记录");
  EXPECT_EQ(entry_count(), 0);
  EXPECT_TRUE(files_in_images().empty());
  EXPECT_EQ(app_.state->skipped_secrets.of(SecretDetector::kToken), 1u);
  EXPECT_NE(log.text().find("图片中的文字疑似密钥（token），未记录"), std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("ghp_"), std::string::npos);
  EXPECT_EQ(*db::query_integer(
                conn(), "SELECT COUNT(*) FROM entries_fts WHERE entries_fts MATCH 'ghp_R8mK'"),
            0);
}

TEST_F(ImageEntriesTest, ReaderTakesUpWaitingAndHalfReadImagesInOrder) {
  app_.state->image_reader_running = true;  // filed for the background
  const auto first =
      call_json("add_image", nlohmann::json{{"path", fixture("latin_16.png").string()}}.dump());
  const auto second =
      call_json("add_image", nlohmann::json{{"path", fixture("tiny_12.png").string()}}.dump());
  EXPECT_EQ(first["image"]["ocrStatus"], "waiting");
  EXPECT_EQ(first["rawContent"], "");
  // As a run that ended while reading leaves it.
  ASSERT_TRUE(db::set_ocr_status(conn(), second["id"], db::kOcrReading).ok());
  // Not organised before it is read.
  EXPECT_TRUE(db::unprocessed_batch(conn(), 20)->empty());

  // Sync sends an entry's text once: an image entry waits for its own.
  const auto pending = [&] {
    std::vector<std::int64_t> ids;
    // Held by name: a range over the temporary's value would outlive it.
    const auto items = db::pending_sync_items(conn(), 100);
    for (const auto& item : *items) {
      ids.push_back(item.local_id.value_or(0));
    }
    return ids;
  };
  EXPECT_TRUE(pending().empty());

  const auto reader = make_in_process_reader();
  EXPECT_EQ(read_waiting_images(app_, *reader), 2);
  EXPECT_EQ(pending(), (std::vector<std::int64_t>{first["id"], second["id"]}));
  EXPECT_EQ(statuses_of(first["id"]), (std::vector<std::string>{"reading", "read"}));
  const auto row = **db::get_entry(conn(), second["id"]);
  EXPECT_NE(row.raw_content.find("Small print"), std::string::npos) << row.raw_content;
  EXPECT_EQ(row.image->ocr_status, "read");
  EXPECT_EQ(db::unprocessed_batch(conn(), 20)->size(), 2u);
  EXPECT_EQ(read_waiting_images(app_, *reader), 0);

  // A file gone before it is read: the entry says so and stays.
  const auto third =
      call_json("add_image", nlohmann::json{{"path", fixture("dark_16.png").string()}}.dump());
  fs::remove(fs::path(third["image"]["path"].get<std::string>()));
  EXPECT_EQ(read_waiting_images(app_, *reader), 1);
  EXPECT_EQ((*db::get_entry_image(conn(), third["id"]))->ocr_status, "failed");
}

// The product's reader: on its own thread, woken by each filed image, and
// taking up at start what an earlier run left.
TEST_F(ImageEntriesTest, BackgroundReaderReadsWhatIsFiledAndWhatWasLeft) {
  app_.state->image_reader_running = true;
  // As the tray reads: through shiye-cli beside the program, in a child.
  services_->text_reader = nullptr;
  const auto left =
      call_json("add_image", nlohmann::json{{"path", fixture("latin_16.png").string()}}.dump());
  ASSERT_TRUE(db::set_ocr_status(conn(), left["id"], db::kOcrReading).ok());
  const auto status_of = [&](std::int64_t id) {
    return app_.state->with_db(
        [&](db::Connection& c) { return (*db::get_entry_image(c, id))->ocr_status; });
  };
  const auto wait_read = [&](std::int64_t id) {
    // Waits for the other thread, not a measure of its speed.
    for (int i = 0; i < 600 && status_of(id) != "read"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status_of(id);
  };
  {
    std::jthread reader([app = app_](std::stop_token stop) { image_reading_loop(app, stop); });
    EXPECT_EQ(wait_read(left["id"]), "read");
    const auto filed =
        call_json("add_image", nlohmann::json{{"path", fixture("chinese_18.png").string()}}.dump());
    EXPECT_EQ(wait_read(filed["id"]), "read");
    EXPECT_EQ(call_json("search", R"({"query":"产品经理"})").size(), 1u);
  }
  EXPECT_FALSE(app_.state->image_reader_running);
}

// Reports see an image as its recognised text; one without text has
// nothing to report.
TEST_F(ImageEntriesTest, ReportListsImagesByTheirTextOnly) {
  call_json("add_image", nlohmann::json{{"path", fixture("latin_16.png").string()}}.dump());
  call_json("add_image", nlohmann::json{{"path", fixture("blank_panel.png").string()}}.dump());
  call_json("add_entry", R"({"content":"typed note"})");
  const auto report = call_json("rerun_summary", R"({"date":"2025-03-07"})");
  const std::string content = report["content"];
  EXPECT_NE(content.find("Meeting notes: ship the build on Friday"), std::string::npos) << content;
  EXPECT_NE(content.find("typed note"), std::string::npos) << content;
  // Two entries listed, each under its heading: the empty image is not one.
  std::size_t headings = 0;
  for (std::size_t at = content.find("\n## "); at != std::string::npos;
       at = content.find("\n## ", at + 1)) {
    ++headings;
  }
  EXPECT_EQ(headings, 2u) << content;
  EXPECT_EQ(content.find(".png"), std::string::npos) << content;
}

// The tray's reader: the engine in a child process, its failures as the
// child's last line, a stop that ends the child at once.
TEST(ProcessTextReaderTest, ReadsInAChildAndStopsWhenAsked) {
  const fs::path cli = companion_cli();
  ASSERT_TRUE(fs::exists(cli)) << cli;
  const auto reader = make_process_reader(cli);
  const auto text = reader->read(fixture("latin_16.png"), {});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, *make_in_process_reader()->read(fixture("latin_16.png"), {}));
  const auto not_image =
      reader->read(fs::path(SHIYE_IMAGE_FIXTURES) / ".." / ".." / "main.cpp", {});
  ASSERT_FALSE(not_image.ok());
  EXPECT_EQ(not_image.error(), "不是图片：无法读取图片格式");
  std::stop_source stop;
  stop.request_stop();
  const auto stopped = reader->read(fixture("chinese_18.png"), stop.get_token());
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "文字识别已停止");
  const auto missing = make_process_reader("/no/such/program")->read(fixture("latin_16.png"), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("无法启动文字识别 /no/such/program")) << missing.error();
}

TEST_F(ImageEntriesTest, DeletingRemovesFilesNoOtherEntryShows) {
  app_.state->image_reader_running = true;  // reading is not the point here
  const std::string path = fixture("latin_16.png").string();
  const auto monday = call_json("add_image", nlohmann::json{{"path", path}}.dump());
  clock_->advance(std::chrono::hours(24));
  // The same screenshot the next day: its own entry, the same file.
  const auto tuesday = call_json("add_image", nlohmann::json{{"path", path}}.dump());
  EXPECT_EQ(monday["image"]["path"], tuesday["image"]["path"]);
  const auto other =
      call_json("add_image", nlohmann::json{{"path", fixture("dark_16.png").string()}}.dump());
  ASSERT_EQ(files_in_images().size(), 4u);
  // A second name for the image's and the forgotten one's blocks, kept outside
  // the folder: what it reads after the deletions is what the disk still holds.
  const fs::path blocks = dir_.path() / "blocks-of-the-deleted-image";
  const fs::path forgotten_blocks = dir_.path() / "blocks-of-the-forgotten-image";
  fs::create_hard_link(monday["image"]["path"].get<std::string>(), blocks);
  fs::create_hard_link(other["image"]["path"].get<std::string>(), forgotten_blocks);
  const auto all_zeros = [](const fs::path& file) {
    const std::string bytes = shiye::testing::read_text(file);
    return !bytes.empty() && bytes.find_first_not_of('\0') == std::string::npos;
  };

  EXPECT_EQ(call("delete_entries", nlohmann::json{{"ids", {monday["id"]}}}.dump()),
            R"({"deleted":1})");
  EXPECT_TRUE(fs::exists(monday["image"]["path"].get<std::string>()));
  EXPECT_EQ(call("delete_entries", nlohmann::json{{"ids", {tuesday["id"]}}}.dump()),
            R"({"deleted":1})");
  EXPECT_FALSE(fs::exists(monday["image"]["path"].get<std::string>()));
  EXPECT_FALSE(fs::exists(monday["image"]["thumbnailPath"].get<std::string>()));
  EXPECT_TRUE(all_zeros(blocks)) << "the deleted screenshot's bytes are still on disk";
  EXPECT_EQ(files_in_images().size(), 2u);
  // Forgetting the last minutes takes the files as well.
  EXPECT_EQ(call("forget_recent", R"({"minutes":5})"), R"({"deleted":1})");
  EXPECT_TRUE(files_in_images().empty());
  EXPECT_FALSE(fs::exists(other["image"]["path"].get<std::string>()));
  EXPECT_TRUE(all_zeros(forgotten_blocks)) << "the forgotten screenshot's bytes are still on disk";
}

TEST_F(ImageEntriesTest, PinIsSetAloneOrWithTheEdit) {
  const auto entry = call_json("add_entry", R"({"content":"keep this"})");
  const std::string id = std::to_string(entry["id"].get<int>());
  EXPECT_EQ(call("update_entry", R"({"id":)" + id + R"(,"pinned":true})"), "null");
  EXPECT_EQ(call_json("get_entry", R"({"id":)" + id + "}")["pinned"], true);
  EXPECT_EQ(call("update_entry",
                 R"({"id":)" + id + R"(,"title":"t","category":"","tags":"","pinned":false})"),
            "null");
  const auto after = call_json("get_entry", R"({"id":)" + id + "}");
  EXPECT_EQ(after["pinned"], false);
  EXPECT_EQ(after["title"], "t");
  EXPECT_EQ(call("update_entry", R"({"id":4242,"pinned":true})"), "ERR:Query returned no rows");
  // Without the pin the three fields stay required.
  EXPECT_TRUE(call("update_entry", R"({"id":)" + id + R"(,"title":"t"})")
                  .starts_with("ERR:invalid args `category`"));
}

class ImageCaptureTest : public ImageEntriesTest {
 protected:
  void offer(ClipboardCapture& capture, const std::string& bytes, bool concealed = false) {
    snapshot_->publish_image("image/png", bytes, concealed);
    capture.pass(app_.state->settings_copy());
  }
};

TEST_F(ImageCaptureTest, CopiedImageIsFiledOnceAndTextWinsWhenBothAreOffered) {
  app_.state->image_reader_running = true;
  ClipboardCapture capture(app_);
  const std::string png = blocks_png(60);
  offer(capture, png);
  offer(capture, png);  // offered again (a clipboard manager re-publishing it)
  capture.pass(app_.state->settings_copy());
  EXPECT_EQ(entry_count(), 1);
  const auto row = **db::get_entry(conn(), 1);
  EXPECT_EQ(row.source, "image");
  EXPECT_EQ(row.image->hash, sha256(to_png(png)->png));
  EXPECT_EQ(capture.last_hash(), row.image->hash);
  // Filed: the snapshot keeps the offer (so it is not taken again) but not
  // its bytes, which would stay in the process while the image stays on the
  // clipboard.
  const auto kept = snapshot_->current();
  ASSERT_TRUE(kept && kept->image);
  EXPECT_TRUE(kept->image->bytes.empty());
  // Nor their buffer: an emptied string can keep its capacity.
  EXPECT_LT(kept->image->bytes.capacity(), png.size());
  EXPECT_EQ(kept->image->size, png.size());
  capture.pass(app_.state->settings_copy());
  EXPECT_EQ(entry_count(), 1);

  // Both at once: the text is the entry.
  ClipboardText both;
  both.text = "words beside a picture";
  both.image = ClipboardText::Image{"image/png", blocks_png(70), 0, 99};
  snapshot_->publish(std::make_shared<const ClipboardText>(both));
  capture.pass(app_.state->settings_copy());
  EXPECT_EQ(entry_count(), 2);
  EXPECT_EQ((**db::get_entry(conn(), 2)).source, "clipboard");

  // Marked secret by a password manager, or copied while paused: not kept.
  offer(capture, blocks_png(80), true);
  ASSERT_TRUE(pause_capture(app_, std::nullopt).ok());
  offer(capture, blocks_png(90));
  ASSERT_TRUE(resume_capture(app_).ok());
  capture.pass(app_.state->settings_copy());  // the image left there is not taken either
  EXPECT_EQ(entry_count(), 2);
  offer(capture, blocks_png(100));
  EXPECT_EQ(entry_count(), 3);
}

TEST_F(ImageCaptureTest, ImagesOverTheLimitsGiveOneLineWithTheirSize) {
  ClipboardCapture capture(app_);
  LogCapture log(log_tasks());
  const std::string huge(kMaxImageEncodedBytes + 1, 'x');
  offer(capture, huge);
  capture.pass(app_.state->settings_copy());
  EXPECT_EQ(snapshot_->current()->image->bytes, "");  // kept as its size only
  // A header claiming 10000 × 10000 pixels: refused before decoding.
  std::string tall = blocks_png(50);
  testing_images::put_be32(tall, 16, 10000);
  testing_images::put_be32(tall, 20, 10000);
  offer(capture, tall);
  capture.pass(app_.state->settings_copy());
  const std::string text = log.text();
  EXPECT_NE(text.find("剪贴板图片过大，未记录: " + std::to_string(huge.size()) + " 字节"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("10000×10000 像素"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(entry_count(), 0);
}

// copy_image puts the original PNG on the clipboard; when it comes back
// through the clipboard it is not filed again, even on another day.
TEST_F(ImageCaptureTest, CopiedBackImageIsNotFiledAgain) {
  app_.state->image_reader_running = true;
  ClipboardCapture capture(app_);
  offer(capture, blocks_png(60));
  EXPECT_EQ(call("copy_image", R"({"id":1})"), "null");
  const auto image = call_json("get_image", R"({"id":1})");
  EXPECT_EQ(clipboard_->image, *read_file(image["path"].get<std::string>()));
  offer(capture, blocks_png(61));  // something else in between
  clock_->advance(std::chrono::hours(24));
  offer(capture, clipboard_->image);
  EXPECT_EQ(entry_count(), 2);
  clipboard_->broken = true;
  EXPECT_EQ(call("copy_image", R"({"id":1})"), "ERR:clipboard is gone");
}

// Three files of different sizes on four days, the oldest pinned; plan and
// prune agree, byte for byte.
TEST_F(ImageEntriesTest, BudgetTakesOldestUnpinnedImagesAndTheEntriesKeepTheirText) {
  app_.state->image_reader_running = true;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> sizes;
  for (int day = 0; day < 4; ++day) {
    const auto entry = nlohmann::json::parse(
        add_image_bytes(blocks_png(40 + 10 * day), "b" + std::to_string(day) + ".png"));
    ids.push_back(entry["id"]);
    const std::string hash = (*db::get_entry_image(conn(), ids.back()))->hash;
    sizes.push_back(static_cast<std::int64_t>(fs::file_size(image_file(images(), hash)) +
                                              fs::file_size(thumbnail_file(images(), hash))));
    clock_->advance(std::chrono::hours(24));
  }
  ASSERT_TRUE(db::store_recognised_text(conn(), ids[1], "second words", db::kOcrRead).ok());
  ASSERT_TRUE(db::store_recognised_text(conn(), ids[2], "third words", db::kOcrRead).ok());
  ASSERT_TRUE(db::store_recognised_text(conn(), ids[3], "", db::kOcrNone).ok());
  ASSERT_TRUE(db::set_ocr_status(conn(), ids[0], db::kOcrRead).ok());
  ASSERT_EQ(call("update_entry", nlohmann::json{{"id", ids[0]}, {"pinned", true}}.dump()), "null");
  // Room for two files: the pinned oldest and the newest stay.
  const auto budget = static_cast<std::uint64_t>(sizes[0] + sizes[3]);
  const auto plan = *db::plan_retention(conn(), budget, {});
  EXPECT_EQ(plan.entries.size(), 0u);
  EXPECT_EQ(plan.images, 2);
  EXPECT_EQ(plan.bytes, sizes[1] + sizes[2]);
  const auto done = *db::apply_retention(conn(), budget, {});
  EXPECT_EQ(done.images, plan.images);
  EXPECT_EQ(done.bytes, plan.bytes);
  EXPECT_EQ(done.budget_files, plan.budget_files);
  EXPECT_EQ(*db::remove_unused_image_files(conn(), done.budget_files), 2);
  EXPECT_EQ(files_in_images().size(), 4u);
  const auto second = call_json("get_entry", nlohmann::json{{"id", ids[1]}}.dump());
  EXPECT_EQ(second["rawContent"], "second words");
  EXPECT_EQ(second["image"]["removed"], true);
  EXPECT_TRUE(second["image"]["path"].is_null());
  EXPECT_TRUE(second["image"]["thumbnailPath"].is_null());
  EXPECT_EQ(call_json("search", R"({"query":"third words"})").size(), 1u);
  EXPECT_EQ(call("copy_image", nlohmann::json{{"id", ids[1]}}.dump()),
            "ERR:图片文件已移除，只保留了识别的文字");
  // Nothing more to take: the rest fits.
  EXPECT_EQ(db::plan_retention(conn(), budget, {})->images, 0);
}

TEST_F(ImageEntriesTest, AgeLimitsRemoveWholeEntriesExceptPinnedAndPreviewEqualsThePrune) {
  app_.state->image_reader_running = true;
  clock_->set_local(at(2025, 1, 1, 12, 0, 0));
  const auto old_text = call_json("add_entry", R"({"content":"old words"})");
  const auto old_pinned = call_json("add_entry", R"({"content":"old but pinned"})");
  ASSERT_EQ(call("update_entry", nlohmann::json{{"id", old_pinned["id"]}, {"pinned", true}}.dump()),
            "null");
  const auto old_image = nlohmann::json::parse(add_image_bytes(blocks_png(50), "old.png"));
  clock_->set_local(at(2025, 2, 15, 12, 0, 0));
  const auto recent_image = nlohmann::json::parse(add_image_bytes(blocks_png(60), "new.png"));
  const auto recent_text = call_json("add_entry", R"({"content":"recent words"})");
  clock_->set_local(at(2025, 3, 1, 12, 0, 0));

  const struct {
    const char* name;
    const char* choice;
    std::vector<std::int64_t> removed;
    std::int64_t images;
  } cases[] = {
      {"no limits", R"({"imageMaxAgeDays":0,"entryMaxAgeDays":0})", {}, 0},
      {"images past 30 days",
       R"({"imageMaxAgeDays":30,"entryMaxAgeDays":0})",
       {old_image["id"]},
       1},
      {"entries past 30 days",
       R"({"imageMaxAgeDays":0,"entryMaxAgeDays":30})",
       {old_text["id"], old_image["id"]},
       1},
      {"entries past 10 days",
       R"({"imageMaxAgeDays":0,"entryMaxAgeDays":10})",
       {old_text["id"], old_image["id"], recent_image["id"], recent_text["id"]},
       2},
  };
  for (const auto& c : cases) {
    const auto preview = call_json("preview_retention", c.choice);
    EXPECT_EQ(preview["entries"], c.removed.size()) << c.name;
    EXPECT_EQ(preview["images"], c.images) << c.name;
  }
  EXPECT_EQ(call("preview_retention", R"({"entryMaxAgeDays":40000})"),
            "ERR:条目保留天数应为 0（不限）至 36500 天");
  EXPECT_EQ(call("preview_retention", R"({"imageBudgetMiB":1})"),
            "ERR:图片空间上限应为 16 至 1048576 MiB");

  // Saved, then pruned: exactly what the preview said.
  auto settings = app_.state->settings_copy();
  const auto preview = call_json("preview_retention", R"({"entryMaxAgeDays":30})");
  settings.entry_max_age_days = 30;
  ASSERT_EQ(call("save_settings", nlohmann::json{{"settings", settings_to_json(settings)}}.dump()),
            "null");
  LogCapture log(log_tasks());
  const auto done = *prune_now(app_);
  EXPECT_EQ(done.entries, (std::vector<std::int64_t>{old_text["id"], old_image["id"]}));
  EXPECT_EQ(static_cast<std::int64_t>(done.entries.size()), preview["entries"].get<std::int64_t>());
  EXPECT_EQ(done.images, preview["images"].get<std::int64_t>());
  EXPECT_EQ(done.bytes, preview["bytes"].get<std::int64_t>());
  EXPECT_FALSE(fs::exists(old_image["image"]["path"].get<std::string>()));
  EXPECT_NE(log.text().find("保留设置清理: 删除 2 条条目，移除 1 个图片文件（" +
                            std::to_string(done.bytes) + " 字节）"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("old words"), std::string::npos);
  EXPECT_EQ(call("get_entry", nlohmann::json{{"id", old_pinned["id"]}}.dump()).find("ERR"),
            std::string::npos);
  EXPECT_EQ(call_json("preview_retention", "{}")["entries"], 0);
}

TEST_F(ImageEntriesTest, SweepRemovesFilesNoRowNamesAndMarksRowsWhoseFileIsGone) {
  app_.state->image_reader_running = true;
  const auto kept = nlohmann::json::parse(add_image_bytes(blocks_png(50), "a.png"));
  const auto lost = nlohmann::json::parse(add_image_bytes(blocks_png(60), "b.png"));
  fs::remove(lost["image"]["path"].get<std::string>());
  const std::string orphan(64, 'a');
  ASSERT_TRUE(store_image_files(images(), orphan, blocks_png(70), blocks_png(70)).ok());
  const fs::path temporary = images() / ".stray.tmp";
  ASSERT_TRUE(write_file_atomically(temporary, "partial", fs::perms::owner_read).ok());
  // Older than a minute: no other process is about to give them a row.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const fs::path& file :
       {image_file(images(), orphan), thumbnail_file(images(), orphan), temporary}) {
    fs::last_write_time(file, old);
  }
  const fs::path fresh_orphan = image_file(images(), std::string(64, 'b'));
  ASSERT_TRUE(write_file_atomically(fresh_orphan, blocks_png(80), fs::perms::owner_read).ok());

  ASSERT_TRUE(sweep_image_files(app_).ok());
  EXPECT_TRUE(fs::exists(kept["image"]["path"].get<std::string>()));
  EXPECT_FALSE(fs::exists(image_file(images(), orphan)));
  EXPECT_FALSE(fs::exists(thumbnail_file(images(), orphan)));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fs::exists(fresh_orphan));
  const auto after = call_json("get_image", nlohmann::json{{"id", lost["id"]}}.dump());
  EXPECT_EQ(after["removed"], true);
  EXPECT_TRUE(after["path"].is_null());
  EXPECT_EQ(after["ocrStatus"], "failed");  // never to be read now
  EXPECT_EQ(call_json("get_image", nlohmann::json{{"id", kept["id"]}}.dump())["removed"], false);
}

}  // namespace
}  // namespace shiye
