#include "db/pair_tokenizer.h"

#include <string>

#include "db/fts5.h"
#include "db/lookup_text.h"

namespace shiye::db {
namespace {

// The tokenizer has no options and no state; one static object stands for
// every instance.
struct PairTokenizer {};
PairTokenizer g_instance;

int create(void* /*context*/, const char** /*args*/, int /*count*/, Fts5Tokenizer** out) {
  *out = reinterpret_cast<Fts5Tokenizer*>(&g_instance);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* /*tokenizer*/) {}

// Every pair of adjacent characters with a non-ASCII one among them, in
// order; documents and queries alike.
int tokenize(Fts5Tokenizer* /*tokenizer*/, void* context, int /*flags*/, const char* text,
             int length, int (*emit)(void*, int, const char*, int, int, int)) {
  if (text == nullptr || length <= 0) {
    return SQLITE_OK;
  }
  int rc = SQLITE_OK;
  bool has_previous = false;
  DecodedChar previous;
  std::string token;
  for_each_like_char(
      std::string_view(text, static_cast<std::size_t>(length)), [&](const DecodedChar& c) {
        if (rc == SQLITE_OK && has_previous && is_indexed_pair(previous.code, c.code)) {
          token = pair_token(previous.code, c.code);
          rc = emit(context, 0, token.data(), static_cast<int>(token.size()),
                    static_cast<int>(previous.begin), static_cast<int>(c.end));
        }
        previous = c;
        has_previous = true;
      });
  return rc;
}

fts5_tokenizer g_tokenizer = {create, destroy, tokenize};

}  // namespace

Status register_pair_tokenizer(sqlite3* db) {
  SHIYE_ASSIGN(fts5_api * api, fts5_api_of(db));
  if (api->xCreateTokenizer(api, kPairTokenizer, nullptr, &g_tokenizer, nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  return {};
}

}  // namespace shiye::db
