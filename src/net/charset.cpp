/*
 * Turns body bytes of a declared or marked encoding into UTF-8. decode_body_text picks the
 * encoding: a byte-order mark first, then the label that charset_of cuts from the Content-Type and
 * find_encoding looks up, and UTF-8 when neither gives one. UTF-8 goes through decode_utf8, the
 * rest through iconv. The only shared state is the label table and its index, both built on first
 * use and constant afterwards.
 */
#include "net/charset.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/text.h"

namespace varnisk::net {
namespace {

// The two names may differ: "euc-kr" is decoded as CP949, and "iso-8859-8-i" keeps its own name
// while sharing a decoder with "iso-8859-8". Labels must be written in lower case, since
// find_encoding lowers its key before the lookup.
struct Encoding {
  const char* name;   // WHATWG name
  const char* iconv;  // glibc iconv name
  std::vector<std::string_view> labels;
};

// The WHATWG label table for the encodings glibc can decode.
const std::vector<Encoding>& encodings() {
  // Function-local and const: the index in find_encoding keeps pointers to these rows, so the
  // table must not change or move once built.
  static const std::vector<Encoding> table = {
      {"utf-8", "UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"ibm866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"iso-8859-2", "ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
      {"iso-8859-3", "ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
      {"iso-8859-4", "ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
      {"iso-8859-5", "ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
      {"iso-8859-6", "ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"iso-8859-7", "ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"iso-8859-8", "ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"iso-8859-8-i", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"iso-8859-10", "ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"iso-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"iso-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"iso-8859-15", "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"iso-8859-16", "ISO-8859-16", {"iso-8859-16"}},
      {"koi8-r", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"koi8-u", "KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "CP874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", "CP1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", "CP1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"gbk", "GBK", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "GB18030", {"gb18030"}},
      {"big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"euc-jp", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"iso-2022-jp", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"shift_jis", "SHIFT_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"euc-kr", "CP949", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
      {"utf-16be", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"utf-16le", "UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
  };
  return table;
}

const Encoding* find_encoding(std::string_view label) {
  // Built once, on the first lookup. emplace keeps the first entry, so a label listed in two rows
  // would belong to the earlier one.
  static const auto index = [] {
    std::unordered_map<std::string_view, const Encoding*> map;
    for (const auto& e : encodings())
      for (auto l : e.labels) map.emplace(l, &e);
    return map;
  }();
  // The label is stripped of ASCII white space and lowered before the lookup: " Latin1\n" becomes
  // "latin1" and finds the windows-1252 row.
  std::string key(label);
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!key.empty() && is_space(key.front())) key.erase(0, 1);
  while (!key.empty() && is_space(key.back())) key.pop_back();
  key = core::ascii_lower(key);
  auto found = index.find(key);
  return found == index.end() ? nullptr : found->second;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string decode_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // A length of zero means that no valid sequence starts at i; the other branch then has to move
    // i forward by at least one byte, or the loop would not end.
    if (const std::size_t length = core::utf8_sequence_length(bytes, i)) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      i += core::utf8_invalid_length(bytes, i);
    }
  }
  return out;
}

// glibc's iconv_t is a void pointer, which lets a unique_ptr<void> own the descriptor and close it
// on each way out.
struct IconvClose {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Other encodings through iconv; a byte it cannot decode becomes U+FFFD and decoding goes on.
std::string decode_with_iconv(std::string_view bytes, const char* from) {
  iconv_t raw = iconv_open("UTF-8", from);
  // iconv_open reports failure as -1, not null, so this test must come before the unique_ptr takes
  // the handle, or the deleter would close an invalid one. An encoding this system's iconv lacks
  // is read as UTF-8.
  if (raw == reinterpret_cast<iconv_t>(-1)) return decode_utf8(bytes);
  std::unique_ptr<void, IconvClose> cd(raw);
  std::string out;
  std::vector<char> buffer(4096);
  // iconv's signature wants a char pointer it can advance; the input bytes themselves are not
  // written to.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t rc = iconv(raw, &in, &in_left, &dst, &dst_left);
    // What was converted before an error is kept, so this comes before the return code is looked
    // at.
    out.append(buffer.data(), buffer.size() - dst_left);
    // Any other result means that the input was consumed to its end.
    if (rc != static_cast<std::size_t>(-1)) break;
    // The 4096 byte buffer was full. iconv has already advanced in and in_left, so the next round
    // goes on from there with an empty buffer.
    if (errno == E2BIG) continue;
    // EILSEQ or a truncated sequence at the end: one replacement, skip one byte.
    out += kReplacement;
    ++in;
    --in_left;
    // Puts the descriptor back into its initial shift state, which matters for stateful encodings
    // such as ISO-2022-JP; with null buffers nothing is written.
    iconv(raw, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::optional<std::string> encoding_for_label(std::string_view label) {
  const Encoding* e = find_encoding(label);
  if (!e) return std::nullopt;
  return std::string(e->name);
}

std::optional<std::string> charset_of(std::string_view content_type) {
  // For text/html; charset="utf-8" the semicolon is at 9, the item loses its leading space, the
  // value its quotes, and the result is utf-8. The first charset parameter wins.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    auto param = content_type.substr(pos + 1);
    const auto next = param.find(';');
    auto item = param.substr(0, next);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos) {
      const std::string name = core::ascii_lower(item.substr(0, eq));
      auto value = item.substr(eq + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (name == "charset") return std::string(value);
    }
    // next counts from the start of param, which is pos + 1. In a/b;x=1;charset=l2 pos is 3 and
    // next is 3, so the next round starts at the semicolon at 7.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return std::nullopt;
}

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  // The mark is cut off before decoding so that it does not appear as U+FEFF at the start of the
  // text.
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return decode_with_iconv(bytes.substr(2), "UTF-16BE");
  if (bytes.starts_with("\xFF\xFE")) return decode_with_iconv(bytes.substr(2), "UTF-16LE");
  const Encoding* e = nullptr;
  if (content_type)
    if (auto label = charset_of(*content_type)) e = find_encoding(*label);
  // An unknown or absent label ends here too. UTF-8 skips iconv because decode_utf8 gives one
  // U+FFFD for a whole invalid subsequence, where the iconv loop gives one for each byte it skips.
  if (!e || std::string_view(e->name) == "utf-8") return decode_utf8(bytes);
  return decode_with_iconv(bytes, e->iconv);
}

}  // namespace varnisk::net
