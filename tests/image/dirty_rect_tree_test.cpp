#include <gtest/gtest.h>

#include <cstring>

#include "engine/frame/engine_state.h"
#include "engine/frame/engine_steps.h"
#include "engine/frame/errors.h"
#include "engine/image/dirty_rect.h"
#include "engine/image/layer_image.h"
#include "engine/vm/object_tree.h"

namespace {

class LayerTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_error_report_log();
    g_quit_requested = 0;
    ASSERT_EQ(create_system_objects(), 0);
    root = g_object_roots[kTreeLayer];
    w0 = g_system_objects[kTreeLayer];
  }
  void TearDown() override { destroy_system_objects(); }
  // A layer of the given size at (x, y) under path's parent.
  LayerImage* layer(const char* path, bool group, i64 x, i64 y, i32 w, i32 h) {
    ObjectNode* n = get_named_object(root, path, group ? 1 : 0, 1);
    EXPECT_NE(n, nullptr) << path;
    LayerImage* im = get_or_create_layer_image(n);
    im->x = x;
    im->y = y;
    im->width = w;
    im->height = h;
    return im;
  }
  ObjectNode* node(const char* path, int mode) { return resolve_object_path(root, path, mode); }
  static void clear(LayerImage* im) {
    im->dirty_valid = 0;
    im->merge_count = 0;
    im->is_dirty = 0;
  }
  ObjectNode* root = nullptr;
  ObjectNode* w0 = nullptr;
};

void expect_rect(const LayerImage* im, i64 l, i64 t, i64 r, i64 b) {
  EXPECT_EQ(im->dirty_valid, 1);
  EXPECT_EQ(im->dirty.left, l);
  EXPECT_EQ(im->dirty.top, t);
  EXPECT_EQ(im->dirty.right, r);
  EXPECT_EQ(im->dirty.bottom, b);
}

// The image's dirty holds (l, t, r, b) and reaches at most two pixels past
// it each way.
void expect_rect_around(const LayerImage* im, i64 l, i64 t, i64 r, i64 b) {
  EXPECT_EQ(im->dirty_valid, 1);
  EXPECT_LE(im->dirty.left, l);
  EXPECT_GE(im->dirty.left, l - 2);
  EXPECT_LE(im->dirty.top, t);
  EXPECT_GE(im->dirty.top, t - 2);
  EXPECT_GE(im->dirty.right, r);
  EXPECT_LE(im->dirty.right, r + 2);
  EXPECT_GE(im->dirty.bottom, b);
  EXPECT_LE(im->dirty.bottom, b + 2);
}

}  // namespace

TEST_F(LayerTreeTest, ScreenLayerHasTheLogicalSize) {
  LayerImage* s = static_cast<LayerImage*>(w0->payload);
  ASSERT_NE(s, nullptr);
  i32 w, h;
  get_logical_screen_size(&w, &h);
  EXPECT_EQ(s->width, w);
  EXPECT_EQ(s->height, h);
  EXPECT_EQ(s->ref_count, 1u);
  ASSERT_NE(s->pixels, nullptr);
  EXPECT_EQ(s->pixels[w * h - 1], 0u);
}

TEST_F(LayerTreeTest, MarkCarriesTheAreaUpAndClipsIt) {
  LayerImage* g = layer("W0/g", true, 100, 50, 200, 100);
  LayerImage* a = layer("W0/g/a", false, 190, 10, 30, 20);
  clear(static_cast<LayerImage*>(w0->payload));
  ASSERT_EQ(mark_layer_dirty(node("W0/g/a", 0)), 0);
  EXPECT_EQ(a->dirty_valid, 0);  // the layer's own area is not touched
  expect_rect(g, 190, 10, 199, 29);  // clipped to the group
  expect_rect(static_cast<LayerImage*>(w0->payload), 290, 60, 299, 79);
  // A second mark widens the rectangle to the union.
  layer("W0/g/b", false, 0, 0, 5, 5);
  ASSERT_EQ(mark_layer_dirty(node("W0/g/b", 0)), 0);
  expect_rect(g, 0, 0, 199, 29);
  // A layer that lies outside its group marks nothing above the group.
  layer("W0/g/far", false, 500, 500, 5, 5);
  clear(g);
  clear(static_cast<LayerImage*>(w0->payload));
  ASSERT_EQ(mark_layer_dirty(node("W0/g/far", 0)), 0);
  EXPECT_EQ(g->dirty_valid, 0);
  EXPECT_EQ(static_cast<LayerImage*>(w0->payload)->dirty_valid, 0);
  EXPECT_EQ(mark_layer_dirty(nullptr), -1);
}

TEST_F(LayerTreeTest, PropagationShiftsThroughNestedGroups) {
  LayerImage* outer = layer("W0/o", true, 10, 20, 400, 300);
  LayerImage* inner = layer("W0/o/i", true, 5, 6, 100, 100);
  LayerImage* leaf = layer("W0/o/i/l", false, 1, 2, 10, 10);
  LayerImage* screen = static_cast<LayerImage*>(w0->payload);
  clear(screen);
  leaf->dirty = {0, 0, 3, 3};
  leaf->dirty_valid = 1;
  leaf->merge_count = 1;
  ASSERT_EQ(propagate_layer_dirty_rect(node("W0/o/i/l", 0)), 0);
  expect_rect(leaf, 0, 0, 3, 3);
  expect_rect(inner, 1, 2, 4, 5);
  expect_rect(outer, 6, 8, 9, 11);
  expect_rect(screen, 16, 28, 19, 31);
  EXPECT_EQ(propagate_layer_dirty_rect(nullptr), -1);
}

TEST_F(LayerTreeTest, CollectCountsNestedGroupsAndSkipsHiddenLayers) {
  // The outer group's visible content lies only in a nested group.
  LayerImage* outer = layer("W0/o", true, 0, 0, 500, 500);
  LayerImage* inner = layer("W0/o/i", true, 40, 30, 100, 80);
  layer("W0/o/i/l", false, 10, 10, 20, 20);
  LayerImage* hidden = layer("W0/o/h", false, 300, 300, 10, 10);
  hidden->visible = 0;
  LayerImage* masked = layer("W0/o/m", false, 400, 400, 10, 10);
  std::strcpy(masked->mask_name, "mask");
  masked->mask_fade = 0;
  ASSERT_EQ(collect_child_dirty_rects(node("W0/o", 1)), 0);
  expect_rect(inner, 10, 10, 29, 29);
  expect_rect(outer, 40, 30, 139, 109);
  // Once the mask shows the layer, it counts.
  masked->mask_fade = 1;
  ASSERT_EQ(collect_child_dirty_rects(node("W0/o", 1)), 0);
  expect_rect(outer, 40, 30, 409, 409);
  EXPECT_EQ(collect_child_dirty_rects(nullptr), -1);
}

// A pure group whose layers are all drawn from textures: its move changes
// nothing the CPU draws, but the GPU's picture needs the window's root
// marked, so their areas count like any other.
TEST_F(LayerTreeTest, AGroupOfTexturedLayersCarriesItsAreaToTheRoot) {
  LayerImage* screen = static_cast<LayerImage*>(w0->payload);
  LayerImage* g = layer("W0/g", true, 50, 40, 0, 0);
  layer("W0/g/a", false, 5, 6, 20, 10)->content_kind = 1;
  layer("W0/g/e", false, 30, 0, 8, 8)->content_kind = 2;
  clear(screen);
  clear(g);
  ASSERT_EQ(propagate_layer_dirty_rect(node("W0/g", 1)), 0);
  expect_rect(g, 5, 0, 37, 15);
  expect_rect(screen, 55, 40, 87, 55);
  EXPECT_EQ(screen->is_dirty, 1);
}

// A textured layer turned about its pivot (a point of the screen) shows
// where the turn puts it: its changes mark that area, inside a sized group
// its own rectangle misses, and a group's move counts it there.
TEST_F(LayerTreeTest, ATurnedTexturedLayerMarksWhereItShows) {
  LayerImage* screen = static_cast<LayerImage*>(w0->payload);
  layer("W0/g", true, 0, 0, 0, 0);
  LayerImage* s = layer("W0/g/s", true, 100, 0, 50, 50);
  s->x_centi = 10000;
  LayerImage* a = layer("W0/g/s/a", false, -60, 10, 20, 10);
  a->x_centi = -6000;
  a->y_centi = 1000;
  a->content_kind = 1;
  a->gpu_angles[2] = 18000;  // a half turn about the screen point (75, 15)
  a->gpu_values[0] = 7500;
  a->gpu_values[1] = 1500;
  clear(screen);
  clear(s);
  ASSERT_EQ(mark_layer_dirty(node("W0/g/s/a", 0)), 0);
  // Turned, it covers screen columns 90-109 and rows 10-19: inside the
  // group from its left edge.
  expect_rect(s, 0, s->dirty.top, s->dirty.right, s->dirty.bottom);
  expect_rect_around(s, 0, 10, 9, 19);
  expect_rect_around(screen, 100, 10, 109, 19);
  // Unturned, its rectangle misses the group and marks nothing.
  a->gpu_angles[2] = 0;
  clear(screen);
  clear(s);
  ASSERT_EQ(mark_layer_dirty(node("W0/g/s/a", 0)), 0);
  EXPECT_EQ(screen->is_dirty, 0);
  // A pure group counts a turned child's area, wherever its group is.
  LayerImage* p = layer("W0/p", true, 30, 0, 0, 0);
  p->x_centi = 3000;
  LayerImage* b = layer("W0/p/b", false, 10, 0, 10, 10);
  b->x_centi = 1000;
  b->content_kind = 1;
  b->gpu_angles[2] = 9000;  // a quarter turn about (40, 0): columns 30-39, rows 0-9
  b->gpu_values[0] = 4000;
  clear(p);
  ASSERT_EQ(collect_child_dirty_rects(node("W0/p", 1)), 0);
  expect_rect_around(p, 0, 0, 9, 9);
}

TEST_F(LayerTreeTest, SharedRecordOutlivesOneNode) {
  LayerImage* a = layer("W0/a", false, 0, 0, 2, 2);
  a->owned_pixels = a->pixels = alloc_image_buffer(nullptr, 2, 2, nullptr);
  ObjectNode* b = get_named_object(root, "W0/b", 0, 2);
  ASSERT_EQ(attach_layer_image(b, a), a);
  EXPECT_EQ(a->ref_count, 2u);
  EXPECT_EQ(attach_layer_image(nullptr, a), nullptr);
  ObjectNode* an = node("W0/a", 0);
  object_detach(an);
  object_subtree_free(an);  // releases one holder
  EXPECT_EQ(a->ref_count, 1u);
  EXPECT_NE(a->pixels, nullptr);
  EXPECT_EQ(static_cast<LayerImage*>(b->payload), a);
}
