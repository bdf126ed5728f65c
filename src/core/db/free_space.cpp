#include "db/free_space.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "db/rows.h"

namespace shiye::db {
namespace {

// B-tree page kinds, as the first byte of the page header gives them.
constexpr unsigned char kIndexInterior = 2;
constexpr unsigned char kTableInterior = 5;
constexpr unsigned char kIndexLeaf = 10;
constexpr unsigned char kTableLeaf = 13;
// Page 1 starts with the database header.
constexpr std::size_t kFileHeaderBytes = 100;
// Beyond this many pages, the first byte of an overflow or free-list trunk
// page (a big-endian page number) could read as a b-tree page kind.
constexpr std::int64_t kMostPages = std::int64_t{1} << 24;

unsigned read_u16(const unsigned char* at) {
  return (unsigned{at[0]} << 8) | at[1];
}

// A run of bytes to zero within one page.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool all_zero(const std::vector<unsigned char>& page, Span span) {
  return std::all_of(page.begin() + static_cast<std::ptrdiff_t>(span.begin),
                     page.begin() + static_cast<std::ptrdiff_t>(span.end),
                     [](unsigned char c) { return c == 0; });
}

// The unused spans of a b-tree page that hold a byte other than zero: the
// gap between the cell pointers and the cell content, and the body of each
// free block (its first four bytes link the chain). Nothing when the page
// is not a b-tree page or its header does not add up.
std::vector<Span> dirty_unused_spans(const std::vector<unsigned char>& page, std::size_t hdr,
                                     std::size_t usable) {
  const unsigned char kind = page[hdr];
  if (kind != kIndexInterior && kind != kTableInterior && kind != kIndexLeaf &&
      kind != kTableLeaf) {
    return {};
  }
  const bool leaf = kind == kIndexLeaf || kind == kTableLeaf;
  const std::size_t cells = read_u16(&page[hdr + 3]);
  std::size_t content = read_u16(&page[hdr + 5]);
  if (content == 0) {
    content = 65536;
  }
  const std::size_t pointers_end = hdr + (leaf ? 8 : 12) + 2 * cells;
  if (pointers_end > content || content > usable) {
    return {};
  }
  std::vector<Span> dirty;
  if (const Span gap{pointers_end, content}; !all_zero(page, gap)) {
    dirty.push_back(gap);
  }
  // Free blocks lie in the content area in ascending order; a chain that
  // goes anywhere else is not touched.
  std::size_t block = read_u16(&page[hdr + 1]);
  std::size_t floor = content;
  while (block != 0) {
    if (block < floor || block + 4 > usable) {
      return {};
    }
    const std::size_t size = read_u16(&page[block + 2]);
    if (size < 4 || block + size > usable) {
      return {};
    }
    if (const Span body{block + 4, block + size}; !all_zero(page, body)) {
      dirty.push_back(body);
    }
    floor = block + size;
    block = read_u16(&page[block]);
  }
  return dirty;
}

bool log_is_empty(const std::string& path) {
  struct stat st {};
  const std::string log = path + "-wal";
  return ::stat(log.c_str(), &st) != 0 || st.st_size == 0;
}

}  // namespace

Result<ScrubStep> scrub_free_space(Connection& conn, const std::string& path,
                                   std::int64_t first_page, std::int64_t pages,
                                   const std::function<Status(Connection&, bool)>& write) {
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  ScrubStep step;
  step.next_page = first_page;
  if (!log_is_empty(path)) {
    return step;  // a commit came after the checkpoint: the file is not the journal yet
  }
  SHIYE_ASSIGN(const std::int64_t page_size, query_integer(conn, "PRAGMA page_size"));
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return fail("无法访问数据库文件");
  }
  sqlite3_int64 file_size = 0;
  if (file->pMethods->xFileSize(file, &file_size) != SQLITE_OK) {
    return fail("无法读取数据库文件的大小");
  }
  const std::int64_t page_count = file_size / page_size;
  if (page_count >= kMostPages) {
    return fail("数据库文件过大，无法清理其空闲空间");
  }
  std::vector<unsigned char> page(static_cast<std::size_t>(page_size));
  std::vector<unsigned char> header(kFileHeaderBytes);
  if (file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK) {
    return fail("无法读取数据库文件");
  }
  // Bytes some extensions keep at the end of each page are theirs.
  const std::size_t usable = static_cast<std::size_t>(page_size) - header[20];
  const std::vector<unsigned char> zeros(static_cast<std::size_t>(page_size), 0);
  const std::int64_t last = std::min(page_count, first_page + pages - 1);
  for (std::int64_t number = first_page; number <= last; ++number) {
    const sqlite3_int64 offset = (number - 1) * page_size;
    if (file->pMethods->xRead(file, page.data(), static_cast<int>(page_size), offset) !=
        SQLITE_OK) {
      return fail("无法读取数据库文件");
    }
    const std::size_t hdr = number == 1 ? kFileHeaderBytes : 0;
    const std::vector<Span> dirty = dirty_unused_spans(page, hdr, usable);
    for (const Span& span : dirty) {
      if (file->pMethods->xWrite(file, zeros.data(), static_cast<int>(span.end - span.begin),
                                 offset + static_cast<sqlite3_int64>(span.begin)) != SQLITE_OK) {
        return fail("无法写入数据库文件");
      }
    }
    step.cleaned += dirty.empty() ? 0 : 1;
  }
  step.reached_end = last >= page_count;
  SHIYE_TRY(write(conn, step.reached_end));
  SHIYE_TRY(tx.commit());
  step.done = true;
  step.next_page = std::max(last + 1, first_page);
  return step;
}

}  // namespace shiye::db
