// Random layer trees through command 1 with every leaf given textures, drawn
// on the EGL backend over Mesa's software OpenGL (leaves turned by quarter
// turns about random pixels, a mask often without softness, GPU pastes
// checked against their sources, frames that only move groups and draw
// what the moves mark): after every frame the GPU
// picture (read back into a hidden screen-copy layer) is the CPU picture of
// the same tree within 2 per colour channel for each layer over a pixel
// (the blend modes drawn are those whose result moves no more than the
// target under it; each mode alone is held to 2 in the GPU picture test).
// Each seed reports its largest and mean difference. One frame of each seed
// has a device loss, the device's own (with a texture asked for before the
// rebuild) or one asked for (the device and every texture are made anew),
// and a later frame forces the fall-back to the CPU: from there on the window
// shows exactly the picture of a run that never had a GPU, and the
// screen-copy layer receives that picture. A failing seed prints its steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "engine/frame/param_set.h"
#include "engine/frame/settings.h"
#include "engine/image/layer_draw.h"
#include "engine/render/gpu_device.h"
#include "engine/render/gpu_render.h"
#include "engine/render/screen_modes.h"
#include "platform/dialogs.h"
#include "platform/gpu.h"
#include "platform/platform.h"
#include "tests/render/gpu_renderer.h"
#include "tests/render/random_tree.h"
#include "tests/render/turned_layer.h"
#include "tests/support/gpu_test_device.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define KL_LSAN 1
#endif
#endif

namespace {

// The EGL backend whose next device cannot be opened: a rebuild on it
// fails, as on a machine whose driver went away.
PlatformGpu g_failing_gpu;
int refuse_open(int, int, int) { return -1; }

// Every record of the tree under node, each once (a record shown by several
// nodes is one record).
void collect_records(ObjectNode* node, std::vector<LayerImage*>* out) {
  u32 n = 0;
  for (ObjectNode* c = node->first_child; c && n < node->child_count; c = c->next, ++n) {
    if (c->payload_kind == kPayloadLayerImage) {
      LayerImage* im = static_cast<LayerImage*>(c->payload);
      bool seen = false;
      for (LayerImage* o : *out) seen = seen || o == im;
      if (!seen) out->push_back(im);
    }
    if (c->is_group) collect_records(c, out);
  }
}

class GpuRandomTree : public RandomTreeTest, public ::testing::WithParamInterface<u32> {
 protected:
  void SetUp() override {
#ifdef KL_LSAN
    __lsan_disable();
#endif
    RandomTreeTest::SetUp();
    if (HasFatalFailure()) return;
    saved = g_settings;
    saved_gpu = g_platform.gpu;
    if (open_gpu_renderer() != 0) {
      if (gpu_required()) FAIL() << "no GPU device opened";
      GTEST_SKIP() << "no GPU device";
    }
    opened = true;
    // Point sampling both ways: a quarter turn drawn 1:1 may count as a
    // minification by a hair.
    g_settings.min_filter = 0;
  }
  void TearDown() override {
    set_screen_copy_layer(nullptr);
    if (opened) release_d3d_device();
    g_platform.gpu = saved_gpu;
    g_settings = saved;
    reset_renderer_state();
    RandomTreeTest::TearDown();
#ifdef KL_LSAN
    __lsan_enable();
#endif
  }

  // The CPU picture of the layers the GPU draws (those with textures; a
  // group's own pixels are not among them), or with every_layer the picture
  // of a run without a GPU: every record drawn from its pixels.
  std::vector<u32> cpu_reference(bool every_layer) {
    std::vector<LayerImage*> records;
    collect_records(w0, &records);
    std::vector<u8> kinds;
    for (LayerImage* im : records) {
      kinds.push_back(im->content_kind);
      im->content_kind = every_layer || im->content_kind != 0 ? 0 : 1;
    }
    std::vector<u32> out = reference();
    for (size_t i = 0; i < records.size(); ++i) records[i]->content_kind = kinds[i];
    return out;
  }
  // The GPU paste of a leaf into "pz" through the layer drawing request:
  // a plain, unturned source at 1:1 comes back as its own pixels at its
  // place, its colour as it is and its alpha weighed by its opacity, and
  // nothing elsewhere. The paste cuts the source's textures anew, which
  // puts its pivot back at its centre: the pivot it had is given again.
  void paste(const std::string& source, u32 seed) {
    log.push_back("paste " + source + " into pz");
    LayerImage* src = static_cast<LayerImage*>(leaf_node("W0/" + source)->payload);
    const i64 pivot_x = src->gpu_values[0], pivot_y = src->gpu_values[1];
    ParamSet p;
    for (u32 id : {69u, 70u}) {
      p.clear();
      p.set_text(0, "pz");
      p.set_text(1, source.c_str());
      p.set(id, 0);
      ASSERT_EQ(layer_draw(p), 0) << steps();
    }
    command(name_arg(source) + ";" + num(35, pivot_x) + ";" + num(36, pivot_y));
    const LayerImage* dst = static_cast<LayerImage*>(leaf_node("W0/pz")->payload);
    ASSERT_EQ(dst->width, kW);
    ASSERT_EQ(dst->height, kH);
    if (src->blend_mode != 0 || src->gpu_angles[0] != 0 || src->gpu_angles[1] != 0 || src->gpu_angles[2] != 0 ||
        src->scale_x != 10000 || src->scale_y != 10000 || src->x_centi % 100 != 0 || src->y_centi % 100 != 0)
      return;
    const i64 sx = src->x_centi / 100, sy = src->y_centi / 100;
    const int a = std::clamp<int>(src->alpha, 0, 255);
    for (i64 y = 0; y < kH; ++y)
      for (i64 x = 0; x < kW; ++x) {
        const u32 got = dst->pixels[y * kW + x];
        const bool inside = x >= sx && y >= sy && x < sx + src->width && y < sy + src->height;
        if (!inside) {
          ASSERT_EQ(got, 0u) << "seed " << seed << ", pasted " << source << " at (" << x << ", " << y << ")\n" << steps();
          continue;
        }
        const u32 want = src->pixels[(y - sy) * src->width + (x - sx)];
        const int want_alpha = src->has_alpha ? static_cast<int>(want >> 24) * a / 255 : a;
        ASSERT_EQ(got & 0xFFFFFF, want & 0xFFFFFF)
            << "seed " << seed << ", pasted " << source << " at (" << x << ", " << y << ")\n" << steps();
        ASSERT_LE(std::abs(static_cast<int>(got >> 24) - want_alpha), 1)
            << "seed " << seed << ", pasted " << source << " alpha at (" << x << ", " << y << ")\n" << steps();
      }
  }

  // The leaves the steps turn: each shown by one node (a record shown at
  // three places has one pivot for all three, which the steps leave alone).
  static constexpr const char* kTurnable[] = {"a", "g/s1", "g/s2", "g/n/d", "g/n/q/r", "p/e", "p/f", "p/h/i", "k"};
  // While the GPU draws turned layers, the CPU pictures and the layer
  // counts are made with each turned textured leaf replaced by its turned
  // picture at the place the turn puts it (a quarter turn about a whole
  // pixel is exact); undo_turns puts the records back.
  struct HeldRecord {
    LayerImage* im;
    i64 x, y;
    i32 w, h;
    u32* pixels;
  };
  void apply_turns() {
    // A mask without softness runs no mask pass: the GPU draws its layer
    // whole, as the CPU draws it without the mask (a mask faded out hides
    // it on both).
    LayerImage* masked = static_cast<LayerImage*>(leaf_node("W0/a2")->payload);
    if (masked->mask_name[0] && masked->mask_softness <= 0 && masked->mask_fade > 0) {
      unmasked_name = masked->mask_name;
      masked->mask_name[0] = '\0';
    }
    for (const char* n : kTurnable) {
      ObjectNode* node = leaf_node(std::string("W0/") + n);
      LayerImage* im = node ? static_cast<LayerImage*>(node->payload) : nullptr;
      if (!im || !im->pixels || im->content_kind == 0 || im->gpu_angles[2] == 0) continue;
      i64 ox = 0, oy = 0;
      for (ObjectNode* p = node->parent; p && p != w0; p = p->parent) {
        ox += static_cast<LayerImage*>(p->payload)->x;
        oy += static_cast<LayerImage*>(p->payload)->y;
      }
      const int quarter = static_cast<int>(im->gpu_angles[2] / 9000);
      turned.push_back(turn_layer(im->pixels, im->width, im->height, ox + im->x, oy + im->y, quarter,
                                  im->gpu_values[0] / 100, im->gpu_values[1] / 100));
      held.push_back({im, im->x, im->y, im->width, im->height, im->pixels});
      const TurnedLayer& t = turned.back();
      im->x = t.x - ox;
      im->y = t.y - oy;
      im->width = t.width;
      im->height = t.height;
      im->pixels = const_cast<u32*>(t.pixels.data());
    }
  }
  void undo_turns() {
    for (const HeldRecord& h : held) {
      h.im->x = h.x;
      h.im->y = h.y;
      h.im->width = h.w;
      h.im->height = h.h;
      h.im->pixels = h.pixels;
    }
    held.clear();
    turned.clear();
    if (!unmasked_name.empty())
      set_layer_name_buffer(static_cast<LayerImage*>(leaf_node("W0/a2")->payload)->mask_name, unmasked_name.c_str());
    unmasked_name.clear();
  }
  std::string unmasked_name;
  std::vector<HeldRecord> held;
  std::deque<TurnedLayer> turned;

  // How many drawn layers cover each pixel: a blend on the GPU may differ
  // from the compositor's by up to 2 per channel, so a pixel under n layers
  // may differ by 2n.
  std::vector<int> layer_counts() {
    std::vector<int> count(static_cast<size_t>(kW) * kH, 0);
    count_layers(w0, 0, 0, 0, 0, kW, kH, &count);
    return count;
  }
  static void count_layers(ObjectNode* node, i64 ox, i64 oy, i64 cl, i64 ct, i64 cr, i64 cb, std::vector<int>* count) {
    u32 n = 0;
    for (ObjectNode* c = node->first_child; c && n < node->child_count; c = c->next, ++n) {
      if (c->payload_kind != kPayloadLayerImage) continue;
      const LayerImage* im = static_cast<LayerImage*>(c->payload);
      const i64 x = ox + im->x, y = oy + im->y;
      if (c->is_group) {
        i64 l = cl, t = ct, r = cr, b = cb;
        if (im->width > 0 && im->height > 0)
          l = std::max(l, x), t = std::max(t, y), r = std::min(r, x + im->width), b = std::min(b, y + im->height);
        if (l < r && t < b) count_layers(c, x, y, l, t, r, b, count);
      }
      if (!im->visible || im->alpha <= 0 || !im->pixels || im->content_kind == 0 || im->width < 1 || im->height < 1)
        continue;
      if (im->mask_name && im->mask_name[0] && im->mask_fade == 0) continue;
      for (i64 py = std::max(ct, y); py < std::min(cb, y + im->height); ++py)
        for (i64 px = std::max(cl, x); px < std::min(cr, x + im->width); ++px) ++(*count)[static_cast<size_t>(py * kW + px)];
    }
  }
  // The drawn layers over pixel (px, py), bottom first (a failing seed's
  // report).
  static void layers_at(ObjectNode* node, i64 ox, i64 oy, i64 px, i64 py, std::string* out) {
    u32 n = 0;
    for (ObjectNode* c = node->first_child; c && n < node->child_count; c = c->next, ++n) {
      if (c->payload_kind != kPayloadLayerImage) continue;
      const LayerImage* im = static_cast<LayerImage*>(c->payload);
      const i64 x = ox + im->x, y = oy + im->y;
      if (c->is_group) layers_at(c, x, y, px, py, out);
      if (!im->visible || im->alpha <= 0 || !im->pixels) continue;
      if (px < x || py < y || px >= x + im->width || py >= y + im->height) continue;
      char t[200];
      std::snprintf(t, sizeof t, "  %s%s at (%lld, %lld) %dx%d alpha %d mode %d kind %d tex %p has_alpha %d\n",
                    c->name ? c->name : "?", c->is_group ? "/" : "", static_cast<long long>(x),
                    static_cast<long long>(y), im->width, im->height, im->alpha, im->blend_mode, im->content_kind,
                    im->textures[0], im->has_alpha);
      *out += t;
    }
  }

  // The largest difference of a colour channel divided by the layers over
  // its pixel, and the summed differences.
  static void compare(const std::vector<u32>& a, const std::vector<u32>& b, const std::vector<int>& layers,
                      double* worst, double* sum, std::string* where) {
    *worst = 0;
    *sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      for (int s = 0; s < 24; s += 8) {
        const int d = std::abs(static_cast<int>((a[i] >> s) & 0xFF) - static_cast<int>((b[i] >> s) & 0xFF));
        *sum += d;
        const double per_layer = static_cast<double>(d) / std::max(1, layers[i]);
        if (per_layer > *worst) {
          *worst = per_layer;
          char t[128];
          std::snprintf(t, sizeof t, "pixel (%d, %d) under %d layers: gpu %08x cpu %08x", static_cast<int>(i % kW),
                        static_cast<int>(i / kW), layers[i], a[i], b[i]);
          *where = t;
          std::string over;
          layers_at(g_system_objects[kTreeLayer], 0, 0, static_cast<i64>(i % kW), static_cast<i64>(i / kW), &over);
          *where += "\n" + over;
        }
      }
  }

  EngineSettings saved;
  const PlatformGpu* saved_gpu = nullptr;
  bool opened = false;
};

TEST_P(GpuRandomTree, GpuPictureFollowsTheTreeThroughALossAndAFallBack) {
  const u32 seed = GetParam();
  build_tree();
  ASSERT_FALSE(HasFatalFailure());
  // The mask is hidden; every other leaf and the mask get textures now.
  const char* textured[] = {"bg", "m", "a", "a2", "g/s1", "g/s2", "g/n/d", "g/n/q/r", "p/e", "p/f", "p/h/i", "t", "k"};
  for (const char* n : textured) command(name_arg(n) + ";" + num(25, 1));
  // The paste's destination: a hidden window-sized layer.
  command(name_arg("pz") + ";" + num(6, 98) + ";" + text(46, "bg.bmp") + ";" + num(2, 0));
  // The screen copy: a hidden window-sized layer on top.
  command(name_arg("zz") + ";" + num(6, 99) + ";" + text(46, "bg.bmp") + ";" + num(2, 0) + ";" + num(26, 1));
  ASSERT_FALSE(HasFatalFailure());
  LayerImage* copy = static_cast<LayerImage*>(leaf_node("W0/zz")->payload);
  ASSERT_EQ(copy->width, kW);

  // "bg" stays the opaque, normal bottom layer over the whole screen: the
  // device's empty target and the compositor's empty screen are not the
  // same picture under a blend.
  const char* leaves[] = {"a", "g/s1", "g/s2", "g/n/d", "g/n/q/r", "p/e", "p/f", "p/h/i", "t", "u", "g/n/tw", "k"};
  const char* groups[] = {"g/", "g/n/", "g/n/q/", "p/", "p/h/"};
  const char* pictures[] = {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp", "f.bmp"};
  const char* ops[] = {"set", "add", "sub"};
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<u32>(n)); };
  auto any_leaf = [&]() { return std::string(leaves[pick(12)]); };
  auto any_layer = [&]() { return pick(3) == 0 ? std::string(groups[pick(5)]) : any_leaf(); };
  constexpr int kSteps = 40;
  const int loss_at = pick(kSteps - 10);
  const int fall_back_at = loss_at + 1 + pick(kSteps - 2 - loss_at);
  // The loss is the device's own (its context goes before the step's
  // changes, and the first of them asks for new textures, which wait for
  // the rebuild) or a rebuild asked for after them.
  const bool real_loss = pick(2) == 0;
  double worst = 0;
  double sum = 0;
  long channels = 0;
  for (int step = 0; step < kSteps; ++step) {
    const int changes = step == 0 ? 0 : 1 + pick(3);
    // Some frames only move groups, and draw what the moves themselves
    // mark: a group whose drawn layers all have textures changes nothing
    // the CPU draws, yet the GPU's picture must follow it.
    const bool group_moves = step > 0 && step != loss_at && step != fall_back_at && pick(4) == 0;
    if (group_moves) log.push_back("group moves only");
    if (step == loss_at && real_loss) {
      log.push_back("device lost");
      g_platform.gpu->lose_device();
      command(name_arg(any_leaf()) + ";" + text(46, pictures[pick(6)]) + ";" + num(25, 1) + ";" +
              num(35, 100 * pick(kW)) + ";" + num(36, 100 * pick(kH)));
      if (HasFatalFailure()) return;
    }
    for (int c = 0; c < changes; ++c) {
      if (group_moves) {
        command(name_arg(groups[pick(5)]) + ";" + num(4, pick(41) - 20, "add") + ";" + num(5, pick(31) - 15, "add"));
        if (HasFatalFailure()) return;
        continue;
      }
      switch (pick(11)) {
        case 0: {  // move by whole pixels, any assignment operator
          const std::string n = any_layer();
          const char* op = ops[pick(3)];
          command(name_arg(n) + ";" + num(4, pick(41) - 20, op) + ";" + num(5, pick(31) - 15, op));
          break;
        }
        case 1: command(name_arg(any_layer()) + ";" + num(2, pick(2))); break;
        case 2: command(name_arg(any_leaf()) + ";" + num(3, pick(4) == 0 ? 256 : pick(257), ops[pick(3)])); break;
        case 3: {  // the modes whose result moves no more than the target under it does
          static const int kModes[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 13, 14, 17, 18};
          command(name_arg(any_leaf()) + ";" + num(54, kModes[pick(13)]));
          break;
        }
        case 4: {  // a new picture, with its textures made at once (and a pivot on a whole pixel)
          command(name_arg(any_leaf()) + ";" + text(46, pictures[pick(6)]) + ";" + num(25, 1) + ";" +
                  num(35, 100 * pick(kW)) + ";" + num(36, 100 * pick(kH)));
          break;
        }
        case 5:  // the mask (named from the top), its threshold and softness (often none)
          command(name_arg("a2") + ";" + num(50, pick(4) == 0 ? 256 : pick(257)) + ";" +
                  num(53, pick(3) == 0 ? 0 : pick(2) ? 256 : pick(300)) + ";" + text(51, pick(4) == 0 ? "" : "W0/m"));
          break;
        case 6: command(name_arg(any_layer()) + ";" + num(6, 1 + pick(12))); break;  // restack
        case 7: {  // a group resized, to 0 (a pure group) and back
          const std::string g = groups[pick(5)];
          const bool zero = pick(3) == 0;
          command(name_arg(g) + ";" + num(9, zero ? 0 : 1 + pick(120)) + ";" + num(10, zero ? 0 : 1 + pick(90)));
          break;
        }
        case 8: {  // a quarter turn about a whole pixel of the screen
          const std::string n = kTurnable[pick(9)];
          command(name_arg(n) + ";" + num(34, 9000 * (pick(4))) + ";" + num(35, 100 * pick(kW)) + ";" +
                  num(36, 100 * pick(kH)));
          break;
        }
        case 9: {  // a GPU paste of a leaf into the hidden window-sized layer
          if (step < fall_back_at && !(step == loss_at && real_loss)) paste(any_leaf(), seed);
          break;
        }
        default: command(name_arg(any_leaf()) + ";" + num(4, pick(2001) - 1000, "add")); break;
      }
      if (HasFatalFailure()) return;
    }
    // Every other frame redraws the whole screen, so that it draws on the
    // device (which frames redraw is the compositor's random test's concern).
    DirtyRect whole = {0, 0, kW - 1, kH - 1};
    if (!group_moves) merge_dirty_rect(w0, &whole);
    if (step == loss_at && !real_loss) {
      log.push_back("device rebuild asked for");
      g_device_reset_pending = 1;
    }
    if (step == fall_back_at) {
      log.push_back("device cannot be made again: fall-back to the CPU");
      g_failing_gpu = kEglGpu;
      g_failing_gpu.open_device = refuse_open;
      g_platform.gpu = &g_failing_gpu;
      g_device_reset_pending = 1;
    }
    log.push_back("frame " + std::to_string(step) +
                  (static_cast<LayerImage*>(w0->payload)->is_dirty ? " (window changed)" : " (window unchanged)"));
    ASSERT_EQ(frame(), 0) << "seed " << seed << "\n" << steps();
    if (step < fall_back_at) {
      ASSERT_EQ(g_settings.use_direct3d, 1) << "seed " << seed << "\n" << steps();
      const std::vector<u32> gpu(copy->pixels, copy->pixels + static_cast<size_t>(kW) * kH);
      double w = 0;
      double s = 0;
      std::string where;
      apply_turns();
      compare(gpu, cpu_reference(false), layer_counts(), &w, &s, &where);
      undo_turns();
      ASSERT_LE(w, 2) << "seed " << seed << ", " << where << ", steps:\n" << steps();
      worst = std::max(worst, w);
      sum += s;
      channels += 3L * kW * kH;
    } else {
      ASSERT_EQ(g_settings.use_direct3d, 0) << "seed " << seed << "\n" << steps();
      const std::vector<u32> cpu = shown();
      ASSERT_EQ(first_difference(cpu, cpu_reference(true)), "")
          << "seed " << seed << ": the CPU picture after the fall-back, steps:\n" << steps();
      ASSERT_EQ(first_difference(std::vector<u32>(copy->pixels, copy->pixels + static_cast<size_t>(kW) * kH), cpu),
                "")
          << "seed " << seed << ": the screen copy after the fall-back, steps:\n" << steps();
    }
  }
  std::printf("seed %u: GPU vs CPU per channel per layer max %.2f, mean %.4f (loss at frame %d, fall-back at frame %d)\n", seed,
              worst, channels ? sum / static_cast<double>(channels) : 0.0, loss_at, fall_back_at);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GpuRandomTree, ::testing::Range(1u, 121u));

}  // namespace
