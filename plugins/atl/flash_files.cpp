/*
 * Backs the Flash control's URI scheme and movie probing with plain functions and no shared state.
 * Request paths are sorted into page, movie, player file or refusal, and served names get a
 * content type from their extension. A movie's header is decoded through an MSB-first bit reader,
 * with the first bytes of "CWS" movies inflated by zlib first. Shift-JIS engine paths are resolved
 * one component at a time, falling back to a case-blind folder scan.
 */
#include "plugins/atl/flash_files.h"

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace flash_files {

namespace {
constexpr std::size_t kMaxFileName = 128;

// No '/' or '\' can pass, and a leading '.' is refused, so "." and ".." never get through. For
// example, "ruffle.js" passes, while "../x" and ".cfg" fail on their first byte.
bool plain_name(std::string_view s) {
  if (s.empty() || s.size() > kMaxFileName || s[0] == '.') return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Reads fields of n bits, most significant bit first.
struct Bits {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t bit = 0;
  bool ok = true;
  // Takes bits MSB-first: from byte 0xA0, take(3) gives 0b101 = 5. Past the end it clears ok and
  // returns 0, and bit does not advance, so every later take fails too.
  std::uint32_t take(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const std::size_t byte = bit >> 3;
      if (byte >= size) {
        ok = false;
        return 0;
      }
      v = (v << 1) | ((data[byte] >> (7 - (bit & 7))) & 1u);
      ++bit;
    }
    return v;
  }
  std::int32_t take_signed(int n) {
    const std::uint32_t v = take(n);
    // take(0) has already returned 0; this early return avoids the shift by -1 below.
    if (n == 0) return 0;
    const std::uint32_t sign = 1u << (n - 1);
    // Sign-extends the n-bit field. For n=3 and v=0b110: sign=4, (6^4)-4 = 2-4 = -2.
    return static_cast<std::int32_t>((v ^ sign) - sign);
  }
};

// Only ASCII letters fold case; other bytes, such as Shift-JIS lead bytes, must match exactly.
// Both strings must also end together.
bool ascii_equal_nocase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return a[i] == 0 && i == b.size();
}

bool sjis_to_utf8(const char* sjis, std::string* out) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in(sjis);
  // The buffer allows three UTF-8 bytes per input byte, plus slack.
  std::vector<char> buf(in.size() * 3 + 4);
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = buf.data();
  std::size_t dst_left = buf.size();
  const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  // Fails on invalid or truncated input (r is -1) or on input left unconverted.
  if (r == static_cast<std::size_t>(-1) || src_left != 0) return false;
  out->assign(buf.data(), static_cast<std::size_t>(dst - buf.data()));
  return true;
}
}  // namespace

Target parse_request_path(std::string_view path, std::string* file) {
  // Cleared first, so file is empty for every result other than kPlayerFile.
  file->clear();
  if (path == "/" || path == "/index.html") return Target::kPage;
  if (path == "/movie.swf") return Target::kMovie;
  constexpr std::string_view kPlayer = "/ruffle/";
  // Requires at least one byte after "/ruffle/"; the rest must pass plain_name.
  if (path.size() > kPlayer.size() && path.substr(0, kPlayer.size()) == kPlayer) {
    const std::string_view name = path.substr(kPlayer.size());
    if (!plain_name(name)) return Target::kRefused;
    file->assign(name);
    return Target::kPlayerFile;
  }
  return Target::kRefused;
}

// Suffixes are matched case-sensitively, so "A.JS" falls through to octet-stream.
const char* content_type_of(std::string_view name) {
  if (ends_with(name, ".wasm")) return "application/wasm";
  if (ends_with(name, ".js")) return "text/javascript";
  if (ends_with(name, ".map") || ends_with(name, ".json")) return "application/json";
  if (ends_with(name, ".html")) return "text/html";
  if (ends_with(name, ".swf")) return "application/x-shockwave-flash";
  return "application/octet-stream";
}

bool read_swf_header(const std::uint8_t* data, std::size_t size, SwfHeader* out) {
  *out = SwfHeader{};
  if (!data || size < 8) return false;
  // Bytes 0-2 are the signature, byte 3 the version, and bytes 4-7 a length that is not read.
  const bool plain = data[0] == 'F' && data[1] == 'W' && data[2] == 'S';
  const bool packed = data[0] == 'C' && data[1] == 'W' && data[2] == 'S';
  if (!plain && !packed) return false;
  // The stage rectangle (at most 5 + 4 * 31 bits = 17 bytes), the frame
  // rate and the frame count follow the 8 bytes of signature and length.
  constexpr std::size_t kHeaderMost = 17 + 4;
  std::uint8_t unpacked[kHeaderMost];
  const std::uint8_t* body = data + 8;
  std::size_t body_size = size - 8;
  if (packed) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data + 8);
    // The input count is capped to fit zlib's uInt.
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(size - 8, 1u << 30));
    z.next_out = unpacked;
    z.avail_out = sizeof unpacked;
    // Only the 21 header bytes are wanted. Z_BUF_ERROR is accepted because the output fills, or
    // the input runs short, before the stream ends; body_size counts what was actually produced.
    const int r = inflate(&z, Z_SYNC_FLUSH);
    body_size = sizeof unpacked - z.avail_out;
    inflateEnd(&z);
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return false;
    body = unpacked;
  }
  Bits bits{body, body_size};
  // The rectangle starts with a 5-bit field width n (0-31), followed by four signed n-bit fields.
  const int n = static_cast<int>(bits.take(5));
  const std::int32_t x_min = bits.take_signed(n), x_max = bits.take_signed(n);
  const std::int32_t y_min = bits.take_signed(n), y_max = bits.take_signed(n);
  if (!bits.ok) return false;
  // The rectangle is padded to a byte boundary. With n=15, 5+60=65 bits, so at=9 and the body
  // needs 13 bytes.
  const std::size_t at = (bits.bit + 7) / 8;
  if (at + 4 > body_size) return false;
  // The version comes from the unpacked byte 3 for both signatures.
  out->version = data[3];
  // Subtracting in 64 bits keeps x_max - x_min from overflowing int32 before it is narrowed.
  out->width_twips = static_cast<int>(static_cast<std::int64_t>(x_max) - x_min);
  out->height_twips = static_cast<int>(static_cast<std::int64_t>(y_max) - y_min);
  // An 8.8 little-endian value: bytes 0x80, 0x0C give 12 + 128/256 = 12.5 fps.
  out->frame_rate = body[at + 1] + body[at] / 256.0;
  // Frame count is a little-endian 16-bit value.
  out->frame_count = body[at + 2] | (body[at + 3] << 8);
  return true;
}

bool real_path_of(const char* sjis_path, std::string* real) {
  std::string utf8;
  if (!sjis_path || !sjis_to_utf8(sjis_path, &utf8)) return false;
  // Separators are swapped only after conversion, because a Shift-JIS trail byte may equal '\',
  // while no UTF-8 multibyte byte does.
  for (char& c : utf8)
    if (c == '\\') c = '/';
  // An absolute path keeps its root; a relative one starts from the current folder ("" below, "."
  // for opendir).
  std::string at = utf8.size() > 0 && utf8[0] == '/' ? "/" : "";
  std::size_t pos = 0;
  // The bound is pos <= size so that the final component, after the last '/', is also visited.
  while (pos <= utf8.size()) {
    std::size_t next = utf8.find('/', pos);
    if (next == std::string::npos) next = utf8.size();
    const std::string part = utf8.substr(pos, next - pos);
    pos = next + 1;
    // Empty parts from doubled or trailing separators, and ".", are skipped; ".." is joined
    // without a lookup.
    if (part.empty() || part == ".") continue;
    std::string joined = at + part;
    struct stat st;
    // An exact match found by stat wins; only on a miss is the folder scanned.
    if (part != ".." && stat(joined.c_str(), &st) != 0) {
      // Not there as written: the entry of the folder that matches without case.
      DIR* dir = opendir(at.empty() ? "." : at.c_str());
      if (!dir) return false;
      bool found = false;
      // The first entry in readdir order that matches without case is taken.
      while (dirent* e = readdir(dir)) {
        if (ascii_equal_nocase(e->d_name, part)) {
          joined = at + e->d_name;
          found = true;
          break;
        }
      }
      closedir(dir);
      if (!found) return false;
    }
    at = joined;
    // The '/' is added only while unread bytes remain. A trailing separator leaves "a/", which the
    // line below trims unless it is the root "/".
    if (pos <= utf8.size()) at += '/';
  }
  if (!at.empty() && at.back() == '/' && at.size() > 1) at.pop_back();
  struct stat st;
  // Only a regular file counts, so a path naming a folder fails.
  if (stat(at.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *real = at;
  return true;
}

}  // namespace flash_files
