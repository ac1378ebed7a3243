// Writes a game folder: the compiled engine files of a game text (the
// demo's demo.game or an author's own), the files named on the command line,
// and those of the demo's pictures (demo_scene.h), frame set and movies that
// the game text names.
//   make_demo <demo.game> <game folder> [<archive name>]
// With an archive name the compiled engine files are also packed into that
// archive in the folder, as a game ships them: the engine then counts its
// scripts as compiled and needs no outside compiler.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <webp/encode.h>

#include "demo/demo_movies.h"
#include "demo/engine_errors.h"
#include "engine/frame/media_locator.h"
#include "demo/demo_scene.h"
#include "platform/files.h"
#include "tests/support/game_writer.h"
#include "tests/support/zcg_writer.h"
#include "tests/support/zpf_writer.h"

namespace {

// A command-list line: parameters 0 .. count-1, numbers unless listed as
// texts or as raw expression code.
std::string command_line(int id, const char* name, int count, std::initializer_list<int> texts,
                         std::initializer_list<int> raws = {}) {
  std::string line = "command " + std::to_string(id) + " " + name;
  for (int i = 0; i < count; ++i) {
    const char* kind = "num";
    for (int t : texts) if (t == i) kind = "text";
    for (int r : raws) if (r == i) kind = "raw";
    line += " p" + std::to_string(i) + ":" + kind + ":0";
  }
  return line + "\n";
}

// The commands the demo uses beyond the standard list, with their
// parameters; a game text that lists one of them itself keeps its own line.
std::string demo_commands(const std::string& game) {
  std::string lines;
  std::istringstream all(
      command_line(1, "layer", 58, {0, 43, 46, 47, 48, 51}) +  // layer
         command_line(2, "draw", 71, {0, 1, 2, 3, 11}) +           // layer drawing
         command_line(5, "clipset", 2, {1}) +                      // clipboard
         command_line(10, "dialog", 22, {0, 1, 9}) +               // message box, text input
         command_line(20, "save", 18, {0, 1, 2, 8, 10}) +          // layer saving
         command_line(21, "filequery", 8, {0, 1, 2, 3}) +          // file questions
         command_line(26, "style", 12, {2}) +                      // text style
         command_line(28, "rate", 2, {}) +                         // frame rate
         command_line(60, "math", 23, {3}, {1, 2}) +               // math
         command_line(62, "menuset", 7, {0, 1}) +                  // menu items
         command_line(63, "popup", 2, {0}) +                       // popup menu
         command_line(69, "cursor", 11, {10}) +                    // mouse cursor
         command_line(89, "sound", 14, {0, 2}) +                   // sound objects
         command_line(102, "arraymod", 29, {}) +                   // number <-> text, arrays
         command_line(100, "tray", 4, {1, 2, 3}) +                 // notification-area icon
         command_line(105, "window", 26, {21, 22, 23, 24}) +       // window set-up
         command_line(107, "windowquery", 18, {}) +                // window query
         command_line(109, "frames", 4, {0, 2}) +                  // frame sets
         command_line(112, "append", 1, {}));                      // text record
  for (std::string line; std::getline(all, line);) {
    const std::string head = line.substr(0, line.find(' ', 8) + 1);  // "command <id> "
    if (game.compare(0, head.size(), head) != 0 && game.find("\n" + head) == std::string::npos) lines += line + "\n";
  }
  return lines;
}

// The text style, then each drawing step of demo_scene.h followed by a wait
// of one frame.
std::string draw_steps() {
  std::string s = "instr 26\narg 2 text : \"" + std::string(demo::kTextFace) + "\"\n";
  s += "arg 9 int : I:" + std::to_string(demo::kTextSize) + "\narg 10 int : I:" + std::to_string(demo::kTextSize) + "\n";
  s += "arg 4 int : I:" + std::to_string(demo::kTextColour) + "\narg 5 int : I:" + std::to_string(demo::kTextSecondColour) +
       "\n";
  for (const demo::DrawStep& d : demo::kDrawSteps) {
    s += "instr 2\narg 0 text : \"" + std::string(d.layer) + "\"\n";
    s += "arg " + std::to_string(d.op) + " int : I:0\narg 9 int : L:" + std::to_string(d.value) + "\n";
    if (d.x0 >= 0) {
      const int c[4] = {d.x0, d.y0, d.x1, d.y1};
      for (int i = 0; i < 4; ++i) s += "arg " + std::to_string(12 + i) + " int : I:" + std::to_string(c[i]) + "\n";
    }
    if (d.text) s += "arg 11 text : \"" + std::string(d.text) + "\"\n";
    s += "wait I:1\n";
  }
  return s;
}

void put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 2; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 24-bit BMP file, rows bottom-up.
std::vector<std::uint8_t> bmp_bytes(int w, int h, const std::vector<std::uint32_t>& px) {
  const int row = (w * 3 + 3) / 4 * 4;
  std::string b = "BM";
  put32(b, static_cast<std::uint32_t>(54 + row * h));
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(w));
  put32(b, static_cast<std::uint32_t>(h));
  put16(b, 1);
  put16(b, 24);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  for (int y = h - 1; y >= 0; --y) {
    std::string r;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = px[static_cast<std::size_t>(y) * w + x];
      r += static_cast<char>(p & 0xFF);
      r += static_cast<char>((p >> 8) & 0xFF);
      r += static_cast<char>((p >> 16) & 0xFF);
    }
    r.resize(static_cast<std::size_t>(row), '\0');
    b += r;
  }
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

// The engine's error texts as game-text lines, for "@engine_errors".
std::string engine_error_lines() {
  std::string lines;
  for (const demo::ErrorText& e : demo::kEngineErrorTexts)
    lines += "error " + std::to_string(e.number) + " " + e.text + "\n";
  return lines;
}

// The texts of the C runtime's errno numbers 0-36 in the command list (the
// engine shows one when a save can't be written), in the game's language; a
// game text's own "errno <n>" line replaces its number's.
const char* const kErrnoTexts[37] = {
    "エラーはありません",
    "その操作は許されていません",
    "ファイルまたはフォルダがありません",
    "プロセスがありません",
    "割り込まれました",
    "読み書きに失敗しました",
    "装置またはアドレスがありません",
    "引数が長すぎます",
    "実行できる形式ではありません",
    "ファイルの番号が正しくありません",
    "子プロセスがありません",
    "いまは使えません。しばらくしてからもう一度試してください",
    "メモリが足りません",
    "書き込みが許されていません（読み取り専用のファイルまたはフォルダです）",
    "アドレスが正しくありません",
    "不明なエラーです",
    "ほかのプログラムが使っています",
    "同じ名前のファイルがすでにあります",
    "別のドライブへは移せません",
    "装置がありません",
    "フォルダではありません",
    "フォルダです",
    "引数が正しくありません",
    "システム全体で開いているファイルが多すぎます",
    "開いているファイルが多すぎます",
    "その装置にはできない操作です",
    "不明なエラーです",
    "ファイルが大きすぎます",
    "ディスクの空き容量が足りません",
    "その位置へは移れません",
    "読み取り専用のドライブです",
    "リンクが多すぎます",
    "読み手のいないパイプに書き込みました",
    "数の範囲の外です",
    "結果が大きすぎます",
    "不明なエラーです",
    "デッドロックになるため止めました",
};

std::string errno_lines(const std::string& game) {
  std::string lines;
  for (int e = 0; e < 37; ++e) {
    const std::string head = "errno " + std::to_string(e) + " ";
    if (game.compare(0, head.size(), head) != 0 && game.find("\n" + head) == std::string::npos)
      lines += head + kErrnoTexts[e] + "\n";
  }
  return lines;
}

// The game text with its tokens ("@draw_steps", "@engine_errors": a line
// that is exactly the token) replaced by their lines, and for each line of
// the result the line of the game text it comes from (the token's line for
// the lines it became).
struct ExpandedText {
  std::string text;
  std::vector<u32> source_lines;
};
ExpandedText expand_tokens(const std::string& game, const std::vector<std::pair<std::string, std::string>>& tokens) {
  ExpandedText out;
  std::istringstream in(game);
  std::set<std::string> done;
  u32 n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    std::string bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    bool replaced = false;
    for (const auto& [token, lines] : tokens) {
      if (bare != token || done.count(token)) continue;
      done.insert(token);
      std::istringstream each(lines);
      for (std::string l; std::getline(each, l);) {
        out.text += l + "\n";
        out.source_lines.push_back(n);
      }
      replaced = true;
    }
    if (replaced) continue;
    out.text += line + "\n";
    out.source_lines.push_back(n);
  }
  return out;
}

// True when the game text names the file: the name in double quotes, in
// any case (the engine finds files without regard to case). The demo's own
// pictures and movies are written only for a game that names them.
bool named_in(const std::string& game, const std::string& file) {
  auto lower = [](std::string t) {
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
  };
  return lower(game).find("\"" + lower(file) + "\"") != std::string::npos;
}

// The lower-case name an item has in the archive ('\\' separators).
std::string archive_name(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// ---- the data-file checker's list ----
// "ztfchk.ini" names every file the writer put into the game folder with its
// CRC-32: path relative to the folder with '\' separators, a TAB, the value
// in upper-case hexadecimal, CR LF.
bool write_check_list(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), folder).generic_string();
    if (rel == "ztfchk.ini") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string name;
    if (!in.good() && !in.eof()) return false;
    if (utf8_to_sjis(rel.c_str(), &name) != 0) return false;
    std::replace(name.begin(), name.end(), '/', '\\');
    char value[16];
    std::snprintf(value, sizeof value, "%08lX",
                  crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    lines.push_back(name + "\t" + value + "\r\n");
  }
  if (ec) return false;
  std::sort(lines.begin(), lines.end());
  std::ofstream f(folder + "/ztfchk.ini", std::ios::binary);
  for (const std::string& l : lines) f << l;
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  // The checker's list, over the finished game folder.
  if (argc == 3 && std::string(argv[1]) == "--check-list") {
    if (write_check_list(argv[2])) return 0;
    std::fprintf(stderr, "make_demo: cannot write ztfchk.ini\n");
    return 1;
  }
  const bool ship = argc > 1 && std::string(argv[1]) == "--ship";
  const int first = ship ? 2 : 1;
  const int args = argc - first;
  if ((ship && args < 3) || (!ship && args != 2 && args != 3)) {
    std::fprintf(stderr,
                 "usage: make_demo <demo.game> <game folder> [<archive name>]\n"
                 "       make_demo --ship <demo.game> <game folder> <archive name> [<file to pack>...]\n"
                 "       make_demo --check-list <game folder>\n");
    return 2;
  }
  const char* game_file = argv[first];
  const std::string folder = argv[first + 1];
  const char* archive = args >= 3 ? argv[first + 2] : nullptr;
  std::ifstream in(game_file);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "make_demo: cannot read %s\n", game_file);
    return 1;
  }
  // Every data file of the game, by its name in the folder ("ztbin\\..."
  // for the compiled engine files).
  GameFiles data;
  const std::string game = text.str();
  try {
    ExpandedText expanded =
        expand_tokens(game, {{"@draw_steps", draw_steps()}, {"@engine_errors", engine_error_lines()}});
    // The commands the writer adds and the errno texts come after the game's
    // own lines, so that the lines the engine shows are the game text's.
    const std::string added = demo_commands(expanded.text) + errno_lines(expanded.text);
    // The game's texts are Shift-JIS, as the engine reads them.
    std::string sjis;
    if (utf8_to_sjis((expanded.text + added).c_str(), &sjis) != 0)
      throw std::runtime_error(std::string(game_file) + ": the game text has no Shift-JIS form");
    GameSource source;
    source.name = std::filesystem::path(game_file).filename().string();
    source.lines = expanded.source_lines;
    data = build_game(sjis, source);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo: %s\n", e.what());
    return 1;
  }
  // The demo's own pictures, each only when the game text names it.
  // The background also as a zlib ZCG.
  const demo::Picture& bg = demo::kPictures[0];
  if (named_in(game, demo::kBackgroundZcg))
    data[demo::kBackgroundZcg] = fixtures::write_zcg(demo::picture_pixels(0), bg.width, bg.height, kZcgZlib);
  for (int i = 0; i < demo::kPictureCount; ++i) {
    const demo::Picture& p = demo::kPictures[i];
    if (named_in(game, p.file)) data[p.file] = bmp_bytes(p.width, p.height, demo::picture_pixels(i));
  }
  // The card also as a lossless WebP, encoded through libwebp.
  if (named_in(game, demo::kCardWebp)) {
    const demo::Picture& card = demo::kPictures[1];
    const std::vector<std::uint32_t> px = demo::picture_pixels(1);
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessBGRA(reinterpret_cast<const std::uint8_t*>(px.data()), card.width,
                                                 card.height, card.width * 4, &out);
    if (n == 0) {
      std::fprintf(stderr, "make_demo: cannot encode %s\n", demo::kCardWebp);
      return 1;
    }
    data[demo::kCardWebp] = std::vector<std::uint8_t>(out, out + n);
    WebPFree(out);
  }
  if (named_in(game, demo::kFrameSetFile)) data[demo::kFrameSetFile] = demo::frame_set_file();
  if (named_in(game, demo::kTrayIconFile))
    data[demo::kTrayIconFile] = bmp_bytes(demo::kTrayIconSize, demo::kTrayIconSize, demo::tray_icon_pixels());
  // The corner layer's picture until its clip plays.
  if (named_in(game, demo::kCornerLayerPicture))
    data[demo::kCornerLayerPicture] = bmp_bytes(
        demo::kCornerW, demo::kCornerH,
        std::vector<std::uint32_t>(static_cast<std::size_t>(demo::kCornerW) * demo::kCornerH, 0xFF181824u));
  // Files named after the archive are packed under their own names (the
  // demo's sounds, a game's own pictures and sounds).
  for (int i = first + 3; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!f.good() && !f.eof()) {
      std::fprintf(stderr, "make_demo: cannot read %s\n", argv[i]);
      return 1;
    }
    data[std::filesystem::path(argv[i]).filename().string()] = std::move(bytes);
  }

  // Shipped (--ship): every data file in the archive, nothing loose but the
  // movies. Otherwise every file loose, and with an archive name the
  // compiled engine files also in the archive and the ZCG background only
  // there: the engine then counts its scripts as compiled.
  auto packed = [&](const std::string& name) {
    return archive && (ship || name.rfind("ztbin\\", 0) == 0 || name == demo::kBackgroundZcg);
  };
  auto loose = [&](const std::string& name) { return !ship && !(archive && name == demo::kBackgroundZcg); };
  GameFiles loose_files;
  std::vector<ZpfItem> items;
  for (const auto& [name, bytes] : data) {
    if (loose(name)) loose_files[name] = bytes;
    if (packed(name)) {
      // Each entry carries the media type of its extension (it decides the
      // decoder of a sound or picture found in the archive).
      const std::string entry = archive_name(name);
      items.push_back(zpf_item(entry, std::string(bytes.begin(), bytes.end()), 0,
                               static_cast<std::uint8_t>(media_type_from_extension(entry.c_str()))));
    }
  }
  if (!write_game_folder(folder, loose_files)) {
    std::fprintf(stderr, "make_demo: cannot write %s\n", folder.c_str());
    return 1;
  }
  if (archive && !write_zpf_file(folder + "/" + archive, items)) {
    std::fprintf(stderr, "make_demo: cannot write %s\n", archive);
    return 1;
  }
  // The demo's movies lie loose (the engine plays them from files), for a
  // game that names them.
  const std::string movies =
      demo::write_demo_movies(folder, named_in(game, demo::kIntroMovie), named_in(game, demo::kCornerClip));
  if (!movies.empty()) {
    std::fprintf(stderr, "make_demo: %s\n", movies.c_str());
    return 1;
  }
  return 0;
}
