#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "util/result.h"

namespace shiye::db {

// What applying the limits now removes. Whole entries go for their age
// (image entries past the image age, any entry past the entry age); then,
// oldest first, image files go until the rest fit the budget, their entries
// keeping the recognised text. Pinned entries, and their images, are never
// taken; nor are images still waiting to be read. An image file counts once
// however many entries show it, and goes only with the last of them.
struct RetentionPlan {
  std::vector<std::int64_t> entries;      // deleted whole, ascending
  std::vector<std::string> budget_files;  // hashes of files the budget takes
  std::int64_t images = 0;                // image files removed, either way
  std::int64_t bytes = 0;                 // their bytes, thumbnails included
};

// The age cuts as local time texts ("%Y-%m-%d %H:%M:%S"): entries created
// before a cut are past that age. Empty: no limit.
struct RetentionCuts {
  std::string image_before;
  std::string entry_before;
};

Result<RetentionPlan> plan_retention(Connection& conn, std::uint64_t image_budget_bytes,
                                     const RetentionCuts& cuts);

// Plans and carries the plan out in one transaction: entries deleted (their
// files unlinked after, as any deletion's), the budget's images marked
// removed. The budget's files are left to the caller to unlink with
// remove_unused_image_files, a few at a time, so that the connection is not
// held while thousands of files go. Returns the plan carried out.
Result<RetentionPlan> apply_retention(Connection& conn, std::uint64_t image_budget_bytes,
                                      const RetentionCuts& cuts);

}  // namespace shiye::db
