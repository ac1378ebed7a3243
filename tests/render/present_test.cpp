/*
 * Tests how a frame's screen image reaches a window on the fake desktop: whole or in part,
 * together with earlier frames, scaled, centred in full screen or blanked. PresentTest builds on
 * RenderTest. Its SetUp resets the fake UI and opens window 0 at kW x kH. Its helpers read back
 * that window's pixels, its count of paint requests and the x, y, width, height of its last
 * present. Each test builds layers, runs frame() and then present_window_frame, which stands for
 * the paint the window gets. It then compares the window with shown() or with a scaler's output.
 */
#include "engine/frame/settings.h"
#include "engine/image/resample.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "tests/render/render_fixture.h"

namespace {

// Returns 0 for every message, so the test window reacts to nothing the tests would have to
// account for.
std::int64_t quiet_proc(UiWindow, std::uint32_t, std::uint64_t, std::int64_t) { return 0; }

class PresentTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // Resetting before opening gives each test a fresh window and zeroed counters; TearDown resets
    // again so no window outlives its test.
    fake_ui_reset();
    open_window(kW, kH);
  }
  void TearDown() override {
    fake_ui_reset();
    RenderTest::TearDown();
  }
  void open_window(int cw, int ch) {
    UiWindowDesc d;
    d.class_name = "present-test";
    d.client_width = cw;
    d.client_height = ch;
    d.proc = quiet_proc;
    // The handle goes into g_windows[0], the record that the present functions and the helpers
    // below read.
    g_windows[0]->handle = g_platform.ui->create_window(&d);
    ASSERT_NE(g_windows[0]->handle, kNoWindow);
  }
  // Either pointer may be null to skip reporting that side; the pixels come back as rows of the
  // window's width.
  std::vector<u32> window_pixels(int* w = nullptr, int* h = nullptr) {
    std::vector<u32> px;
    int ww = 0, hh = 0;
    EXPECT_EQ(fake_ui_window_pixels(g_windows[0]->handle, &px, &ww, &hh), 0);
    if (w) *w = ww;
    if (h) *h = hh;
    return px;
  }
  int paint_requests() {
    FakeUiWindowInfo info;
    EXPECT_EQ(fake_ui_window_info(g_windows[0]->handle, &info), 0);
    return info.paint_requests;
  }
  std::vector<int> last_rect() {
    int r[4];
    EXPECT_EQ(fake_ui_last_present_rect(g_windows[0]->handle, r), 0);
    return {r[0], r[1], r[2], r[3]};
  }
};

// The second present covers both places of layer a: x from 10 to 30 + 16 = 46, so width 36, at y
// 20 with height 8.
TEST_F(PresentTest, SameSizeCopiesTheWholeImageFirstAndThenOnlyTheChange) {
  leaf("W0/bg", 0, 0, kW, kH, 1);
  LayerImage* a = leaf("W0/a", 10, 20, 16, 8, 2);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(paint_requests(), 1);
  present_window_frame(0);  // the paint the request brings
  EXPECT_EQ(window_pixels(), shown());
  EXPECT_EQ(last_rect(), (std::vector<int>{0, 0, kW, kH}));

  // Marking before the move records the old area, and marking after it records the new one; both
  // end up in the presented rectangle.
  mark_layer_dirty(leaf_node("W0/a"));
  a->x = 30;
  mark_layer_dirty(leaf_node("W0/a"));
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(paint_requests(), 2);
  present_window_frame(0);
  EXPECT_EQ(last_rect(), (std::vector<int>{10, 20, 36, 8}));
  EXPECT_EQ(window_pixels(), shown());
  // Presenting does not mark the image changed: a frame without changes
  // asks for no paint.
  EXPECT_EQ(screen->is_dirty, 0);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(paint_requests(), 2);
}

// Two frames before one paint are merged: a (5,5, 10x10) and b (100,80, 10x10) span 5..110 by
// 5..90, giving width 105 and height 85.
TEST_F(PresentTest, FramesBeforeTheirPaintArePresentedTogether) {
  leaf("W0/bg", 0, 0, kW, kH, 1);
  LayerImage* a = leaf("W0/a", 5, 5, 10, 10, 2);
  LayerImage* b = leaf("W0/b", 100, 80, 10, 10, 3);
  ASSERT_EQ(frame(), 0);
  present_window_frame(0);
  a->alpha = 100;
  mark_layer_dirty(leaf_node("W0/a"));
  ASSERT_EQ(frame(), 0);
  b->alpha = 100;
  mark_layer_dirty(leaf_node("W0/b"));
  ASSERT_EQ(frame(), 0);
  present_window_frame(0);  // one paint for both frames
  EXPECT_EQ(last_rect(), (std::vector<int>{5, 5, 105, 85}));
  EXPECT_EQ(window_pixels(), shown());
}

// A second present with no frame in between, as after the window is uncovered, sends the whole
// image rather than an empty change.
TEST_F(PresentTest, PaintNotAskedForByAFramePresentsTheWholeImage) {
  leaf("W0/bg", 0, 0, kW, kH, 1);
  ASSERT_EQ(frame(), 0);
  present_window_frame(0);
  const int before = fake_ui_present_count(g_windows[0]->handle);
  present_window_frame(0);  // uncovered, activated
  EXPECT_EQ(fake_ui_present_count(g_windows[0]->handle), before + 1);
  EXPECT_EQ(last_rect(), (std::vector<int>{0, 0, kW, kH}));
}

// An empty rectangle presents nothing, and while g_quit_requested is set even a 5x5 rectangle is
// dropped; the flag is cleared so later tests run.
TEST_F(PresentTest, EmptyRectangleOrQuitPresentsNothing) {
  leaf("W0/bg", 0, 0, kW, kH, 1);
  ASSERT_EQ(frame(), 0);
  const int before = fake_ui_present_count(g_windows[0]->handle);
  present_screen(0, screen, kEmptyDirtyRect);
  g_quit_requested = 1;
  present_screen(0, screen, {0, 0, 5, 5});
  g_quit_requested = 0;
  EXPECT_EQ(fake_ui_present_count(g_windows[0]->handle), before);
}

// A client of 2kW by 2kH - 10 differs from the image, so the present scales it; the expected
// pixels are built with the same scaler.
TEST_F(PresentTest, OtherClientSizeIsScaledWithTheBilinearScaler) {
  g_platform.ui->set_client_size(g_windows[0]->handle, 2 * kW, 2 * kH - 10);
  leaf("W0/bg", 0, 0, kW, kH, 1);
  leaf("W0/a", 10, 20, 16, 8, 2);
  ASSERT_EQ(frame(), 0);
  present_window_frame(0);
  int w = 0, h = 0;
  std::vector<u32> got = window_pixels(&w, &h);
  ASSERT_EQ(w, 2 * kW);
  ASSERT_EQ(h, 2 * kH - 10);
  // The buffer is sized from image_buffer_bytes plus one word, then trimmed to w * h so that only
  // visible pixels are compared.
  std::vector<u32> want(static_cast<size_t>(image_buffer_bytes(w, h) / 4 + 1));
  // Equals (kW - 1) * 100 and (kH - 1) * 100, where the nearest scaler below takes kW - 1 and kH -
  // 1.
  const i32 x1 = kW * 100 - 100, y1 = kH * 100 - 100;
  if (g_cpu_features.sse && g_span_sse_allowed) scale_bilinear_threaded(want.data(), screen->pixels, 0, 0, x1, y1, kW, kH, w, h);
  else scale_bilinear(want.data(), screen->pixels, 0, 0, x1, y1, kW, kH, w, h);
  want.resize(static_cast<size_t>(w) * h);
  EXPECT_EQ(got, want);
  // Nearest neighbour when the settings file's word 8 is 3 (CPU drawing,
  // nearest-pixel scaling); 0-2 keep the bilinear scaler.
  const EngineSettings saved = g_settings;
  std::vector<u32> nearest(static_cast<size_t>(image_buffer_bytes(w, h) / 4 + 1));
  scale_nearest_threaded(nearest.data(), screen->pixels, 0, 0, kW - 1, kH - 1, kW, kH, w, h);
  nearest.resize(static_cast<size_t>(w) * h);
  // The two scalers must differ here, or the check below could not tell which one the present
  // used.
  ASSERT_NE(nearest, want);
  // Nine words are passed, so word 8 is read; 3 must give the nearest result, while 0 and 2 give
  // the bilinear one.
  for (u32 word8 : {3u, 0u, 2u}) {
    u32 words[kSettingsWords] = {};
    words[8] = word8;
    apply_engine_settings_words(words, 9);
    present_window_frame(0);
    EXPECT_EQ(window_pixels(), word8 == 3 ? nearest : want) << word8;
    g_settings = saved;
  }
}

// After a present at 100 x 70, going back to kW x kH makes the next present cover the whole image,
// although only layer a moved.
TEST_F(PresentTest, ClientSizeChangedSinceTheLastPaintGetsTheWholeImage) {
  leaf("W0/bg", 0, 0, kW, kH, 1);
  LayerImage* a = leaf("W0/a", 10, 20, 16, 8, 2);
  ASSERT_EQ(frame(), 0);
  present_window_frame(0);
  g_platform.ui->set_client_size(g_windows[0]->handle, 100, 70);
  present_window_frame(0);  // the paint after the size change: scaled
  g_platform.ui->set_client_size(g_windows[0]->handle, kW, kH);
  mark_layer_dirty(leaf_node("W0/a"));
  a->x = 12;
  mark_layer_dirty(leaf_node("W0/a"));
  ASSERT_EQ(frame(), 0);
  present_window_frame(0);
  EXPECT_EQ(last_rect(), (std::vector<int>{0, 0, kW, kH}));
  EXPECT_EQ(window_pixels(), shown());
}

// With the screen not visible, each repaint request presents once more and leaves drawn_flag at 0,
// and the window stays all zero.
TEST_F(PresentTest, WindowWithNothingToShowIsBlankedEveryFrame) {
  leaf("W0/bg", 0, 0, kW, kH, 1);
  ASSERT_EQ(frame(), 0);
  present_window_frame(0);
  screen->visible = 0;
  for (int i = 0; i < 2; ++i) {
    const int before = fake_ui_present_count(g_windows[0]->handle);
    EXPECT_EQ(request_window_repaint(0), 0);
    EXPECT_EQ(g_windows[0]->drawn_flag, 0u);
    EXPECT_EQ(fake_ui_present_count(g_windows[0]->handle), before + 1);
  }
  for (u32 v : window_pixels()) ASSERT_EQ(v, 0u);
  // The black pixel covers the logical width rounded down to 4, plus 4.
  EXPECT_EQ(last_rect(), (std::vector<int>{0, 0, kW, kH}));
}

// The screen is 80 and 60 larger than the image, so the centring offset is half of each, 40 and
// 30, with scaling on and off.
TEST_F(PresentTest, FullScreenPlacesTheImageAtTheCentringOffset) {
  leaf("W0/bg", 0, 0, kW, kH, 1);
  ASSERT_EQ(frame(), 0);
  g_screen_mode = 1;
  g_present.screen_width = kW + 80;
  g_present.screen_height = kH + 60;
  for (u8 scaling : {u8{1}, u8{0}}) {
    g_present.scaling = scaling;
    present_window_frame(0);
    EXPECT_EQ(g_present.offset_x, 40);
    EXPECT_EQ(g_present.offset_y, 30);
    EXPECT_EQ(last_rect(), (std::vector<int>{40, 30, kW - 40, kH - 30})) << int{scaling};
    // Row 30, column 40 of the window must hold the image's first pixel.
    EXPECT_EQ(window_pixels()[30 * kW + 40], screen->pixels[0]) << int{scaling};
  }
  // Both globals are restored so that later tests present in windowed mode with default settings.
  g_screen_mode = 0;
  g_present = PresentSettings{};
}

// Window 1's 64 x 48 image goes unscaled into a 100 x 80 client: its last pixel lands at (63,47)
// and (64,48) stays 0.
TEST_F(PresentTest, SubWindowCopiesItsChangedRectangleUnscaled) {
  LayerImage* bg = group("W0/w1", 0, 0, 64, 48);
  replace_layer_pixels(bg, alloc_image_buffer(nullptr, 64, 48, nullptr), 64, 48);
  fill(bg, 3, false);
  g_windows[1]->root_layer = group_node("W0/w1");
  g_windows[1]->show_at_first_frame = 1;
  UiWindowDesc d;
  d.class_name = "present-sub";
  d.client_width = 100;  // larger than the image: never scaled
  d.client_height = 80;
  d.proc = quiet_proc;
  g_windows[1]->handle = g_platform.ui->create_window(&d);
  present_window_frame(1);
  int r[4];
  ASSERT_EQ(fake_ui_last_present_rect(g_windows[1]->handle, r), 0);
  EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{0, 0, 64, 48}));
  std::vector<u32> px;
  int w = 0, h = 0;
  ASSERT_EQ(fake_ui_window_pixels(g_windows[1]->handle, &px, &w, &h), 0);
  EXPECT_EQ(px[static_cast<size_t>(47) * w + 63], bg->pixels[47 * 64 + 63]);
  EXPECT_EQ(px[static_cast<size_t>(48) * w + 64], 0u);
}

}  // namespace
