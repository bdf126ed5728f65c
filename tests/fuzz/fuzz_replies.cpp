// Fuzzes the readers of what the AI service sends back.
//
// An input is a response as it arrives: the first line is the Content-Type
// value, the rest is the body. The body goes through every reader: the error
// body decoding (BOM, charset, lossy UTF-8) and the error line built from it,
// the JSON extraction and parse of chat_json, and the organising and digest
// readers over the parsed value. Valid text also goes through UTF-16 and back.
// The UTF-8 text helpers the readers rely on are checked against a decoder of
// this file's own on the same bytes.

#include <iconv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/rows.h"
#include "fuzz_checks.h"
#include "openai/body_decoding.h"
#include "openai/http_status.h"
#include "openai/openai_client.h"
#include "openai/reply_readers.h"
#include "openai/stream_reader.h"
#include "util/text.h"

namespace shiye::fuzz {
namespace {

// The request rows an organising reply answers; id 2 has a blank text, so a
// reply without "clean" for it falls back to an empty text.
const std::vector<db::UnprocessedRow>& request_rows() {
  static const std::vector<db::UnprocessedRow> rows = {
      {1, "第一条原文"}, {2, ""}, {3, "third raw text"}, {-7, "负数 id"}};
  return rows;
}

// The characters of a text as the journal counts them: each well-formed
// sequence is one, and so is each byte that is not part of one.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = std::max<std::size_t>(sequence_length(text, i), 1);
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

// True when one character from `characters` is Unicode white space; a stray
// byte never is.
bool is_white(std::string_view character) {
  const auto b0 = static_cast<std::uint8_t>(character[0]);
  if (character.size() == 1) {
    return b0 < 0x80 && is_unicode_whitespace(b0);
  }
  char32_t cp = b0 & (0x7F >> character.size());
  for (std::size_t k = 1; k < character.size(); ++k) {
    cp = (cp << 6) | (static_cast<std::uint8_t>(character[k]) & 0x3F);
  }
  return is_unicode_whitespace(cp);
}

// trim, split_whitespace, char_count and clip against the same operations
// done on the character list above.
void check_against_characters(std::string_view bytes) {
  const auto chars = characters(bytes);
  SHIYE_FUZZ_CHECK(char_count(bytes) == chars.size());

  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && is_white(chars[first])) {
    ++first;
  }
  while (last > first && is_white(chars[last - 1])) {
    --last;
  }
  const std::string_view trimmed_view = trim(bytes);
  if (first == last) {
    SHIYE_FUZZ_CHECK(trimmed_view.empty());
  } else {
    SHIYE_FUZZ_CHECK(trimmed_view.data() == chars[first].data());
    SHIYE_FUZZ_CHECK(trimmed_view.data() + trimmed_view.size() ==
                     chars[last - 1].data() + chars[last - 1].size());
  }

  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < chars.size();) {
    if (is_white(chars[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < chars.size() && !is_white(chars[j])) {
      ++j;
    }
    pieces.push_back(bytes.substr(chars[i].data() - bytes.data(),
                                  chars[j - 1].data() + chars[j - 1].size() - chars[i].data()));
    i = j;
  }
  SHIYE_FUZZ_CHECK(split_whitespace(bytes) == pieces);

  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{30}, std::size_t{300}}) {
    std::string expected(bytes);
    if (chars.size() > n) {
      expected.assign(bytes.data(),
                      n == 0 ? 0 : chars[n - 1].data() + chars[n - 1].size() - bytes.data());
      expected += "\xE2\x80\xA6";
    }
    SHIYE_FUZZ_CHECK(clip(bytes, n) == expected);
  }
}

void check_text_helpers(std::string_view bytes) {
  check_against_characters(bytes);

  const bool valid = well_formed_utf8(bytes);
  SHIYE_FUZZ_CHECK(is_valid_utf8(bytes) == valid);

  const std::string lossy = utf8_lossy(bytes);
  SHIYE_FUZZ_CHECK(well_formed_utf8(lossy));
  SHIYE_FUZZ_CHECK((lossy == bytes) == valid);

  const std::string_view trimmed_view = trim(bytes);
  SHIYE_FUZZ_CHECK(is_sub_range(trimmed_view, bytes));
  SHIYE_FUZZ_CHECK(trim(trimmed_view) == trimmed_view);

  // What the readers keep of a valid text stays valid, however it is cut.
  if (valid) {
    SHIYE_FUZZ_CHECK(well_formed_utf8(trimmed_view));
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{30}, std::size_t{300}}) {
      const std::string clipped = clip(bytes, n);
      SHIYE_FUZZ_CHECK(well_formed_utf8(clipped));
      SHIYE_FUZZ_CHECK(char_count(clipped) <= n + 1);
    }
  }
}

// The error text of a failed request: "HTTP <status line>: <decoded body>".
void check_error_body(std::string_view content_type, std::string_view body) {
  const std::string decoded = decode_body(body, content_type);
  SHIYE_FUZZ_CHECK(well_formed_utf8(decoded));
  SHIYE_FUZZ_CHECK(well_formed_utf8(clip(decoded, 300)));

  const std::string charset = charset_of(content_type);
  SHIYE_FUZZ_CHECK(charset.size() <= content_type.size());

  long status = 0;
  if (!body.empty()) {
    std::memcpy(&status, body.data(), std::min(sizeof status, body.size()));
  }
  for (const long code : {status, static_cast<long>(static_cast<std::uint16_t>(status)),
                          static_cast<long>(body.size())}) {
    const std::string line = status_line(code);
    SHIYE_FUZZ_CHECK(line.size() >= 5 && line.find(' ') != std::string::npos);
    SHIYE_FUZZ_CHECK(well_formed_utf8(line));
  }
}

// `text` in UTF-16 of the given byte order, written by iconv.
std::string utf16(std::string_view text, const char* order) {
  iconv_t cd = iconv_open(order, "UTF-8");
  SHIYE_FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  SHIYE_FUZZ_CHECK(iconv(cd, &in, &in_left, &dst, &dst_left) != static_cast<std::size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

// Valid text sent as UTF-16 decodes back to itself, marked by a byte-order
// mark or by the charset alone.
void check_utf16_round_trip(std::string_view text) {
  if (!well_formed_utf8(text)) {
    return;
  }
  const std::string le = utf16(text, "UTF-16LE");
  const std::string be = utf16(text, "UTF-16BE");
  SHIYE_FUZZ_CHECK(decode_body("\xFF\xFE" + le, "text/plain; charset=gbk") == text);
  SHIYE_FUZZ_CHECK(decode_body("\xFE\xFF" + be, "") == text);
  // Without a mark, bytes that happen to begin like one are read by it, as
  // browsers do.
  const auto marked = [](std::string_view bytes) {
    return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
           bytes.starts_with("\xFE\xFF");
  };
  if (!marked(le)) {
    SHIYE_FUZZ_CHECK(decode_body(le, "application/json; charset=utf-16le") == text);
    SHIYE_FUZZ_CHECK(decode_body(le, "text/plain; charset=\"UTF-16\"") == text);
  }
  if (!marked(be)) {
    SHIYE_FUZZ_CHECK(decode_body(be, "text/plain;charset=UTF-16BE") == text);
  }
}

// The reply of a chat_json call and what the organising readers make of it.
void check_reply(std::string_view reply) {
  const std::string_view extracted = extract_json(reply);
  SHIYE_FUZZ_CHECK(is_sub_range(extracted, reply));

  const nlohmann::json value = nlohmann::json::parse(extracted, nullptr, false);
  if (value.is_discarded()) {
    return;
  }
  for (const ProcessedRow& row : read_processed_rows(value, request_rows())) {
    SHIYE_FUZZ_CHECK(!row.category.empty());
    SHIYE_FUZZ_CHECK(trimmed(row.title) == row.title);
    for (const std::string& tag : row.tags) {
      SHIYE_FUZZ_CHECK(!tag.empty() && trimmed(tag) == tag);
    }
    const auto tags = nlohmann::json::parse(row.tags_json(), nullptr, false);
    SHIYE_FUZZ_CHECK(tags.is_array() && tags.size() == row.tags.size());
  }
  DigestMap digests;
  read_digests(value, digests);
  SHIYE_FUZZ_CHECK(digests.size() <= (value.is_object() ? value.size() : 0));
}

// A streamed answer read whole and read in pieces cut at every third byte
// must come out the same, and the pieces handed on must add up to it.
void check_stream(std::string_view body) {
  const auto read = [&](std::size_t cut, std::string& pieces) {
    const OnPiece on_piece = [&pieces](std::string_view p) { pieces.append(p); };
    StreamReader reader(&on_piece);
    for (std::size_t i = 0; i < body.size(); i += cut) {
      if (!reader.feed(body.substr(i, cut))) {
        break;
      }
    }
    return reader.finish();
  };
  std::string whole_pieces;
  std::string cut_pieces;
  const auto whole = read(body.size() + 1, whole_pieces);
  const auto cut = read(3, cut_pieces);
  SHIYE_FUZZ_CHECK(whole.ok() == cut.ok());
  if (whole.ok() && cut.ok()) {
    SHIYE_FUZZ_CHECK(*whole == *cut);
    SHIYE_FUZZ_CHECK(*whole == whole_pieces && *cut == cut_pieces);
  }
}

}  // namespace
}  // namespace shiye::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace shiye::fuzz;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view content_type = input.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  check_text_helpers(input);
  check_error_body(content_type, body);
  check_utf16_round_trip(body);
  // A reply is read from the raw bytes as sent and from the decoded text.
  check_reply(input);
  check_reply(body);
  check_reply(shiye::decode_body(body, content_type));
  check_stream(body);
  return 0;
}
