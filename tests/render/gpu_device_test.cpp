// GPU device set-up, checks, loss and rebuild, and the layer tiles, on the
// recording fake device.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/frame/messages.h"
#include "engine/frame/settings.h"
#include "engine/render/gpu_device.h"
#include "engine/render/gpu_render.h"
#include "engine/render/layer_textures.h"
#include "engine/render/screen_modes.h"
#include "platform/gpu.h"
#include "platform/monitors.h"
#include "platform/platform.h"
#include "tests/render/render_fixture.h"

namespace {

// Each test starts from a reset fake GPU and fake monitors, with GPU drawing on at renderer level
// 3, tree mode off, no screen-copy layer and no pending device reset. The settings are saved first
// and restored in TearDown, because several tests leave the engine switched to CPU drawing.
class GpuDevice : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    fake_gpu_reset();
    fake_monitors_reset();
    reset_renderer_state();
    saved = g_settings;
    g_settings.use_direct3d = 1;
    g_settings.renderer_level = 3;
    g_gpu_tree_mode = 0;
    set_screen_copy_layer(nullptr);
    g_device_reset_pending = 0;
  }
  void TearDown() override {
    // Releasing the device here lets a test end with the device open, lost or already released.
    release_d3d_device();
    set_screen_copy_layer(nullptr);
    g_settings = saved;
    RenderTest::TearDown();
  }
  // Matches by prefix, so "create_texture" counts every texture creation whatever follows it.
  // "read_back 160 120" counts only read-backs of the whole 160 x 120 back buffer.
  static int count_calls(const std::string& prefix) {
    return static_cast<int>(std::count_if(fake_gpu_calls().begin(), fake_gpu_calls().end(), [&](const std::string& c) {
      return c.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  // A seeded leaf marked content kind 1, which is drawn on the GPU as a plain image, with its
  // tiles made at once. It needs an open device; without one the texture call returns -1.
  LayerImage* textured(const std::string& path, i32 w, i32 h, u32 seed) {
    LayerImage* im = leaf(path, 0, 0, w, h, seed);
    im->content_kind = 1;
    EXPECT_EQ(create_layer_textures_for(im, 0, 0), 0);
    return im;
  }
  EngineSettings saved;
};

TEST_F(GpuDevice, InitInOrderAndTheSkippedFirstAttempt) {
  ASSERT_EQ(init_d3d(), 0);
  EXPECT_EQ(gpu_device_ready(), 1);
  // The open call records the attempt number and the back buffer size, so the first recorded call
  // shows attempt 0 at the logical size.
  EXPECT_EQ(fake_gpu_calls().front(), "open 0 160 120") << "the hardware device first, back buffer = logical size";
  EXPECT_EQ(count_calls("compile_effect"), 1);
  EXPECT_EQ(count_calls("set_technique ZT_ShaderTest1"), 1);
  EXPECT_NE(g_renderer.white_texture, nullptr);
  EXPECT_NE(g_renderer.render_texture, nullptr);
  release_d3d_device();
  EXPECT_EQ(fake_gpu_live_textures(), 0) << "render, snapshot, white and black textures all released";
  fake_gpu_reset();
  reset_renderer_state();
  g_settings.skip_hardware_vertex_processing = 1;
  ASSERT_EQ(init_d3d(), 0);
  EXPECT_EQ(fake_gpu_calls().front(), "open 1 160 120");
  g_settings.skip_hardware_vertex_processing = 0;
  release_d3d_device();
  fake_gpu_reset();
  // Failing attempts 0 and 1 leaves the third attempt, which the renderer records as the software
  // one.
  fake_gpu_fail("open0");
  fake_gpu_fail("open1");
  ASSERT_EQ(init_d3d(), 0);
  EXPECT_EQ(g_renderer.attempt, gpu::kAttemptSoftware);
}

// Each case fails one init step. Steps before texture creation return 1, texture creation returns
// -1. In every case nothing stays open, no texture is left live, and exactly one box is shown,
// beginning with the case's text.
TEST_F(GpuDevice, EveryFailureFallsBackWithNothingLeftOpen) {
  struct Case {
    const char* step;
    int result;
    const char* box_start;
  } cases[] = {
      {"open", 1, "[Direct3D"},
      {"display", 1, "[DX]オブジェクト"},
      {"display_mode", 1, "[DX]現在のディスプレイモード"},
      {"back_buffer", 1, "バックバッファサーフェス"},
      {"read_back_buffer", 1, "オフスクリーンサーフェス"},
      {"vertex_layout", 1, "CreateVertexDeclaration"},
      {"compile_effect", 1, "[エラー] Shader"},
      {"find_technique", 1, "指定されたテクニック名"},
      {"set_technique", 1, "指定されたテクニックが"},
      {"create_texture#1", -1, "Render テクスチャ"},
      {"create_texture#2", -1, "GetSS テクスチャ"},
  };
  for (const Case& c : cases) {
    fake_gpu_reset();
    reset_renderer_state();
    reset_error_report_log();
    // Failing a single open only moves init on to the next attempt, so all three attempts must
    // fail for the open step itself to fail.
    if (std::string(c.step) == "open") {
      fake_gpu_fail("open0");
      fake_gpu_fail("open1");
      fake_gpu_fail("open2");
    } else {
      fake_gpu_fail(c.step);
    }
    EXPECT_EQ(init_d3d(), c.result) << c.step;
    EXPECT_EQ(gpu_device_ready(), 0) << c.step << ": a failed device is released";
    EXPECT_EQ(g_platform.gpu->is_open(), 0) << c.step;
    EXPECT_EQ(fake_gpu_live_textures(), 0) << c.step;
    EXPECT_EQ(g_error_report_log.box_count, 1u) << c.step;
    EXPECT_EQ(g_error_report_log.last_box_text.rfind(sjis_message(c.box_start), 0), 0u) << c.step;
  }
}

// However the new device fails, the rebuild shows one box: the move to the
// CPU. The failed step's own box belongs to start-up only.
TEST_F(GpuDevice, AFailedRebuildShowsOneBox) {
  // Each pass first brings up a working device and only then arms the failure, so the failure hits
  // the rebuild and not the start-up.
  for (const char* step : {"display", "display_mode", "open", "back_buffer", "read_back_buffer", "vertex_layout",
                           "compile_effect", "create_texture#1"}) {
    fake_gpu_reset();
    reset_renderer_state();
    g_settings.use_direct3d = 1;
    ASSERT_EQ(init_d3d(), 0) << step;
    if (std::string(step) == "open") {
      fake_gpu_fail("open0");
      fake_gpu_fail("open1");
      fake_gpu_fail("open2");
    } else {
      fake_gpu_fail(step);
    }
    reset_error_report_log();
    EXPECT_EQ(recover_d3d_device(), -1) << step;
    EXPECT_EQ(g_error_report_log.box_count, 1u) << step;
    EXPECT_EQ(g_error_report_log.last_box_text, sjis_message("GPU描画が出来ませんでした。CPU描画に移行します。")) << step;
    EXPECT_EQ(g_settings.use_direct3d, 0) << step;
    EXPECT_EQ(g_platform.gpu->is_open(), 0) << step;
  }
}

// Shader level 11 fails the environment check. Init returns 1 with one box and leaves no device
// open. Within the same run the check is not repeated, so the second init succeeds with the same
// caps.
TEST_F(GpuDevice, LowShaderLevelBoxesOnceARun) {
  fake_gpu_set_caps(4096, 4096, 11);
  EXPECT_EQ(init_d3d(), 1);
  EXPECT_EQ(g_error_report_log.last_box_caption, sjis_message("環境チェック"));
  EXPECT_EQ(g_error_report_log.box_count, 1u);
  EXPECT_EQ(g_platform.gpu->is_open(), 0);
  // A second attempt in the same run checks nothing again.
  reset_error_report_log();
  fake_gpu_set_caps(4096, 4096, 11);
  EXPECT_EQ(init_d3d(), 0);
  EXPECT_EQ(g_error_report_log.box_count, 0u);
}

TEST_F(GpuDevice, LossRebuildsAndRecreatesEveryTexturedLayer) {
  ASSERT_EQ(init_d3d(), 0);
  LayerImage* a = textured("W0/a", 300, 300, 1);
  LayerImage* b = textured("W0/b", 40, 30, 2);
  // The pixels of "gone" are freed after its tiles are made. The rebuild then meets a textured
  // layer with nothing to upload and must skip it and go on to d.
  LayerImage* gone = textured("W0/c", 20, 20, 3);
  std::free(gone->owned_pixels);
  gone->owned_pixels = gone->pixels = nullptr;  // a layer without pixels
  LayerImage* d = textured("W0/d", 50, 50, 4);
  // By default the pivot is width times 50, here 300 * 50 = 15000. A value of 1234 shows that the
  // rebuild does not recompute it.
  a->gpu_values[0] = 1234;  // a pivot the script set
  // A copy layer is needed for the frame to touch the device at all; without one the frame makes
  // no device call.
  leaf("W0/copy", 0, 0, kW, kH, 5);
  set_screen_copy_layer(leaf_node("W0/copy"));
  // The loss is noticed in the next frame, which shows one box, rebuilds, recreates the textures
  // of layers that still have pixels, and then goes on to its read-back.
  g_platform.gpu->lose_device();
  reset_error_report_log();
  ASSERT_EQ(render_frame_d3d(), 0);
  EXPECT_EQ(g_error_report_log.box_count, 1u);
  EXPECT_EQ(g_error_report_log.last_box_text, sjis_message("Direct3D 初期化します."));
  EXPECT_EQ(gpu_device_ready(), 1);
  ASSERT_NE(a->textures[0], nullptr);
  EXPECT_NE(b->textures[0], nullptr);
  EXPECT_NE(d->textures[0], nullptr) << "a layer without pixels does not stop the walk";
  EXPECT_EQ(gone->textures[0], nullptr);
  EXPECT_EQ(a->gpu_values[0], 1234) << "the rebuild keeps the pivot";
  EXPECT_EQ(count_calls("read_back 160 120"), 1) << "the frame went on after the rebuild";
  // A rebuild that fails: one box, CPU drawing for good.
  g_platform.gpu->lose_device();
  fake_gpu_fail("open0");
  fake_gpu_fail("open1");
  fake_gpu_fail("open2");
  reset_error_report_log();
  ASSERT_EQ(render_frame_d3d(), 0);
  EXPECT_EQ(g_settings.use_direct3d, 0);
  EXPECT_EQ(g_settings.renderer_level, 0);
  EXPECT_EQ(g_settings.cpu_scaling_flag, 1);
  EXPECT_EQ(g_error_report_log.last_box_text, sjis_message("GPU描画が出来ませんでした。CPU描画に移行します。"));
  EXPECT_EQ(g_error_report_log.box_count, 2u) << "the loss notice and the rebuild's one box, the fall-back";
  EXPECT_EQ(fake_gpu_live_textures(), 0);
  EXPECT_EQ(a->textures[0], nullptr) << "no handle outlives its device";
  reset_error_report_log();
  EXPECT_EQ(render_frame_d3d(), 0);
  EXPECT_EQ(g_error_report_log.box_count, 0u);
}

// A texture asked for between a loss and the next frame waits for the
// rebuild: no box about video memory, and the rebuild makes it.
TEST_F(GpuDevice, TexturesAskedForWhileLostWaitForTheRebuild) {
  ASSERT_EQ(init_d3d(), 0);
  leaf("W0/copy", 0, 0, kW, kH, 5);
  set_screen_copy_layer(leaf_node("W0/copy"));
  LayerImage* a = leaf("W0/a", 0, 0, 300, 200, 1);
  a->content_kind = 1;
  g_platform.gpu->lose_device();
  reset_error_report_log();
  const int made = count_calls("create_texture");
  // On a lost device the request succeeds but creates nothing and shows no video-memory box; the
  // texture waits for the rebuild.
  EXPECT_EQ(create_layer_textures_for(a, 0, 0), 0);
  EXPECT_EQ(g_error_report_log.box_count, 0u);
  EXPECT_EQ(count_calls("create_texture"), made) << "nothing is made on a lost device";
  ASSERT_EQ(render_frame_d3d(), 0);
  EXPECT_EQ(g_error_report_log.box_count, 1u);
  EXPECT_EQ(g_error_report_log.last_box_text, sjis_message("Direct3D 初期化します."));
  EXPECT_NE(a->textures[0], nullptr) << "the rebuild made the layer's textures";
  // A width of 300 fits one 512 column.
  EXPECT_EQ(a->texture_set.tile_count_x, 1);
}

// The pass a layer's quads ask for: the mask pass only for a mask with a
// softness; without softness the second layer's pass, or none.
TEST_F(GpuDevice, AMaskWithoutSoftnessRunsNoMaskPass) {
  ASSERT_EQ(init_d3d(), 0);
  LayerImage* layer = textured("W0/a", 40, 30, 1);
  LayerImage* mask = textured("W0/m", 40, 30, 2);
  LayerImage* second = textured("W0/s", 40, 30, 3);
  struct Case {
    int softness;
    bool with_second;
    int pass;
  } cases[] = {{0, false, gpu::kNoPass}, {0, true, gpu::kPassSecond}, {40, false, gpu::kPassMask},
               {40, true, gpu::kPassMask}, {256, false, gpu::kPassMask}};
  for (const Case& c : cases) {
    SCOPED_TRACE("softness " + std::to_string(c.softness) + (c.with_second ? " with a second layer" : ""));
    layer->mask_softness = static_cast<i16>(c.softness);
    layer->mask_fade = 100;
    const size_t before = fake_gpu_quads().size();
    ASSERT_EQ(draw_layer_d3d(layer, mask, c.with_second ? second : nullptr, 1, 0, 0, 0), 0);
    // One 40 x 30 layer draws as a single quad per call.
    ASSERT_EQ(fake_gpu_quads().size(), before + 1);
    EXPECT_EQ(fake_gpu_quads()[before].pass, c.pass);
    EXPECT_EQ(fake_gpu_quads()[before].textures[1],
              c.pass == gpu::kPassMask ? mask->textures[0] : c.pass == gpu::kPassSecond ? second->textures[0] : nullptr);
  }
}

TEST_F(GpuDevice, NothingWithoutCopyLayerOrDeviceAndAFreedCopyLayerIsForgotten) {
  ASSERT_EQ(init_d3d(), 0);
  const size_t before = fake_gpu_calls().size();
  EXPECT_EQ(render_frame_d3d(), 0);
  EXPECT_EQ(fake_gpu_calls().size(), before) << "no tree mode, no screen copy: no device call";
  leaf("W0/copy", 0, 0, kW, kH, 5);
  set_screen_copy_layer(leaf_node("W0/copy"));
  const size_t with_copy = fake_gpu_calls().size();
  EXPECT_EQ(render_frame_d3d(), 0);
  EXPECT_GT(fake_gpu_calls().size(), with_copy) << "a copy layer draws the screen";
  // The copy layer's image is freed and its payload cleared. The next frame makes no device call,
  // so the renderer no longer holds the freed layer.
  free_layer_image(static_cast<LayerImage*>(leaf_node("W0/copy")->payload));
  leaf_node("W0/copy")->payload = nullptr;
  const size_t freed = fake_gpu_calls().size();
  EXPECT_EQ(render_frame_d3d(), 0);
  EXPECT_EQ(fake_gpu_calls().size(), freed) << "the freed copy layer is forgotten";
  // The switch turned on by a script without a device.
  release_d3d_device();
  set_screen_copy_layer(leaf_node("W0/a"));
  g_gpu_tree_mode = 1;
  EXPECT_EQ(render_frame_d3d(), 0);
  g_gpu_tree_mode = 0;
}

TEST_F(GpuDevice, TileGrids) {
  struct Case {
    i32 w, h, device_max, limit_w, limit_h;
    int result;
    std::vector<i32> cols, rows;
    const char* box;
  } cases[] = {
      {300, 300, 8192, 0, 0, 0, {512}, {256, 64}, nullptr},
      {700, 10, 8192, 0, 0, 0, {512, 256}, {16}, nullptr},
      {100, 7936, 8192, 0, 0, 0, {512}, std::vector<i32>(31, 256), nullptr},
      {100, 8192, 8192, 0, 0, -1, {}, {}, "TYNUM Overflow Error. SX = 100, SY = 8192, mRest = 0"},
      {8192, 10, 256, 0, 0, -1, {}, {}, "TXNUM Overflow Error."},
      {100, 10, 64, 0, 0, 0, {512}, {16}, nullptr},  // narrower than 512: one 512 column whatever the caps
      {8192, 4352, 8192, 0, 0, -1, {}, {}, "TYNUM Overflow Error. SX = 8192, SY = 4352, mRest = 0"},
      {2100, 2048, 8192, 128, 128, -1, {}, {}, "TYNUM Overflow Error. SX = 2100, SY = 2048, mRest = 0"},
      {1000, 1000, 8192, 100, 0, 0, std::vector<i32>(10, 100), {256, 256, 256, 256}, nullptr},
  };
  for (const Case& c : cases) {
    // The device maximum is set per case; the 256 maximum makes an 8192-wide layer overflow its
    // columns.
    g_renderer.device_max_texture_width = g_renderer.device_max_texture_height = c.device_max;
    reset_error_report_log();
    LayerTextureSet grid;
    EXPECT_EQ(compute_tile_grid(&grid, c.w, c.h, c.limit_w, c.limit_h), c.result) << c.w << "x" << c.h;
    if (c.result == 0) {
      EXPECT_EQ(std::vector<i32>(grid.tile_widths, grid.tile_widths + grid.tile_count_x), c.cols) << c.w;
      EXPECT_EQ(std::vector<i32>(grid.tile_heights, grid.tile_heights + grid.tile_count_y), c.rows) << c.h;
    } else {
      EXPECT_EQ(g_error_report_log.last_box_text, c.box);
    }
  }
}

TEST_F(GpuDevice, TilesAreFilledPaddedAndReleased) {
  ASSERT_EQ(init_d3d(), 0);
  const int base = fake_gpu_live_textures();
  LayerImage* im = textured("W0/a", 700, 300, 9);
  EXPECT_EQ(im->texture_set.tile_count_x, 2);
  // A 700 x 300 layer gives a 2 x 2 grid: columns 512 and 256, rows 256 and 64. That is four live
  // textures.
  EXPECT_EQ(im->texture_set.tile_count_y, 2);
  EXPECT_EQ(fake_gpu_live_textures(), base + 4);
  // 700 * 50 = 35000 hundredths, which is 350 pixels, the horizontal centre.
  EXPECT_EQ(im->gpu_values[0], 700 * 50) << "pivot at the centre, in hundredths";
  // Tile (1, 1): 188 pixels of the image, then zeros; rows below 300 zero.
  std::vector<u32> px(256 * 64);
  // textures[3] is column 1, row 1, so its first pixel is image pixel (512, 256), at index 256 *
  // 700 + 512. Only 700 - 512 = 188 columns hold image data: px[187] is image column 699, and
  // px[188] onwards is zero.
  ASSERT_EQ(g_platform.gpu->read_back(im->textures[3], px.data(), 256, 64), 0);
  EXPECT_EQ(px[0], im->pixels[256 * 700 + 512]);
  EXPECT_EQ(px[187], im->pixels[256 * 700 + 699]);
  EXPECT_EQ(px[188], 0u);
  // Tile row 44 is image row 256 + 44 = 300, past the last image row.
  EXPECT_EQ(px[44 * 256], 0u) << "row 300 is below the image";
  // Reuse 1 with the same shape refills the same handles; another shape
  // makes new ones.
  const void* handle = im->textures[0];
  g_texture_request.width = 700, g_texture_request.height = 300;
  g_texture_request.source = g_texture_request.target = im;
  // The same 700 x 300 shape through mode 1 refills the existing handles instead of making new
  // ones.
  ASSERT_EQ(create_layer_textures(1), 0);
  EXPECT_EQ(im->textures[0], handle);
  LayerImage* small = leaf("W0/small", 0, 0, 40, 40, 3);
  g_texture_request = TextureRequest{};
  g_texture_request.width = 40, g_texture_request.height = 40;
  g_texture_request.source = small;
  g_texture_request.target = im;
  // A 40 x 40 source gives the target a one-column grid, while the target's own size fields stay
  // at 700.
  ASSERT_EQ(create_layer_textures(1), 0);
  EXPECT_EQ(im->texture_set.tile_count_x, 1);
  EXPECT_EQ(im->width, 700) << "a target filled from another layer keeps its sizes";
  EXPECT_EQ(im->loaded_width, 700);
  release_layer_textures(im);
  EXPECT_EQ(fake_gpu_live_textures(), base);
  // Without a device nothing is made.
  release_d3d_device();
  // Unlike the lost-device case, with no device at all the request fails with -1.
  EXPECT_EQ(create_layer_textures_for(im, 0, 0), -1);
}

}  // namespace
