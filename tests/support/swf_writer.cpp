#include "tests/support/swf_writer.h"

#include <cstdio>
#include <initializer_list>

namespace {
constexpr int kTwips = 20;

struct BitWriter {
  std::vector<std::uint8_t> bytes;
  int used = 8;  // bits used of the last byte
  void put(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if ((v >> i) & 1u) bytes.back() |= static_cast<std::uint8_t>(0x80u >> used);
      ++used;
    }
  }
  void put_signed(std::int32_t v, int n) { put(static_cast<std::uint32_t>(v) & ((n >= 32) ? ~0u : ((1u << n) - 1)), n); }
  void align() { used = 8; }
  void u8(std::uint8_t v) {
    align();
    bytes.push_back(v);
  }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v & 0xff));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
};

// Bits that hold every value as a signed field.
int signed_bits(std::initializer_list<std::int32_t> values) {
  int n = 1;
  for (std::int32_t v : values) {
    while (!(v >= -(1 << (n - 1)) && v < (1 << (n - 1)))) ++n;
  }
  return n;
}

void rect(BitWriter& w, std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1) {
  const int n = signed_bits({x0, x1, y0, y1});
  w.put(static_cast<std::uint32_t>(n), 5);
  w.put_signed(x0, n);
  w.put_signed(x1, n);
  w.put_signed(y0, n);
  w.put_signed(y1, n);
  w.align();
}

void tag(std::vector<std::uint8_t>& out, int code, const std::vector<std::uint8_t>& body) {
  const std::size_t n = body.size();
  if (n < 63) {
    const std::uint16_t head = static_cast<std::uint16_t>(code << 6 | static_cast<int>(n));
    out.push_back(head & 0xff);
    out.push_back(head >> 8);
  } else {
    const std::uint16_t head = static_cast<std::uint16_t>(code << 6 | 63);
    out.push_back(head & 0xff);
    out.push_back(head >> 8);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), body.begin(), body.end());
}

std::vector<std::uint8_t> place(bool first, std::int32_t tx, std::int32_t ty) {
  BitWriter w;
  // Has matrix, and in the first frame the character, else a move.
  w.u8(first ? 0x06 : 0x05);
  w.u16(1);  // depth
  if (first) w.u16(1);  // character id
  w.align();
  w.put(0, 1);  // no scale
  w.put(0, 1);  // no rotation
  const int n = signed_bits({tx, ty});
  w.put(static_cast<std::uint32_t>(n), 5);
  w.put_signed(tx, n);
  w.put_signed(ty, n);
  w.align();
  return w.bytes;
}
}  // namespace

int swf_square_x(const SwfMovie& m, int frame) { return m.start_x + m.step_x * frame; }

std::vector<std::uint8_t> write_swf(const SwfMovie& m) {
  std::vector<std::uint8_t> tags;
  // Background colour.
  tag(tags, 9, {m.background[0], m.background[1], m.background[2]});
  // The square: shape 1, drawn from (0, 0) to (side, side) in twips.
  const std::int32_t side = m.square * kTwips;
  {
    BitWriter w;
    w.u16(1);
    rect(w, 0, side, 0, side);
    w.u8(1);     // one fill style
    w.u8(0x00);  // solid
    w.u8(m.square_colour[0]);
    w.u8(m.square_colour[1]);
    w.u8(m.square_colour[2]);
    w.u8(0);  // no line styles
    w.u8(0x10);  // 1 fill bit, 0 line bits
    // Style change: move to (0, 0), fill style 1 = 1.
    w.put(0, 1);
    w.put(0b00101, 5);  // new styles 0, line 0, fill1 1, fill0 0, move to 1
    w.put(1, 5);        // move bits
    w.put(0, 1);
    w.put(0, 1);
    w.put(1, 1);  // fill style 1
    // Four straight edges: right, down, left, up.
    const int n = signed_bits({side, -side});
    auto edge = [&](bool vertical, std::int32_t d) {
      w.put(1, 1);  // edge
      w.put(1, 1);  // straight
      w.put(static_cast<std::uint32_t>(n - 2), 4);
      w.put(0, 1);  // not a general line
      w.put(vertical ? 1 : 0, 1);
      w.put_signed(d, n);
    };
    edge(false, side);
    edge(true, side);
    edge(false, -side);
    edge(true, -side);
    w.put(0, 6);  // end of shape
    w.align();
    tag(tags, 2, w.bytes);
  }
  for (int f = 0; f < m.frames; ++f) {
    if (f == 0 && !m.get_url.empty()) {
      // DoAction: ActionGetURL (0x83) with the address and the target, then
      // the end of the actions.
      const std::string target = "_level1";
      const std::size_t n = m.get_url.size() + 1 + target.size() + 1;
      std::vector<std::uint8_t> action = {0x83, static_cast<std::uint8_t>(n & 0xff), static_cast<std::uint8_t>(n >> 8)};
      action.insert(action.end(), m.get_url.begin(), m.get_url.end());
      action.push_back(0);
      action.insert(action.end(), target.begin(), target.end());
      action.push_back(0);
      action.push_back(0);
      tag(tags, 12, action);
    }
    tag(tags, 26, place(f == 0, swf_square_x(m, f) * kTwips, m.y * kTwips));
    tag(tags, 1, {});
  }
  tag(tags, 0, {});

  BitWriter head;
  rect(head, 0, m.width * kTwips, 0, m.height * kTwips);
  head.u8(0);
  head.u8(static_cast<std::uint8_t>(m.frame_rate));
  head.u16(static_cast<std::uint16_t>(m.frames));
  std::vector<std::uint8_t> out = {'F', 'W', 'S', static_cast<std::uint8_t>(m.version), 0, 0, 0, 0};
  out.insert(out.end(), head.bytes.begin(), head.bytes.end());
  out.insert(out.end(), tags.begin(), tags.end());
  const std::uint32_t size = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return out;
}

bool write_swf_file(const std::string& path, const SwfMovie& movie) {
  const std::vector<std::uint8_t> bytes = write_swf(movie);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}
