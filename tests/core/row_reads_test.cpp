// The helpers every store read and write is made of: reading one row
// (collect_one, require_one) and binding a statement's parameters in one call
// (bind_all), on a real in-memory database.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/connection.h"
#include "db/rows.h"

namespace shiye::db {
namespace {

std::unique_ptr<Connection> open_memory() {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn.ok()) << conn.error();
  return std::move(conn).value();
}

// A read's outcome as one comparable text: the value, "none" or the error.
std::string outcome(const Result<std::optional<std::int64_t>>& read) {
  if (!read.ok()) {
    return "error: " + read.error();
  }
  return *read ? std::to_string(**read) : "none";
}

std::string outcome(const Result<std::int64_t>& read) {
  return read.ok() ? std::to_string(*read) : "error: " + read.error();
}

std::string outcome(const Result<std::string>& read) {
  return read.ok() ? *read : "error: " + read.error();
}

TEST(RowReadsTest, OneRowReadsGiveTheFirstRowNoneOrTheError) {
  struct Case {
    const char* name;
    const char* sql;
    const char* collected;  // what collect_one gives
    const char* required;   // what require_one gives
  };
  const Case cases[] = {
      {"no row", "SELECT 7 WHERE 0", "none", "error: Query returned no rows"},
      {"one row", "SELECT 7", "7", "7"},
      {"first of several rows", "SELECT 7 UNION ALL SELECT 8", "7", "7"},
      {"step error", "SELECT json('{')", "error: malformed JSON", "error: malformed JSON"},
      {"mapper error", "SELECT 'seven'",
       "error: Invalid column type Text at index: 0, name: 'seven' (expected Integer)",
       "error: Invalid column type Text at index: 0, name: 'seven' (expected Integer)"},
  };
  const auto conn = open_memory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both reads run the same cached statement: the second one also shows
    // that a read which left rows unread hands the statement back reset.
    {
      auto q = conn->prepare(c.sql);
      ASSERT_TRUE(q.ok()) << q.error();
      EXPECT_EQ(outcome(collect_one<std::int64_t>(*q, first_integer)), c.collected);
    }
    {
      auto q = conn->prepare(c.sql);
      ASSERT_TRUE(q.ok()) << q.error();
      EXPECT_EQ(outcome(require_one<std::int64_t>(*q, first_integer)), c.required);
    }
  }
}

TEST(RowReadsTest, QueryIntegerReadsTheFirstColumnOfTheFirstRow) {
  const auto conn = open_memory();
  EXPECT_EQ(outcome(query_integer(*conn, "SELECT 3, 4 UNION ALL SELECT 5, 6")), "3");
  EXPECT_EQ(outcome(query_integer(*conn, "SELECT 3 WHERE 0")), "error: Query returned no rows");
}

TEST(RowReadsTest, BindAllBindsValuesToNumberedParametersInOrder) {
  struct Case {
    const char* name;
    const char* sql;
    std::function<Query&(Query&)> bind;
    const char* read;
  };
  const Case cases[] = {
      {"every kind of value",
       "SELECT quote(?1) || ' ' || quote(?2) || ' ' || quote(?3) || ' ' || quote(?4) || ' ' || "
       "quote(?5) || ' ' || quote(?6) || ' ' || quote(?7)",
       [](Query& q) -> Query& {
         return q.bind_all(std::string_view("it's"), std::string("text"), "literal",
                           std::int64_t{42}, std::optional<std::string>{},
                           std::optional<std::int64_t>{7}, std::optional<std::string>("set"));
       },
       "'it''s' 'text' 'literal' 42 NULL 7 'set'"},
      {"numbers, not places in the text", "SELECT ?2 || ?1",
       [](Query& q) -> Query& { return q.bind_all("first", "second"); }, "secondfirst"},
      {"more values than parameters", "SELECT ?1",
       [](Query& q) -> Query& { return q.bind_all("one", "two"); },
       "error: column index out of range"},
  };
  const auto conn = open_memory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = conn->prepare(c.sql);
    ASSERT_TRUE(q.ok()) << q.error();
    const auto read_text = [](const Query& row) { return row.text(0); };
    EXPECT_EQ(outcome(require_one<std::string>(c.bind(*q), read_text)), c.read);
  }
}

}  // namespace
}  // namespace shiye::db
