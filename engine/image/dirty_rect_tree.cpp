// Changed areas carried through the layer tree.
#include <algorithm>
#include <cmath>

#include "engine/image/dirty_rect.h"
#include "engine/image/layer_image.h"
#include "engine/vm/object_tree.h"

namespace {

LayerImage* image_of(ObjectNode* node) {
  if (!node || !node->payload || node->payload_kind != kPayloadLayerImage) return nullptr;
  return static_cast<LayerImage*>(node->payload);
}

// The root of a tree has no parent: a walk upwards stops below it.
bool is_tree_root(const ObjectNode* node) { return node == nullptr || node->parent == nullptr; }

// Where a layer shows, in its parent's coordinates. A layer drawn from its
// textures is a quad scaled by its scales and turned about its pivot, a
// point of the screen, so that its area follows its turn and the places of
// its groups: the quad's bounds, a pixel wider each way for filtering. Any
// other layer shows its own rectangle.
DirtyRect shown_rect(const ObjectNode* node, const LayerImage* c) {
  const DirtyRect own = dirty_rect_offset({0, 0, i64{c->width} - 1, i64{c->height} - 1}, c->x, c->y);
  if (c->content_kind != 1) return own;
  const bool turned = c->gpu_angles[0] != 0 || c->gpu_angles[1] != 0 || c->gpu_angles[2] != 0;
  if (!turned && c->scale_x == 10000 && c->scale_y == 10000 && c->x_centi % 100 == 0 && c->y_centi % 100 == 0)
    return own;
  // The parent's place on the screen, as the GPU and as the CPU count it.
  double gx = 0, gy = 0;
  i64 px = 0, py = 0;
  for (const ObjectNode* p = node->parent; p && !is_tree_root(p->parent); p = p->parent) {
    const LayerImage* pi = image_of(const_cast<ObjectNode*>(p));
    if (!pi) break;
    gx += static_cast<double>(pi->x_centi) / 100.0;
    gy += static_cast<double>(pi->y_centi) / 100.0;
    px += pi->x;
    py += pi->y;
  }
  const double x0 = gx + static_cast<double>(c->x_centi) / 100.0 - 0.5;
  const double y0 = gy + static_cast<double>(c->y_centi) / 100.0 - 0.5;
  const double x1 = x0 + c->width * (static_cast<double>(c->scale_x) / 10000.0);
  const double y1 = y0 + c->height * (static_cast<double>(c->scale_y) / 10000.0);
  const double pivot_x = static_cast<double>(c->gpu_values[0]) / 100.0 - 0.5;
  const double pivot_y = static_cast<double>(c->gpu_values[1]) / 100.0 - 0.5;
  const double k = 0.01745329238474369 / 100.0;
  const double yaw = c->gpu_angles[0] * k, pitch = c->gpu_angles[1] * k, roll = c->gpu_angles[2] * k;
  double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL;
  for (int i = 0; i < 4; ++i) {
    double x = (i & 1 ? x1 : x0) - pivot_x, y = (i & 2 ? y1 : y0) - pivot_y;
    // Roll about z, then pitch about x, then yaw about y; depth is dropped.
    const double rx = x * std::cos(roll) - y * std::sin(roll);
    const double ry = x * std::sin(roll) + y * std::cos(roll);
    const double qy = ry * std::cos(pitch);
    const double qz = ry * std::sin(pitch);
    x = rx * std::cos(yaw) + qz * std::sin(yaw) + pivot_x;
    y = qy + pivot_y;
    lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
    lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
  }
  if (!std::isfinite(lo_x) || !std::isfinite(lo_y) || !std::isfinite(hi_x) || !std::isfinite(hi_y)) return own;
  // Vertex places sit half a pixel before the pixel edges: the quad covers
  // columns floor(lo + 0.5) to ceil(hi + 0.5) - 1, and a pixel either side.
  auto edge = [](double v) { return static_cast<i64>(std::clamp(v, -1e15, 1e15)); };
  const DirtyRect screen = {edge(std::floor(lo_x + 0.5)) - 1, edge(std::floor(lo_y + 0.5)) - 1,
                            edge(std::ceil(hi_x + 0.5)), edge(std::ceil(hi_y + 0.5))};
  return dirty_rect_offset(screen, -px, -py);
}

// Whether a child's content shows in its group's composition: drawn from
// its pixels, or from its textures on the GPU, whose frame runs only when
// the window's root has changed.
bool shows_in_parent(const LayerImage* c) {
  if (!c->visible || c->alpha == 0) return false;
  return !(c->mask_name && c->mask_name[0] && c->mask_fade == 0);
}

}  // namespace

int merge_dirty_rect(ObjectNode* node, DirtyRect* rect) {
  LayerImage* image = image_of(node);
  if (!image) return -1;
  return merge_dirty_rect_into(image, rect);
}

int mark_layer_dirty(ObjectNode* node) {
  LayerImage* image = image_of(node);
  if (!image) return -1;
  if (is_tree_root(node->parent)) return 0;
  // The area in the parent's coordinates, carried up one level at a time.
  DirtyRect r = shown_rect(node, image);
  for (ObjectNode* cur = node;;) {
    ObjectNode* parent = cur->parent;
    if (!image_of(parent)) break;
    // An area that misses a sized parent shows nowhere above it.
    if (merge_dirty_rect(parent, &r) != 0) break;
    cur = parent;
    if (is_tree_root(cur->parent)) break;
    const LayerImage* ci = image_of(cur);
    r = dirty_rect_offset(r, ci->x, ci->y);
  }
  return 0;
}

int propagate_layer_dirty_rect(ObjectNode* node) {
  LayerImage* image = image_of(node);
  if (!image) return -1;
  if (g_dirty_rect_drawing) collect_child_dirty_rects(node);
  if (!image->dirty_valid) return 0;  // nothing of it changed
  DirtyRect r = image->dirty;
  for (ObjectNode* cur = node;;) {
    LayerImage* ci = image_of(cur);
    if (merge_dirty_rect_into(ci, &r) != 0) break;
    r = dirty_rect_offset(r, ci->x, ci->y);
    if (is_tree_root(cur->parent) || !image_of(cur->parent)) break;
    cur = cur->parent;
  }
  return 0;
}

int collect_child_dirty_rects(ObjectNode* group) {
  if (!group) return -1;
  LayerImage* gi = image_of(group);
  if (!gi) return 0;
  u32 n = 0;
  for (ObjectNode* child = group->first_child; child && n < group->child_count; child = child->next, ++n) {
    LayerImage* ci = image_of(child);
    if (!ci) continue;
    if (child->is_group) collect_child_dirty_rects(child);
    // A window draws the leaves of a group whatever the group's own
    // visibility, opacity or mask: its area counts even when it is hidden.
    if (!child->is_group && !shows_in_parent(ci)) continue;
    DirtyRect r;
    if (ci->width > 0 && ci->height > 0) {
      r = child->is_group ? dirty_rect_offset({0, 0, i64{ci->width} - 1, i64{ci->height} - 1}, ci->x, ci->y)
                          : shown_rect(child, ci);
    } else if (child->is_group && ci->dirty_valid) {
      // A group without a size of its own shows what its children changed.
      r = dirty_rect_offset(ci->dirty, ci->x, ci->y);
    } else {
      continue;
    }
    merge_dirty_rect_into(gi, &r);
  }
  return 0;
}
