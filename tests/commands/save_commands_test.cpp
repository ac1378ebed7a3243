// Save commands 86 (write), 54 (load) and 87 (cache release) in a small game:
// layers, one and several variables, memory images, the global store and
// the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/frame/engine_state.h"
#include "engine/frame/engine_steps.h"
#include "engine/frame/settings.h"
#include "engine/frame/ztzid.h"
#include "engine/frame/main_loop.h"
#include "engine/image/layer_image.h"
#include "engine/image/saved_layer.h"
#include "engine/vm/object_tree.h"
#include "engine/vm/save_data.h"
#include "engine/vm/vars.h"
#include "platform/dynlib.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "tests/commands/commands_fixture.h"
#include "tests/support/save_writer.h"

namespace {

// Command 86 takes parameters 0 to 7 (name, mem, dno, var, layer, index, more, more2), and command
// 54 takes the first six of them. Variable 1000 is a 3 x 2 integer array of six elements, 1001
// holds two texts, and 1002 and 1003 are single values.
const std::string kHeader =
    "command 86 savewrite name:text:0 mem:num:0 dno:num:0 var:num:0 layer:text:0 index:num:0 more:num:0 more2:num:0\n"
    "command 54 saveload name:text:0 mem:num:0 dno:num:0 var:num:0 layer:text:0 index:num:0\n"
    "command 87 savecacheclear\n"
    "var 1000 int 3 2 = 0\nvar 1001 text 2 = \"\"\nvar 1002 float = 0\nvar 1003 int = 0\n";

// Each test loads a fresh game through run(). Save files sit in the game's own save folder, and
// memory images and the save cache live in globals that SetUp and TearDown reset.
class SaveCommandsTest : public ::testing::Test {
 protected:
  // The ztzid library is loaded through the POSIX dynamic loader from the build output folder.
  // Save pack switches and the save cache start empty, so no test sees another's cached DNOs.
  void SetUp() override {
    // The previous loader is kept so TearDown can put it back after unloading the library.
    saved_dynlib = g_platform.dynlib;
    g_platform.dynlib = &kPosixDynLib;
    dynlib_set_search_folder(KL_OUT_DIR);
    ASSERT_EQ(load_ztzid_library(), 0);
    g_save_pack_switches = SavePackSwitches{};
    clear_save_data_cache();
  }
  void TearDown() override {
    // TearDown undoes SetUp in reverse order: memory slots first, then the library, then the
    // loader.
    free_memory_save_slots();
    unload_ztzid_library();
    dynlib_set_search_folder(nullptr);
    g_platform.dynlib = saved_dynlib;
    // Settings go back to their defaults so no later test inherits what a game here set.
    g_settings = EngineSettings();
  }
  // Loads the game with body; fills the variables and makes layer W0/pic
  // (3 x 2) before the first frame runs it. The first error number.
  u32 run(const std::string& body, const std::function<void(ObjectNode*, LayerImage*)>& prepare = nullptr) {
    // The text record is made once and kept for the rest of the process.
    if (!g_text_record) g_text_record = new TextRecord();
    // The body runs in the system task's first turn, after which the idle loop keeps the game
    // alive.
    EXPECT_EQ(game.load_text(kHeader + "script 0 main.txt\nlabel SYSTEM_START\n" + body + kIdleLoop), 0)
        << g_error_report_log.last_message;
    // Element e holds 10e + 1, so elements 0 to 5 read 1, 11, 21, 31, 41 and 51.
    for (i64 e = 0; e < 6; ++e) var_record(1000)->ints[e] = 10 * e + 1;
    store_string_element(1001, 0, "one", 3);
    store_string_element(1001, 1, "two", 3);
    var_record(1002)->floats[0] = 2.5;
    var_record(1003)->ints[0] = 4;
    // W0 is given a layer image of its own before its child is made.
    ObjectNode* w0 = g_system_objects[kTreeLayer];
    w0->payload_kind = kPayloadLayerImage;
    get_or_create_layer_image(w0);
    // The last argument is the order key, which the "order" row of the field test expects to read
    // back as 7.
    ObjectNode* node = get_named_object(g_object_roots[kTreeLayer], "W0/pic", 0, 7);
    node->payload_kind = kPayloadLayerImage;
    LayerImage* im = get_or_create_layer_image(node);
    u32* buf = alloc_image_buffer(nullptr, 3, 2, nullptr);
    for (int i = 0; i < 6; ++i) buf[i] = kPixels[i];
    replace_layer_pixels(im, buf, 3, 2);
    // Alpha is moved off its default so a load into a new layer can show it took none of this
    // value.
    im->alpha = 100;
    // prepare runs once the layer exists but before the frame, so the script's loads see whatever
    // it changed.
    if (prepare) prepare(node, im);
    // Reports from loading the game are dropped; only errors of this frame count.
    reset_error_report_log();
    game.frame();
    // Returns the number of the last report, or 0 when nothing was reported.
    return g_error_report_log.report_count ? g_error_report_log.last_number : 0;
  }
  // The save folder is made on demand (fixtures go in before any write).
  std::string save_path(const std::string& name) const {
    // Any failure of mkdir is ignored; a folder that already exists is simply reused.
    mkdir((game.folder + "/save").c_str(), 0700);
    return game.folder + "/save/" + name;
  }
  static LayerImage* layer(const char* path) {
    // Returns null when the path does not resolve; otherwise the payload is taken to be a
    // LayerImage.
    ObjectNode* n = resolve_object_path(g_object_roots[kTreeLayer], path, 0);
    return n ? static_cast<LayerImage*>(n->payload) : nullptr;
  }

  // One pixel for each of the six cells of the 3 x 2 test layer.
  static constexpr u32 kPixels[6] = {0xFF0000FFu, 0x8000FF00u, 0x00FF0000u, 0xFFFFFFFFu, 0x01020304u, 0u};
  GameRun game;
  const PlatformDynLib* saved_dynlib = nullptr;
};

TEST_F(SaveCommandsTest, ALayerRoundTripsIntoANewAndAnExistingLayer) {
  // Writes layer pic to s1 at DNO 4, then loads DNO 4 into a layer named copy with index 2, which
  // appears as W0/copy.2.
  ASSERT_EQ(run("instr 86\narg 0 text : \"s1\"\narg 2 int : B:4\narg 4 text : \"pic\"\n"
                "instr 54\narg 0 text : \"s1\"\narg 2 int : B:4\narg 4 text : \"copy\"\narg 5 int : B:2\n"),
            0u)
      << g_error_report_log.last_message;
  SdBytes file;
  ASSERT_TRUE(sd_read_file(save_path("s1.sd"), &file));
  SdFile f;
  // An empty string from sd_parse means the file parsed.
  ASSERT_EQ(sd_parse(file, &f), "");
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].kind, 1);
  EXPECT_EQ(f.records[0].flag, 1);
  SdBytes unpacked;
  ASSERT_TRUE(sd_unpack(f.records[0].data, 1, f.records[0].unpacked, &unpacked));
  // The single record unpacks to exactly the layer value that the support writer builds from the
  // same size and pixels.
  EXPECT_EQ(unpacked, sd_layer_value(3, 2, std::vector<u32>(kPixels, kPixels + 6)));
  LayerImage* copy = layer("W0/copy.2");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->width, 3);
  EXPECT_EQ(copy->height, 2);
  EXPECT_EQ(std::memcmp(copy->owned_pixels, kPixels, sizeof kPixels), 0);
  EXPECT_EQ(copy->alpha, 256);  // a new layer's own fields, nothing from the file

  // A fixture layer loaded over the existing layer keeps its place.
  const std::vector<u32> other = {1, 2, 3, 4, 5, 6, 7, 8};
  // The fixture at DNO 9 holds a 2 x 4 layer of pixels 1 to 8, which differs from pic in both size
  // and content.
  ASSERT_TRUE(sd_write_file(save_path("s2.sd"), sd_file({{9, sd_body(1, 2, 0, sd_layer_value(2, 4, other))}})));
  ObjectNode* old = resolve_object_path(g_object_roots[kTreeLayer], "W0/pic", 0);
  // The order key is kept so the reload can be shown not to move the layer among its siblings.
  const i64 key = old->order_key;
  ASSERT_EQ(run("instr 54\narg 0 text : \"s2\"\narg 2 int : B:9\narg 4 text : \"pic\"\n"), 0u)
      << g_error_report_log.last_message;
  ObjectNode* now = resolve_object_path(g_object_roots[kTreeLayer], "W0/pic", 0);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->order_key, key);
  LayerImage* pic = layer("W0/pic");
  EXPECT_EQ(pic->width, 2);
  EXPECT_EQ(pic->height, 4);
  // 32 bytes is 8 pixels of 4 bytes, the whole 2 x 4 image.
  EXPECT_EQ(std::memcmp(pic->owned_pixels, other.data(), 32), 0);
}

TEST_F(SaveCommandsTest, ALayerLoadedOverAnExistingOneKeepsEveryOtherField) {
  // Each row moves one field away from its default before the load; after
  // it every field must still hold what the row set.
  struct Field {
    const char* what;
    std::function<void(ObjectNode*, LayerImage*)> set;
    std::function<bool(const ObjectNode*, const LayerImage*)> kept;
  };
  // Each row changes one field and checks only that field, so a failure names exactly the field
  // the load overwrote.
  const std::vector<Field> fields = {
      {"x", [](ObjectNode*, LayerImage* i) { i->x = 40; }, [](const ObjectNode*, const LayerImage* i) { return i->x == 40; }},
      {"y", [](ObjectNode*, LayerImage* i) { i->y = 30; }, [](const ObjectNode*, const LayerImage* i) { return i->y == 30; }},
      {"alpha", [](ObjectNode*, LayerImage* i) { i->alpha = 77; },
       [](const ObjectNode*, const LayerImage* i) { return i->alpha == 77; }},
      {"visibility", [](ObjectNode*, LayerImage* i) { i->visible = 0; },
       [](const ObjectNode*, const LayerImage* i) { return i->visible == 0; }},
      {"blend mode", [](ObjectNode*, LayerImage* i) { i->blend_mode = 3; },
       [](const ObjectNode*, const LayerImage* i) { return i->blend_mode == 3; }},
      {"tone level", [](ObjectNode*, LayerImage* i) { i->tone_level = 200; },
       [](const ObjectNode*, const LayerImage* i) { return i->tone_level == 200; }},
      {"tone colour", [](ObjectNode*, LayerImage* i) { i->tone_colour = 0x123456; },
       [](const ObjectNode*, const LayerImage* i) { return i->tone_colour == 0x123456; }},
      {"position in hundredths", [](ObjectNode*, LayerImage* i) { i->x_centi = 4012; },
       [](const ObjectNode*, const LayerImage* i) { return i->x_centi == 4012; }},
      {"scale", [](ObjectNode*, LayerImage* i) { i->scale_x = 5000; },
       [](const ObjectNode*, const LayerImage* i) { return i->scale_x == 5000; }},
      {"order", [](ObjectNode*, LayerImage*) {},
       [](const ObjectNode* n, const LayerImage*) { return n->order_key == 7; }},
  };
  const std::vector<u32> other = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(sd_write_file(save_path("kept.sd"), sd_file({{9, sd_body(1, 1, 0, sd_layer_value(2, 4, other))}})));
  LayerImage* before = nullptr;
  // The prepare step applies every row's change and remembers the image record, so the test can
  // tell replacement apart from reuse.
  ASSERT_EQ(run("instr 54\narg 0 text : \"kept\"\narg 2 int : B:9\narg 4 text : \"pic\"\n",
                [&](ObjectNode* n, LayerImage* i) {
                  for (const Field& f : fields) f.set(n, i);
                  before = i;
                }),
            0u)
      << g_error_report_log.last_message;
  ObjectNode* node = resolve_object_path(g_object_roots[kTreeLayer], "W0/pic", 0);
  ASSERT_NE(node, nullptr);
  LayerImage* pic = layer("W0/pic");
  EXPECT_EQ(pic, before) << "the layer's record was replaced";
  for (const Field& f : fields) EXPECT_TRUE(f.kept(node, pic)) << f.what;
  EXPECT_EQ(pic->width, 2);
  EXPECT_EQ(pic->height, 4);
  EXPECT_EQ(std::memcmp(pic->owned_pixels, other.data(), 32), 0);

  // The load stamps the millisecond clock for frame pacing.
  fake_clock_set(424242);
  g_pacing.frame_start = 1;
  const u8 pixel[4] = {1, 2, 3, 4};
  // A direct 1 x 1 restore onto the same layer: besides the clock, it must still leave x at the 40
  // set earlier.
  ASSERT_EQ(restore_saved_layer("pic", 1, 1, pixel), 0);
  EXPECT_EQ(g_pacing.frame_start, 424242u);
  EXPECT_EQ(pic->x, 40);
}

TEST_F(SaveCommandsTest, LayerSizesOutsideTheLimitsAreRefusedAndTheLayerStays) {
  struct Case {
    i32 w, h;
    u32 error;
  } cases[] = {{8193, 1, 100010}, {0, 5, 100010}, {-3, 2, 100010}, {1, 8193, 108110}};
  for (const Case& c : cases) {
    // The value carries no pixels, so only the size fields decide the outcome.
    ASSERT_TRUE(sd_write_file(save_path("big.sd"), sd_file({{1, sd_body(1, 1, 0, sd_layer_value(c.w, c.h, {}))}})));
    EXPECT_EQ(run("instr 54\narg 0 text : \"big\"\narg 2 int : B:1\narg 4 text : \"pic\"\n"), c.error) << c.w;
    ASSERT_NE(layer("W0/pic"), nullptr);
    EXPECT_EQ(layer("W0/pic")->width, 3);
  }
  // A layer taller than 8192 with all its pixels is a layer like any other.
  std::vector<u32> tall(9000 * 2);
  // Each pixel is opaque and carries its own index in the low bits, so the last pixel, at index
  // 17999, tells whether the copy was full.
  for (size_t i = 0; i < tall.size(); ++i) tall[i] = 0xFF000000u | static_cast<u32>(i);
  ASSERT_TRUE(sd_write_file(save_path("tall.sd"), sd_file({{1, sd_body(1, 1, 0, sd_layer_value(2, 9000, tall))}})));
  EXPECT_EQ(run("instr 54\narg 0 text : \"tall\"\narg 2 int : B:1\narg 4 text : \"pic\"\n"), 0u)
      << g_error_report_log.last_number;
  ASSERT_EQ(layer("W0/pic")->width, 2);
  ASSERT_EQ(layer("W0/pic")->height, 9000);
  EXPECT_EQ(layer("W0/pic")->pixels[2 * 9000 - 1], tall.back());
}

TEST_F(SaveCommandsTest, OneAndSeveralVariablesRoundTrip) {
  // DNO 1 holds all of 1000, DNO 2 holds 1001 with 1002 as "more", and DNO 3 holds the single
  // element (2, 1), which is index 5 and holds 51. The sets then overwrite each saved value before
  // the loads restore them.
  ASSERT_EQ(run("instr 86\narg 0 text : \"v\"\narg 2 int : B:1\narg 3 int : v:1000\n"
                "instr 86\narg 0 text : \"v\"\narg 2 int : B:2\narg 3 int : v:1001\narg 6 int : v:1002\n"
                "instr 86\narg 0 text : \"v\"\narg 2 int : B:3\narg 3 int : V:1000 B:2 , B:1 )\n"
                "set V:1000 B:0 , B:0 ) = B:0\nset V:1000 B:2 , B:1 ) = B:0\nsett V:1001 B:1 ) = \"x\"\n"
                "setf V:1002 ) = F:0\n"
                "instr 54\narg 0 text : \"v\"\narg 2 int : B:1\narg 3 int : v:1000\n"
                "instr 54\narg 0 text : \"v\"\narg 2 int : B:2\n"
                "instr 54\narg 0 text : \"v\"\narg 2 int : B:3\narg 3 int : V:1003 )\n"),
            0u)
      << g_error_report_log.last_message;
  EXPECT_EQ(var_get_int(1000, 0), 1);
  EXPECT_EQ(var_get_int(1000, 5), 51);
  EXPECT_STREQ(var_get_string(1001, 1), "two");
  EXPECT_EQ(var_get_float(1002, 0), 2.5);
  // DNO 3 was written from element (2, 1), so 1003 receives its 51.
  EXPECT_EQ(var_get_int(1003, 0), 51);  // the single element into another variable
  SdBytes file;
  ASSERT_TRUE(sd_read_file(save_path("v.sd"), &file));
  SdFile f;
  ASSERT_EQ(sd_parse(file, &f), "");
  EXPECT_EQ(sd_find(f, 1)->kind, 0);
  EXPECT_EQ(sd_find(f, 2)->kind, 2);
  EXPECT_EQ(sd_find(f, 3)->unpacked, 20u);
}

TEST_F(SaveCommandsTest, MemoryImagesAndTheGlobalStore) {
  // Memory image 3 takes DNO 1 of variable 1000. The second write, given a name and mem 99999,
  // writes to file g the store that the next run loads as DNO 1024.
  ASSERT_EQ(run("instr 86\narg 1 int : B:3\narg 2 int : B:1\narg 3 int : v:1000\n"
                "instr 86\narg 0 text : \"g\"\narg 1 int : I:99999\n"),
            0u)
      << g_error_report_log.last_message;
  ASSERT_GT(g_memory_images[3].size, 4112u);
  // The image's bytes are copied so they can be compared once the global store has been reloaded.
  const SdBytes image(g_memory_images[3].data, g_memory_images[3].data + g_memory_images[3].size);
  SdFile f;
  ASSERT_EQ(sd_parse(image, &f), "");
  // The slots are emptied, so image 3 can only come back from the file g.
  free_memory_save_slots();
  ASSERT_EQ(run("instr 54\narg 0 text : \"g\"\narg 2 int : I:1024\n"
                "set V:1000 B:1 , B:1 ) = B:0\n"
                "instr 54\narg 1 int : B:3\narg 2 int : B:1\narg 3 int : v:1000\n"),
            0u)
      << g_error_report_log.last_message;
  EXPECT_EQ(SdBytes(g_memory_images[3].data, g_memory_images[3].data + g_memory_images[3].size), image);
  EXPECT_EQ(var_get_int(1000, 3), 31);
}

TEST_F(SaveCommandsTest, Refusals) {
  // r.sd holds a 1 x 1 layer at DNO 1 and an integer variable record for 1003 at DNO 2; the cases
  // load from them or fail to find a record.
  ASSERT_TRUE(sd_write_file(save_path("r.sd"), sd_file({{1, sd_body(1, 1, 0, sd_layer_value(1, 1, {5}))},
                                                         {2, sd_body(0, 1, 1003, sd_int_value({}, {3}))}})));
  struct Case {
    const char* what;
    const char* body;
    u32 error;
  } cases[] = {
      {"cached twice", "instr 86\narg 2 int : B:5\narg 3 int : v:1003\ninstr 86\narg 2 int : B:5\narg 3 int : v:1003\n",
       102170},
      {"memory image 500", "instr 86\narg 1 int : W:500\narg 2 int : B:1\narg 3 int : v:1003\n", 101000},
      {"DNO 0", "instr 86\narg 0 text : \"r\"\narg 2 int : B:0\narg 3 int : v:1003\n", 101000},
      {"DNO 1025 on load", "instr 54\narg 0 text : \"r\"\narg 2 int : W:1025\narg 3 int : v:1003\n", 101000},
      {"no record", "instr 54\narg 0 text : \"r\"\narg 2 int : B:3\narg 3 int : v:1003\n", 102110},
      {"layer record, no layer", "instr 54\narg 0 text : \"r\"\narg 2 int : B:1\narg 3 int : v:1003\n", 108100},
      {"variable record, no variable", "instr 54\narg 0 text : \"r\"\narg 2 int : B:2\narg 4 text : \"pic\"\n",
       108050},
      {"type differs", "instr 54\narg 0 text : \"r\"\narg 2 int : B:2\narg 3 int : v:1002\n", 102120},
      {"missing layer", "instr 86\narg 0 text : \"r\"\narg 2 int : B:7\narg 4 text : \"nope\"\n", 101250},
      {"name with '/'", "instr 86\narg 0 text : \"a/b\"\narg 2 int : B:7\narg 3 int : v:1003\n", 102150},
      {"missing file", "instr 54\narg 0 text : \"none\"\narg 2 int : B:1\narg 3 int : v:1003\n", 104060},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty cache, so only "cached twice" meets a DNO that is already
    // cached.
    clear_save_data_cache();
    EXPECT_EQ(run(c.body), c.error) << c.what << ": " << g_error_report_log.last_message;
  }
  // The cache release lets a cached DNO be packed again.
  clear_save_data_cache();
  // Without a name, command 86 caches the DNO; command 87 releases it, so the second write at DNO
  // 5 is not refused with 102170.
  EXPECT_EQ(run("instr 86\narg 2 int : B:5\narg 3 int : v:1003\ninstr 87\n"
                "instr 86\narg 2 int : B:5\narg 3 int : v:1003\n"),
            0u);
  // The second write put DNO 5 back into the cache.
  EXPECT_TRUE(save_cache_has(5));
}

}  // namespace

// A global store cut short (its run no longer holds the 500 images) is still
// the store at DNO 1024: loading it says "Load Error." and keeps the memory
// images as they were.
TEST_F(SaveCommandsTest, ACutGlobalStoreSaysLoadError) {
  // One variable record for 1003, placed as both the first image and the last.
  const SdBytes img = sd_file({{1, sd_body(0, 1, 1003, sd_int_value({}, {31}))}});
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    // Images sit at positions 0 and 499 of the 500, with every position between them empty.
    SdBytes body = sd_global_store_body(method, {{0, img}, {499, img}}, 0, 1);
    // Cut the run in the middle of the last image; P and U say the cut size.
    body.resize(body.size() - 6);
    // The cut run's size excludes the 12-byte head and is written little-endian into bytes 4 to 7
    // and 8 to 11; for example, a run of 0x0102 puts 0x02 at bytes 4 and 8 and 0x01 at bytes 5 and
    // 9.
    const std::uint32_t run_size = static_cast<std::uint32_t>(body.size() - 12);
    for (int k = 0; k < 4; ++k) body[4 + k] = body[8 + k] = static_cast<std::uint8_t>(run_size >> (8 * k));
    ASSERT_TRUE(sd_write_file(save_path("cut.sd"), sd_file({{1024, body}})));
    free_memory_save_slots();
    // The error number is not checked here; only the message box text and the memory images are.
    run("instr 54\narg 0 text : \"cut\"\narg 2 int : I:1024\nset V:1000 B:0 , B:0 ) = B:9\n");
    EXPECT_EQ(g_error_report_log.last_box_text, "Load Error.");
    // The slots were freed before the load, and the failed load fills none of them, so image 0
    // stays empty.
    EXPECT_EQ(g_memory_images[0].size, 0u);
  }
}
