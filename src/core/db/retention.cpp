/*
 * Works out which entries and image files exceed the age and size limits, and removes them.
 * plan_retention only reads: it picks the aged entries, groups the image rows by hash, and takes
 * the files whose latest use is oldest until the rest fit. apply_retention makes that plan inside
 * its own transaction, then hands the entries to delete_entries and the hashes to
 * mark_images_removed.
 */
#include "db/retention.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "db/images.h"
#include "db/removal.h"
#include "db/rows.h"

namespace shiye::db {
namespace {

// One reference of an image file by an entry.
struct ImageUse {
  std::string hash;
  std::int64_t entry_id = 0;
  std::string created_at;
  bool pinned = false;
  bool unread = false;
  std::int64_t bytes = 0;
};

// Reads by position, so it must follow the column order of the SELECT in plan_retention.
Result<ImageUse> row_to_use(const Query& q) {
  ImageUse use;
  SHIYE_ASSIGN(use.hash, q.text(0));
  SHIYE_ASSIGN(use.entry_id, q.integer(1));
  SHIYE_ASSIGN(use.created_at, q.text(2));
  SHIYE_ASSIGN(const std::int64_t pinned, q.integer(3));
  use.pinned = pinned != 0;
  SHIYE_ASSIGN(const std::int64_t unread, q.integer(4));
  use.unread = unread != 0;
  SHIYE_ASSIGN(use.bytes, q.integer(5));
  return use;
}

// A file as the budget sees it: what its surviving entries say of it.
struct ImageFile {
  std::int64_t bytes = 0;
  std::string newest;  // the latest creation time among its entries left
  bool kept = false;   // pinned or not read yet
  bool survives = false;
};

Result<std::vector<std::int64_t>> aged_entries(Connection& conn, const RetentionCuts& cuts) {
  // An empty cut disables its half of the condition. Image entries answer to both cuts, and one
  // created exactly at a cut stays.
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT id FROM entries WHERE pinned = 0 AND ((?1 <> '' AND "
                                    "source = 'image' AND created_at < ?1) OR (?2 <> '' AND "
                                    "created_at < ?2)) ORDER BY id"));
  q.bind_all(cuts.image_before, cuts.entry_before);
  return collect<std::int64_t>(q, first_integer);
}

}  // namespace

Result<RetentionPlan> plan_retention(Connection& conn, std::uint64_t image_budget_bytes,
                                     const RetentionCuts& cuts) {
  RetentionPlan plan;
  SHIYE_ASSIGN(plan.entries, aged_entries(conn, cuts));
  const std::unordered_set<std::int64_t> aged(plan.entries.begin(), plan.entries.end());
  std::vector<ImageUse> uses;
  {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT i.hash, i.entry_id, e.created_at, e.pinned, "
                                      "i.ocr_status IN ('waiting', 'reading'), i.bytes + "
                                      "i.thumbnail_bytes FROM entry_images i JOIN entries e ON "
                                      "e.id = i.entry_id WHERE i.removed = 0"));
    SHIYE_ASSIGN(uses, collect<ImageUse>(q, row_to_use));
  }
  std::map<std::string, ImageFile> files;
  for (const ImageUse& use : uses) {
    ImageFile& file = files[use.hash];
    // Taken before the aged check, so that a file leaving with its entries still has its size for
    // plan.bytes.
    file.bytes = std::max(file.bytes, use.bytes);
    if (aged.contains(use.entry_id)) {
      continue;
    }
    file.survives = true;
    // One pinned or unread use among the surviving entries keeps the file for all of them.
    file.kept = file.kept || use.pinned || use.unread;
    file.newest = std::max(file.newest, use.created_at);
  }
  std::uint64_t total = 0;
  std::vector<std::pair<std::string, std::string>> candidates;  // (newest, hash)
  for (const auto& [hash, file] : files) {
    if (!file.survives) {
      ++plan.images;  // goes with its entries
      plan.bytes += file.bytes;
      continue;
    }
    // Kept files count towards the total though they cannot be taken, so it may stay over budget
    // after the last candidate.
    total += static_cast<std::uint64_t>(file.bytes);
    if (!file.kept) {
      candidates.emplace_back(file.newest, hash);
    }
  }
  // Times sort as text, oldest first; the hash settles ties, so equal times give the same plan on
  // each run.
  std::sort(candidates.begin(), candidates.end());
  for (const auto& [newest, hash] : candidates) {
    // With a budget of 100 and candidates of 60, 50 and 30, the total of 140 drops to 80 after the
    // first, and the other two stay.
    if (total <= image_budget_bytes) {
      break;
    }
    const ImageFile& file = files[hash];
    total -= static_cast<std::uint64_t>(file.bytes);
    plan.budget_files.push_back(hash);
    ++plan.images;
    plan.bytes += file.bytes;
  }
  return plan;
}

Result<RetentionPlan> apply_retention(Connection& conn, std::uint64_t image_budget_bytes,
                                      const RetentionCuts& cuts) {
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  SHIYE_ASSIGN(RetentionPlan plan, plan_retention(conn, image_budget_bytes, cuts));
  if (!plan.entries.empty()) {
    SHIYE_ASSIGN(const auto deleted, delete_entries(conn, plan.entries));
    (void)deleted;
  }
  SHIYE_ASSIGN(const std::int64_t marked, mark_images_removed(conn, plan.budget_files));
  (void)marked;
  SHIYE_TRY(tx.commit());
  return plan;
}

}  // namespace shiye::db
