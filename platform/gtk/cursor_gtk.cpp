// The cursor on GDK: each window keeps the cursor it was given; while the
// display count is below 0 every window of ours shows the blank cursor.
#include <gtk/gtk.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/cursor.h"
#include "platform/gtk/ui_gtk_access.h"

namespace {

// Per-window cursor choice. A nonzero image is a handle into g_images, and cursor_for tries it
// before the shape.
struct WindowCursor {
  int shape = kCursorArrow;
  UiCursor image = 0;
};

// Guards the maps and the counters below. Every gc_ entry point takes it except gc_warp, which
// touches none of them.
std::recursive_mutex g_mutex;
// Show count. gc_show adds 1 for a show and subtracts 1 for a hide. Two hides (0, -1, -2)
// therefore need two shows: after one show the count is -1 and the cursor is still blank; after
// the second it is 0.
int g_count = 0;
std::map<UiWindow, WindowCursor> g_windows;
std::map<UiCursor, GdkCursor*> g_images;
// Handles start at 1, so 0 can mean "no image" in WindowCursor and failure as gc_create's return
// value.
UiCursor g_next = 1;

// Turns shape constants into CSS cursor names for gdk_cursor_new_from_name. kCursorArrow and any
// unlisted value become "default".
const char* shape_name(int shape) {
  switch (shape) {
    case kCursorIBeam: return "text";
    case kCursorWait: return "wait";
    case kCursorCross: return "crosshair";
    case kCursorSizeNwse: return "nwse-resize";
    case kCursorSizeNesw: return "nesw-resize";
    case kCursorSizeWe: return "ew-resize";
    case kCursorSizeNs: return "ns-resize";
    case kCursorSizeAll: return "move";
    case kCursorNo: return "not-allowed";
    case kCursorHand: return "pointer";
    case kCursorAppStarting: return "progress";
    case kCursorHelp: return "help";
    default: return "default";
  }
}

// A new reference to the cursor the window should show now.
GdkCursor* cursor_for(GdkDisplay* d, const WindowCursor& c) {
  // Hiding wins over any image or shape. In every case the caller gets its own reference and must
  // unref it.
  if (g_count < 0) return gdk_cursor_new_for_display(d, GDK_BLANK_CURSOR);
  if (c.image) {
    auto it = g_images.find(c.image);
    // g_images keeps its own reference; the extra ref here balances apply's unref. An image handle
    // no longer in the map falls through to the shape.
    if (it != g_images.end()) return GDK_CURSOR(g_object_ref(it->second));
  }
  // The up arrow is taken from GDK's built-in cursor types rather than from a theme name.
  if (c.shape == kCursorUpArrow) return gdk_cursor_new_for_display(d, GDK_SB_UP_ARROW);
  GdkCursor* named = gdk_cursor_new_from_name(d, shape_name(c.shape));
  // A theme lacking the name yields null, so "default" is tried instead.
  return named ? named : gdk_cursor_new_from_name(d, "default");
}

// Nothing happens until the client area is realized and has a GdkWindow. The g_windows[window]
// lookup inserts an arrow entry for an unknown window.
void apply(UiWindow window) {
  GtkWidget* area = gtk_ui_client_area(window);
  GdkWindow* gw = area ? gtk_widget_get_window(area) : nullptr;
  if (!gw) return;
  GdkCursor* c = cursor_for(gdk_window_get_display(gw), g_windows[window]);
  gdk_window_set_cursor(gw, c);
  if (c) g_object_unref(c);
}

// Entries whose toplevel has gone are dropped during the walk. The loop continues from erase's
// returned iterator so it stays valid.
void apply_all() {
  for (auto it = g_windows.begin(); it != g_windows.end();) {
    if (!gtk_ui_toplevel(it->first)) {
      it = g_windows.erase(it);
      continue;
    }
    apply(it->first);
    ++it;
  }
}

// Windows made after a hide also hide the cursor: every live window of ours
// is known once it has been given a cursor, and the show count is applied
// to each toplevel's client area here.
void remember_toplevels() {
  // Probes handles 1 to 63 and adds each existing toplevel with a default entry so apply_all
  // reaches it. Windows already known keep their choice.
  for (UiWindow h = 1; h < 64; ++h)
    if (gtk_ui_toplevel(h) && !g_windows.count(h)) g_windows[h] = WindowCursor{};
}

// Returns the new count. Off the GUI thread only the count changes, and windows take it at their
// next apply on the GUI thread.
int gc_show(int show) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_count += show ? 1 : -1;
  if (gtk_ui_on_gui_thread()) {
    remember_toplevels();
    apply_all();
  }
  return g_count;
}

void gc_set_shape(UiWindow window, int shape) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!gtk_ui_toplevel(window)) return;
  WindowCursor& c = g_windows[window];
  // A shape outside the constant range becomes the arrow. Choosing a shape clears any image.
  c.shape = shape >= kCursorArrow && shape <= kCursorHelp ? shape : kCursorArrow;
  c.image = 0;
  if (gtk_ui_on_gui_thread()) apply(window);
}

UiCursor gc_create(const std::uint32_t* pixels, int width, int height, int hot_x, int hot_y) {
  // Sizes are checked before locking; the 1024 cap keeps width * height * 4 small.
  if (!pixels || width <= 0 || height <= 0 || width > 1024 || height > 1024) return 0;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return 0;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return 0;
  }
  // Direct pixel access is bracketed by flush before and mark_dirty after, as cairo requires.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  // Rows may be padded, so each row starts at y * stride rather than y * width * 4.
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
      std::uint32_t a = p >> 24;
      // ARGB32 surfaces hold premultiplied colour: each channel is scaled by alpha with rounding.
      // Example: red 200 at alpha 128 gives (200 * 128 + 127) / 255 = 100.
      auto pm = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = a << 24 | pm((p >> 16) & 0xFF) << 16 | pm((p >> 8) & 0xFF) << 8 | pm(p & 0xFF);
    }
  }
  cairo_surface_mark_dirty(s);
  // An out-of-range hotspot coordinate is moved to 0 on that axis only.
  if (hot_x < 0 || hot_x >= width) hot_x = 0;
  if (hot_y < 0 || hot_y >= height) hot_y = 0;
  GdkCursor* c = gdk_cursor_new_from_surface(d, s, hot_x, hot_y);
  cairo_surface_destroy(s);
  if (!c) return 0;
  // g_images owns the new cursor's reference until gc_destroy unrefs it.
  UiCursor h = g_next++;
  g_images[h] = c;
  return h;
}

void gc_set_image(UiWindow window, UiCursor cursor) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // A handle that is unknown or 0 is ignored, and the window keeps its current cursor.
  if (!gtk_ui_toplevel(window) || !g_images.count(cursor)) return;
  g_windows[window].image = cursor;
  if (gtk_ui_on_gui_thread()) apply(window);
}

void gc_destroy(UiCursor cursor) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto it = g_images.find(cursor);
  if (it == g_images.end()) return;
  // Windows showing this image fall back to the arrow before the GdkCursor is released.
  for (auto& [w, c] : g_windows) {
    if (c.image != cursor) continue;
    c.image = 0;
    c.shape = kCursorArrow;
    if (gtk_ui_on_gui_thread() && gtk_ui_toplevel(w)) apply(w);
  }
  g_object_unref(it->second);
  g_images.erase(it);
}

// Declared ahead so warp_on_gui_thread can call it.
int gc_warp(UiWindow window, int x, int y);

// A warp asked from another thread (frames on a thread of their own) is made
// by the GUI thread, without waiting for it there.
struct WarpAsk {
  UiWindow window;
  int x, y;
};
// Idle callback that runs once (G_SOURCE_REMOVE) and frees the request allocated in gc_warp.
gboolean warp_on_gui_thread(gpointer p) {
  auto* ask = static_cast<WarpAsk*>(p);
  gc_warp(ask->window, ask->x, ask->y);
  delete ask;
  return G_SOURCE_REMOVE;
}

// x and y are relative to the window's client area; kNoWindow means screen coordinates on the
// default display. A call from another thread returns 0 as soon as the request is queued, before
// the warp is made.
int gc_warp(UiWindow window, int x, int y) {
  if (!gtk_ui_on_gui_thread()) {
    if (!gtk_ui_available()) return -1;
    g_idle_add(warp_on_gui_thread, new WarpAsk{window, x, y});
    return 0;
  }
  GtkWidget* area = window == kNoWindow ? nullptr : gtk_ui_client_area(window);
  GdkWindow* gw = area ? gtk_widget_get_window(area) : nullptr;
  if (window != kNoWindow && !gw) return -1;
  GdkDisplay* d = gw ? gdk_window_get_display(gw) : gdk_display_get_default();
  if (!d) return -1;
  // Wayland lets no program move the pointer.
  if (std::strcmp(G_OBJECT_TYPE_NAME(d), "GdkWaylandDisplay") == 0) return -1;
  GdkSeat* seat = gdk_display_get_default_seat(d);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return -1;
  int ox = 0, oy = 0;
  // Client coordinates are made absolute by adding the area's root origin. Example: an origin of
  // (100, 50) with x = 10, y = 5 warps to (110, 55).
  if (gw) gdk_window_get_origin(gw, &ox, &oy);
  gdk_device_warp(pointer, gw ? gdk_window_get_screen(gw) : gdk_display_get_default_screen(d), ox + x, oy + y);
  // The flush sends the warp to the server now instead of at the next event-loop pass.
  gdk_display_flush(d);
  return 0;
}

}  // namespace

// The entries follow the field order of PlatformCursor.
const PlatformCursor kGtkCursor = {gc_show, gc_set_shape, gc_create, gc_set_image, gc_destroy, gc_warp};
