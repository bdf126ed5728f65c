/*
 * Turns the raw bytes of a body into UTF-8 text. A byte order mark decides the encoding first;
 * without one, the charset parameter of the content type is lowercased, cleaned and looked up in a
 * table of labels. The table gives an iconv decoder name, and the bytes go through iconv or, for
 * UTF-8 and unknown labels, through utf8_lossy. Bad input costs replacement characters rather than
 * an error, so callers get a string with no failure to check.
 */
#include "openai/body_decoding.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>

#include "util/text.h"

namespace shiye {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes from 0x80 up become where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result is a view into `s`, so it must not outlive the string behind it.
std::string_view strip_ascii(std::string_view s) {
  const auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!s.empty() && ws(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && ws(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Web encoding labels to the iconv name of the same decoder. "utf-8" maps to
// itself; a label not listed here is not recognised (and decodes as UTF-8).
const std::map<std::string, std::string, std::less<>>& encodings() {
  // Built once, on first use, and only read afterwards. Keys must be lowercase, since charset_of
  // lowercases the label before the lookup.
  static const std::map<std::string, std::string, std::less<>> table = [] {
    std::map<std::string, std::string, std::less<>> t;
    const auto add = [&t](std::initializer_list<const char*> labels, const char* iconv_name) {
      for (const char* label : labels) {
        t.emplace(label, iconv_name);
      }
    };
    add({"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"},
        "UTF-8");
    add({"gbk", "gb2312", "chinese", "csgb2312", "csiso58gb231280", "gb_2312", "gb_2312-80",
         "iso-ir-58", "x-gbk"},
        "GB18030");
    add({"gb18030"}, "GB18030");
    add({"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}, "BIG5-HKSCS");
    add({"shift_jis", "csshiftjis", "ms932", "ms_kanji", "shift-jis", "sjis", "windows-31j",
         "x-sjis"},
        "CP932");
    add({"euc-jp", "cseucpkdfmtjapanese", "x-euc-jp"}, "EUC-JP");
    add({"iso-2022-jp", "csiso2022jp"}, "ISO-2022-JP");
    add({"euc-kr", "cseuckr", "csksc56011987", "iso-ir-149", "korean", "ks_c_5601-1987",
         "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"},
        "CP949");
    add({"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
         "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
         "us-ascii", "windows-1252", "x-cp1252"},
        "CP1252");
    add({"iso-8859-2", "iso8859-2", "latin2", "l2", "csisolatin2"}, "ISO-8859-2");
    add({"iso-8859-5", "iso8859-5", "cyrillic", "csisolatincyrillic"}, "ISO-8859-5");
    add({"iso-8859-15", "iso8859-15", "latin-9", "l9"}, "ISO-8859-15");
    add({"koi8-r", "koi8", "koi", "cskoi8r"}, "KOI8-R");
    add({"koi8-u", "koi8-ru"}, "KOI8-U");
    for (int cp = 1250; cp <= 1258; ++cp) {
      // 1252 is left out because both of its labels are already in the table above; 1251, for
      // example, gives "windows-1251" and "cp1251", both for CP1251.
      if (cp != 1252) {
        t.emplace("windows-" + std::to_string(cp), "CP" + std::to_string(cp));
        t.emplace("cp" + std::to_string(cp), "CP" + std::to_string(cp));
      }
    }
    add({"utf-16le", "utf-16", "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff"},
        "UTF-16LE");
    add({"utf-16be", "unicodefffe"}, "UTF-16BE");
    return t;
  }();
  return table;
}

// Converts with iconv; each byte iconv rejects becomes one U+FFFD.
std::string decode_with_iconv(std::string_view bytes, const std::string& from) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return utf8_lossy(bytes);
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Output is kept before the result is looked at: iconv may have converted a good stretch
    // before it stopped at an error or a full buffer.
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc != static_cast<std::size_t>(-1)) {
      continue;
    }
    // The buffer is full but the input is fine: `in` and `in_left` have moved on, so the next
    // round resumes there with an empty buffer.
    if (errno == E2BIG) {
      continue;
    }
    // EILSEQ: an invalid sequence; EINVAL: a sequence cut off at the end.
    out.append(kReplacementCharacter);
    // The cut-off tail gets a single replacement character, however many bytes it has.
    if (errno == EINVAL) {
      break;
    }
    // iconv leaves `in` at the start of the bad sequence, so stepping over one byte is what keeps
    // the loop from stalling. In GB18030, 41 FF 42 gives "A", U+FFFD, "B".
    ++in;
    --in_left;
    // Puts the converter back in its initial state, which matters for stateful encodings such as
    // ISO-2022-JP.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  const std::string lowered = lower(content_type);
  std::string_view rest = lowered;
  while (true) {
    const auto semi = rest.find(';');
    if (semi == std::string_view::npos) {
      return "";
    }
    // The first pass drops the media type itself, later ones a parameter that was not the charset.
    // `Text/HTML; Charset="GBK"` ends as gbk.
    rest.remove_prefix(semi + 1);
    std::string_view param = strip_ascii(rest.substr(0, rest.find(';')));
    if (param.starts_with("charset=")) {
      std::string_view value = strip_ascii(param.substr(8));
      // The size check keeps a lone quote, which is both front and back, from making size() - 2
      // wrap around.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(strip_ascii(value));
    }
  }
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  // A mark outranks the declared charset and is removed, so it does not show up in the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return utf8_lossy(bytes.substr(3));
  }
  if (bytes.starts_with("\xFF\xFE")) {
    return decode_with_iconv(bytes.substr(2), "UTF-16LE");
  }
  if (bytes.starts_with("\xFE\xFF")) {
    return decode_with_iconv(bytes.substr(2), "UTF-16BE");
  }
  const auto it = encodings().find(charset_of(content_type));
  if (it == encodings().end() || it->second == "UTF-8") {
    return utf8_lossy(bytes);
  }
  return decode_with_iconv(bytes, it->second);
}

}  // namespace shiye
