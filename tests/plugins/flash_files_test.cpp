// What the Flash control reads without WebKit: its scheme's request paths,
// movie headers (plain and zlib-packed, from the test writer) and the real
// path of a Shift-JIS movie path.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/atl/flash_files.h"
#include "tests/support/swf_writer.h"

namespace {
using flash_files::Target;

// The output string starts as "x" in each case, so a case expecting "" shows the call clears the
// file name for every target but a player file instead of leaving it untouched; only a single
// plain name directly under /ruffle/ counts as a player file, and the movie and page paths match
// only as written, case included.
TEST(FlashFiles, RequestPathsNameOnlyThePageTheMovieAndPlainPlayerFiles) {
  struct Case {
    const char* path;
    Target target;
    const char* file;
  } cases[] = {
      {"/", Target::kPage, ""},
      {"/index.html", Target::kPage, ""},
      {"/movie.swf", Target::kMovie, ""},
      {"/ruffle/ruffle.js", Target::kPlayerFile, "ruffle.js"},
      {"/ruffle/826bb0938097485a2c9d.wasm", Target::kPlayerFile, "826bb0938097485a2c9d.wasm"},
      {"/ruffle/", Target::kRefused, ""},
      {"/ruffle/../secret", Target::kRefused, ""},
      {"/ruffle/..", Target::kRefused, ""},
      {"/ruffle/.hidden", Target::kRefused, ""},
      {"/ruffle/a/b.js", Target::kRefused, ""},
      {"/ruffle/a%2fb.js", Target::kRefused, ""},
      {"/ruffle/a\\b.js", Target::kRefused, ""},
      {"/Movie.swf", Target::kRefused, ""},
      {"/etc/passwd", Target::kRefused, ""},
      {"", Target::kRefused, ""},
      {"index.html", Target::kRefused, ""},
  };
  for (const Case& c : cases) {
    std::string file = "x";
    EXPECT_EQ(flash_files::parse_request_path(c.path, &file), c.target) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
  std::string file;
  // A 129-character name after /ruffle/ must be refused even though it is otherwise plain.
  EXPECT_EQ(flash_files::parse_request_path(std::string(std::string("/ruffle/") + std::string(129, 'a')), &file),
            Target::kRefused);
  // The length 13 keeps the embedded NUL ("/ruffle/" is 8, "a" 1, NUL 1, ".js" 3); built from the
  // literal alone, the string would stop at "/ruffle/a" and test nothing new.
  EXPECT_EQ(flash_files::parse_request_path(std::string("/ruffle/a\0.js", 13), &file), Target::kRefused);
  EXPECT_STREQ(flash_files::content_type_of("core.wasm"), "application/wasm");
  EXPECT_STREQ(flash_files::content_type_of("ruffle.js"), "text/javascript");
  EXPECT_STREQ(flash_files::content_type_of("index.html"), "text/html");
}

TEST(FlashFiles, HeadersOfPlainAndPackedMoviesGiveFramesRateAndStage) {
  // 65535 is the largest count the header's 16-bit frame field holds, and stage sizes come back in
  // twips, 20 to a pixel, so 550 becomes 11000.
  for (int frames : {1, 24, 300, 65535}) {
    SwfMovie m;
    m.frames = frames;
    m.frame_rate = 30;
    m.width = 550;
    m.height = 400;
    const std::vector<std::uint8_t> plain = write_swf(m);
    flash_files::SwfHeader h;
    ASSERT_TRUE(flash_files::read_swf_header(plain.data(), plain.size(), &h)) << frames;
    EXPECT_EQ(h.frame_count, frames);
    EXPECT_EQ(h.frame_rate, 30.0);
    EXPECT_EQ(h.width_twips, 550 * 20);
    EXPECT_EQ(h.height_twips, 400 * 20);
    EXPECT_EQ(h.version, 8);
    // The same packed: signature, version and length stay, the rest is zlib's.
    std::vector<std::uint8_t> packed(plain.begin(), plain.begin() + 8);
    packed[0] = 'C';
    // compress() shrinks n from this worst-case bound to the bytes it actually wrote, so only
    // those are appended.
    uLongf n = compressBound(plain.size() - 8);
    std::vector<std::uint8_t> z(n);
    ASSERT_EQ(compress(z.data(), &n, plain.data() + 8, plain.size() - 8), Z_OK);
    packed.insert(packed.end(), z.begin(), z.begin() + static_cast<long>(n));
    ASSERT_TRUE(flash_files::read_swf_header(packed.data(), packed.size(), &h)) << frames;
    EXPECT_EQ(h.frame_count, frames);
    // Cut short before the frame count: no header.
    EXPECT_FALSE(flash_files::read_swf_header(plain.data(), 12, &h));
  }
  // A 'Z' signature marks an LZMA-packed movie, which the reader refuses rather than guessing at
  // its contents.
  const std::uint8_t lzma[] = {'Z', 'W', 'S', 13, 0, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  flash_files::SwfHeader h;
  EXPECT_FALSE(flash_files::read_swf_header(lzma, sizeof lzma, &h));
  // 'C' promises zlib data but what follows is no zlib stream, so unpacking fails and no header is
  // given.
  const std::uint8_t broken[] = {'C', 'W', 'S', 8, 0, 1, 0, 0, 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_FALSE(flash_files::read_swf_header(broken, sizeof broken, &h));
}

// The tree on disk uses different case and UTF-8 names; the lookup must turn the Shift-JIS name
// into the on-disk one and match each part of the path without case.
TEST(FlashFiles, ShiftJisPathsAreFoundWithoutCaseAsTheEngineFindsFiles) {
  char folder[] = "/tmp/klflashfXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string base = folder;
  ASSERT_EQ(std::system(("mkdir -p '" + base + "/Data/\xe5\x8b\x95\xe7\x94\xbb' && touch '" + base +
                         "/Data/\xe5\x8b\x95\xe7\x94\xbb/Op.SWF'").c_str()),
            0);
  // mkdtemp's folder has '/' separators, so the loop gives the whole path the backslash form the
  // host passes.
  std::string sjis = base + "\\data\\\x93\xae\x89\xe6\\op.swf";  // "動画" in Shift-JIS
  for (char& c : sjis)
    if (c == '/') c = '\\';
  std::string real;
  ASSERT_TRUE(flash_files::real_path_of(sjis.c_str(), &real));
  EXPECT_EQ(real, base + "/Data/\xe5\x8b\x95\xe7\x94\xbb/Op.SWF");
  EXPECT_FALSE(flash_files::real_path_of((base + "\\data\\gone.swf").c_str(), &real));
  // A folder is not a movie.
  EXPECT_FALSE(flash_files::real_path_of((base + "\\data").c_str(), &real));
  // A byte that is no Shift-JIS character.
  EXPECT_FALSE(flash_files::real_path_of((base + "\\\x80\xff.swf").c_str(), &real));
  std::system(("rm -rf '" + base + "'").c_str());
}

}  // namespace
