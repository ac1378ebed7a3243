// The engine's windows and the main window procedure.
#include "engine/frame/window.h"

#include <cstdio>
#include <thread>

#include "engine/frame/engine_state.h"
#include "engine/frame/engine_steps.h"
#include "engine/frame/input.h"
#include "engine/frame/main_loop.h"
#include "engine/frame/messages.h"
#include "engine/frame/settings.h"
#include "engine/frame/startup.h"
#include "engine/image/layer_image.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/menus.h"
#include "platform/platform.h"
#include "platform/sync.h"
#include "platform/ui.h"

// Creates the engine's window records and desktop windows and handles their messages.
// create_window_records fills the records, setup_screen_record gives them their defaults, and
// create_main_window makes window 0 and remembers its thread as the GUI thread. Calls made from
// any other thread (request_window_changes, read_main_cursor_soon, show_menu_strip) only post
// private messages, which main_wnd_dispatch or menu_strip_wndproc then carry out on the GUI
// thread. Messages are turned into fields of g_window_input for the frame to read. A close goes
// through confirm_quit and the window's close state, and destroying window 0 both sets
// g_quit_requested and posts the quit message, except in kCloseKeepRunning.
WindowRecord* g_windows[kWindowCount] = {};
// -1 while a record has no live desktop window; it becomes the record's own index once its window
// is created, and goes back to -1 on close, destroy or free.
i32 g_window_slots[kWindowCount] = {-1, -1, -1, -1};
WindowConfig g_window_config;
WindowInputState g_window_input;
// Counts main_wndproc calls that are in progress. A box opened inside the procedure can dispatch
// further messages, so nested calls raise it above 1. It is atomic because other threads read it
// to tell whether the GUI thread is inside the procedure.
std::atomic<u32> g_in_window_procedure{0};
std::vector<std::string> g_dropped_files;
UiWindow g_menu_strip_window = kNoWindow;
// Starts at 20 and is replaced by the menu bar's height once the menu service reports one.
i32 g_menu_strip_height = 20;

u8 g_screen_mode = 0;

namespace {
// A close asked for while no main window exists: the pump reports the quit.
std::atomic<u8> g_quit_without_window{0};
std::thread::id g_gui_thread;
// False before window 0 exists and again after free_window_records; on_gui_thread then answers
// true on every thread.
bool g_gui_thread_known = false;

struct MessageHookEntry {
  u32 message;
  WindowMessageHook hook;
};
constexpr int kMaxMessageHooks = 32;
// One entry per message. Setting a hook again for the same message replaces the entry, so at most
// 32 distinct messages can be hooked.
MessageHookEntry g_message_hooks[kMaxMessageHooks] = {};
int g_message_hook_count = 0;

const PlatformUi* ui_service() { return g_platform.ui; }

// The record pointer is the user data given at creation. A window without one is left to the
// default procedure.
WindowRecord* record_of(UiWindow window) {
  return static_cast<WindowRecord*>(ui_service()->user_data(window));
}
}  // namespace

UiWindow main_window_handle() {
  WindowRecord* r = g_windows[0];
  return r ? r->handle : kNoWindow;
}

bool main_window_alive() {
  UiWindow h = main_window_handle();
  return h != kNoWindow && ui_service()->is_window(h);
}

// Returns 0 when stored and -1 when a 33rd distinct message is added. A null hook is stored too,
// and dispatch then skips it, so it works as a removal.
int set_window_message_hook(u32 message, WindowMessageHook hook) {
  for (int i = 0; i < g_message_hook_count; ++i) {
    if (g_message_hooks[i].message == message) {
      g_message_hooks[i].hook = hook;
      return 0;
    }
  }
  if (g_message_hook_count >= kMaxMessageHooks) return -1;
  g_message_hooks[g_message_hook_count++] = {message, hook};
  return 0;
}

bool on_gui_thread() { return !g_gui_thread_known || std::this_thread::get_id() == g_gui_thread; }

int create_window_records() {
  // A close asked for in an earlier run of this process is not this run's.
  g_quit_without_window = 0;
  // Records left from an earlier run are reused and only missing ones are allocated. If an
  // allocation fails, the records made before it stay allocated.
  for (int i = 0; i < kWindowCount; ++i) {
    if (!g_windows[i]) g_windows[i] = new (std::nothrow) WindowRecord;
    if (!g_windows[i]) return -1;
    g_windows[i]->index = i;
    g_window_slots[i] = -1;
  }
  return 0;
}

void free_window_records() {
  g_gui_thread_known = false;
  for (int i = 0; i < kWindowCount; ++i) {
    if (g_windows[i]) free_layer_image(g_windows[i]->own_image);
    delete g_windows[i];
    g_windows[i] = nullptr;
    g_window_slots[i] = -1;
  }
  g_menu_strip_window = kNoWindow;
}

void setup_screen_record_for(WindowRecord* r, const char* title) {
  r->client_rect = WindowRect{0, 0, r->logical_width, r->logical_height};
  r->bitmap_header = WindowBitmapHeader{};
  r->bitmap_header.width = r->logical_width;
  r->bitmap_header.height = r->logical_height;
  r->title = title ? title : "";
  // Only window 0 takes the configured first-frame showing; sub windows always get 1.
  r->show_at_first_frame = r->index > 0 ? 1 : g_window_config.show_at_first_frame;
  r->alpha = 256;
  r->close_state = kCloseAsk;
  r->minimise_allowed = 1;
  r->maximise_allowed = r->index == 0 ? 1 : 0;
  for (u8& f : r->input_flags) f = 1;
}

int setup_screen_record(int window) {
  if (window < 0 || window >= kWindowCount || !g_windows[window]) return -1;
  WindowRecord* r = g_windows[window];
  // Only window 0 is resized from the logical screen size; sub windows keep the size already in
  // their record.
  if (window == 0) get_logical_screen_size(&r->logical_width, &r->logical_height);
  // A screen saver covers the desktop.
  if (window == 0 && g_screen_saver_mode && g_desktop_metrics[0] > 0 && g_desktop_metrics[1] > 0) {
    r->logical_width = g_desktop_metrics[0];
    r->logical_height = g_desktop_metrics[1];
  }
  setup_screen_record_for(r, window == 0 ? g_window_config.main_title.c_str() : r->title.c_str());
  return 0;
}

// Returns 1 on success and 0 on failure, unlike the -1 of its neighbours, so callers test it with
// !.
int create_window_for(WindowRecord* r, const char* class_name, int show_command) {
  const PlatformUi* u = ui_service();
  if (!r || !u->available()) return 0;
  r->class_name = class_name ? class_name : "";
  r->class_registered = 1;
  bool main = r->index == 0;
  // Sub windows always take the framed styles; window 0 does so only when the configuration asks
  // for a frame.
  bool frame = !main || g_window_config.frame;
  std::uint32_t style = ui::kWsClipChildren | ui::kWsCaption | ui::kWsSysMenu | ui::kWsMinimizeBox;
  // The maximise box is offered only where maximising is allowed.
  if (r->maximise_box && r->maximise_allowed) style |= ui::kWsMaximizeBox;
  if (main && g_window_config.resizable) style |= ui::kWsThickFrame;
  std::uint32_t ex_style = 0;
  if (frame) {
    if (g_screen_saver_mode) ex_style |= ui::kWsExTopmost;
  } else {
    // An unframed window replaces the whole style, so the maximise box and thick frame chosen
    // above are dropped.
    style = ui::kWsPopup | ui::kWsClipChildren;
    ex_style = ui::kWsExToolWindow;
  }
  // Window 0 opens at the initial client size worked out at start-up (half
  // the desktop when the logical size does not fit), sub windows at theirs.
  i32 cw = r->logical_width, ch = r->logical_height;
  // Window 0 opens at the screen buffer's size. For example, a logical 2560x1440 on a 1920x1080
  // desktop gets a 960x540 buffer at start-up, so the window opens at 960x540.
  if (main && g_screen_buffer.width > 0 && g_screen_buffer.height > 0) {
    cw = g_screen_buffer.width;
    ch = g_screen_buffer.height;
  }
  int x = 0, y = 0;
  // Window 0 and unframed sub windows are centred in the work area; framed sub windows start at
  // 0,0 and are placed later. For example, a 0,0,1920,1040 work area with 960x540 gives x=480,
  // y=250.
  if (!(r->index > 0 && frame)) {
    int wx = 0, wy = 0, ww = 0, wh = 0;
    if (u->get_work_area(&wx, &wy, &ww, &wh) == 0) {
      x = wx + ww / 2 - cw / 2;
      y = wy + wh / 2 - ch / 2;
    }
  }
  UiWindowDesc d;
  d.class_name = r->class_name.c_str();
  d.title = r->title.c_str();
  d.x = x;
  d.y = y;
  d.client_width = cw;
  d.client_height = ch;
  d.style = style;
  d.ex_style = ex_style;
  d.proc = main_wndproc;
  d.user_data = r;
  UiWindow h = u->create_window(&d);
  if (h == kNoWindow) return 0;
  r->handle = h;
  r->position_x = x;
  r->position_y = y;
  note_windowed_size(r, cw, ch);
  u->accept_files(h, 1);
  // The window's image uses the logical size, not the client size. If it can't be allocated, the
  // window is destroyed and creation counts as failed.
  if (alloc_window_image(&r->own_image, r->logical_width, r->logical_height) != 0) {
    u->destroy_window(h);
    r->handle = kNoWindow;
    return 0;
  }
  g_window_slots[r->index] = r->index;
  // A hidden start leaves shown unchanged. Window 0 is created hidden and shown later through
  // kWindowChangeShowFirst.
  if (show_command != ui::kSwHide) {
    u->show_window(h, show_command);
    r->shown = 1;
  }
  return 1;
}

int create_main_window() {
  WindowRecord* r = g_windows[0];
  if (!r) return -1;
  if (!create_window_for(r, g_paths.instance_name.c_str(), ui::kSwHide)) return -1;
  // Every window is made and changed on this thread: it has the message loop.
  g_gui_thread = std::this_thread::get_id();
  g_gui_thread_known = true;
  return 0;
}

// Can be called from any thread. Off the GUI thread, the index and change bits travel as message
// parameters to the main window; with no main window the request is dropped.
void request_window_changes(int index, u32 changes) {
  if (index < 0 || index >= kWindowCount || !changes) return;
  if (on_gui_thread()) {
    apply_window_changes(index, changes);
    return;
  }
  UiWindow main = main_window_handle();
  if (main != kNoWindow)
    ui_service()->post_message(main, kMsgApplyWindowChanges, static_cast<u64>(index), static_cast<i64>(changes));
}

void note_windowed_size(WindowRecord* r, i32 width, i32 height) {
  // Only window 0 in its unmaximised state keeps this size; confirm_quit uses it as the size to
  // restore after maximising.
  if (!r || r->index != 0 || r->maximised || width <= 0 || height <= 0) return;
  r->windowed_width = width;
  r->windowed_height = height;
}

void apply_window_changes(int index, u32 changes) {
  if (index < 0 || index >= kWindowCount || !g_windows[index]) return;
  const PlatformUi* u = ui_service();
  WindowRecord* r = g_windows[index];
  // A sub window is created on first request under a class named from the instance name plus
  // "_sub_" and its index. It is then shown, moved and z-ordered by adding those bits.
  if ((changes & kWindowChangeCreate) && r->handle == kNoWindow && index > 0) {
    char cls[600];
    std::snprintf(cls, sizeof cls, "%s_sub_%d", g_paths.instance_name.c_str(), index);
    if (!create_window_for(r, cls, ui::kSwHide)) return;
    changes |= kWindowChangeShown | kWindowChangePosition | kWindowChangeZOrder;
  }
  UiWindow h = r->handle;
  if (h == kNoWindow) return;
  if (changes & kWindowChangeTitle) u->set_title(h, r->title.c_str());
  if (changes & kWindowChangeStyle) {
    std::uint32_t style = u->get_style(h);
    if (r->maximise_box && r->maximise_allowed) style |= ui::kWsMaximizeBox;
    else style &= ~ui::kWsMaximizeBox;
    if (index == 0 && !(style & ui::kWsPopup)) {
      if (g_window_config.resizable) style |= ui::kWsThickFrame;
      else style &= ~ui::kWsThickFrame;
    }
    u->set_style(h, style, 0);
  }
  // The order of steps matters: size, then position, z-order, client size, then visibility, so a
  // window is shown at its final place.
  if (changes & kWindowChangeSize) {
    u->set_client_size(h, r->logical_width, r->logical_height);
    note_windowed_size(r, r->logical_width, r->logical_height);
  }
  if (changes & kWindowChangePosition) u->move_window(h, r->position_x, r->position_y);
  if (changes & kWindowChangeZOrder) {
    // z-order 3 is passed to the desktop as 0 and expressed through ownership by window 0 instead;
    // any other value clears the owner.
    u->set_z_order(h, r->z_order == 3 ? 0 : r->z_order);
    // 3: owned by the main window, kept above it by the desktop.
    if (index > 0) u->set_owner(h, r->z_order == 3 ? main_window_handle() : kNoWindow);
  }
  if (changes & kWindowChangeClientSize) {
    u->set_client_size(h, r->shown_client_width, r->shown_client_height);
    note_windowed_size(r, r->shown_client_width, r->shown_client_height);
  }
  if (changes & kWindowChangeShown) u->show_window(h, r->shown ? ui::kSwShow : ui::kSwHide);
  if (changes & kWindowChangeShowFirst) {
    u->show_window(h, ui::kSwShow);
    r->shown = 1;
  }
  if (changes & kWindowChangeForeground) u->set_foreground(h);
  if (changes & kWindowChangeMinimise) {
    // The command is consumed: it is reset to -1, so the same bit without a new command does
    // nothing. 1 minimises, 2 minimises then hides, 0 restores, clears maximised and presents the
    // frame.
    i8 command = r->minimise_command;
    r->minimise_command = -1;
    if (command == 1) {
      u->show_window(h, ui::kSwMinimize);
    } else if (command == 2) {
      u->show_window(h, ui::kSwMinimize);
      u->show_window(h, ui::kSwHide);
    } else if (command == 0) {
      u->show_window(h, ui::kSwRestore);
      r->maximised = 0;
      present_window_frame(index);
    }
  }
}

int create_menu_strip_window() {
  const PlatformUi* u = ui_service();
  WindowRecord* main = g_windows[0];
  // A missing main window is not an error here: it returns 0 with no strip created.
  if (!main || main->handle == kNoWindow) return 0;
  UiWindowDesc d;
  d.class_name = "ztMncl";
  d.title = "ztMncl";
  d.client_width = main->logical_width;
  d.client_height = g_menu_strip_height;
  d.style = ui::kWsPopup;
  d.owner = main->handle;
  d.proc = menu_strip_wndproc;
  g_menu_strip_window = u->create_window(&d);
  return g_menu_strip_window != kNoWindow ? 0 : -1;
}

namespace {

void place_menu_strip(int show, i32 width) {
  const PlatformUi* u = ui_service();
  UiWindow strip = g_menu_strip_window;
  if (strip == kNoWindow) return;
  // Outside full screen the strip never shows: a show the frame thread
  // asked for in the frame that also asked to leave full screen reaches
  // this thread after the leave.
  if (!show || g_screen_mode != 1) {
    u->show_window(strip, ui::kSwHide);
    return;
  }
  // The strip is the menu bar alone: its height is the bar's, its client
  // area none, and it spans the screen from the main window's corner.
  const int bar = g_platform.menus ? g_platform.menus->bar_height(strip) : 0;
  // When a bar height is known, the client height becomes 0, so the strip is the menu bar alone.
  if (bar > 0) g_menu_strip_height = bar;
  if (width > 0) u->set_client_size(strip, width, bar > 0 ? 0 : g_menu_strip_height);
  int x = 0, y = 0, w = 0, h = 0;
  // The strip is moved to the main window's outer corner; if that can't be read, it keeps its
  // place.
  if (g_windows[0] && g_windows[0]->handle != kNoWindow &&
      u->get_window_rect(g_windows[0]->handle, &x, &y, &w, &h) == 0)
    u->move_window(strip, x, y);
  // It is shown without activation, so the main window keeps the focus.
  u->show_window(strip, ui::kSwShowNoActivate);
}

}  // namespace

void read_main_cursor_soon() {
  if (on_gui_thread()) {
    read_window_cursor(0);
    return;
  }
  UiWindow main = main_window_handle();
  if (main != kNoWindow) ui_service()->post_message(main, kMsgReadCursor, 0, 0);
}

void show_menu_strip(int show, i32 width) {
  if (g_menu_strip_window == kNoWindow) return;
  if (on_gui_thread()) {
    place_menu_strip(show, width);
    return;
  }
  // show travels as 0 or 1 and width as lparam; handled at the kMsgStripShow case below.
  ui_service()->post_message(g_menu_strip_window, kMsgStripShow, show ? 1 : 0, width);
}

std::int64_t menu_strip_wndproc(UiWindow window, u32 message, u64 wparam, i64 lparam) {
  if (message == kMsgStripShow) {
    place_menu_strip(wparam != 0, static_cast<i32>(lparam));
    return 0;
  }
  if (message == ui::kWmCommand) {
    // The bar's size-reset item goes through confirm_quit as kSysMenuSizeReset, which records the
    // request and returns 0.
    if ((wparam & 0xFFFFFFFFu) == kBarSizeResetId && g_windows[0]) return confirm_quit(g_windows[0], kSysMenuSizeReset);
    g_window_input.menu_command_id = wparam & 0xFFFFFFFFu;  // the item's whole 32-bit id
    return 0;
  }
  // The strip ignores the close command, so it can't be closed on its own.
  if (message == ui::kWmSysCommand && (wparam & 0xFFF0) == ui::kScClose) return 0;
  return ui_service()->def_window_proc(window, message, wparam, lparam);
}

void show_main_window_first_frame() {
  WindowRecord* r = g_windows[0];
  if (!r || r->handle == kNoWindow || r->show_at_first_frame != 1) return;
  // From the frame thread the GUI thread shows it (the desktop ignores a
  // show from any other thread).
  request_window_changes(0, kWindowChangeShowFirst);
}

void destroy_windows() {
  const PlatformUi* u = ui_service();
  if (g_menu_strip_window != kNoWindow) u->destroy_window(g_menu_strip_window);
  g_menu_strip_window = kNoWindow;
  // Sub windows go before window 0; each record loses its handle, slot and image, but the record
  // itself stays.
  for (int i = kWindowCount - 1; i >= 0; --i) {
    WindowRecord* r = g_windows[i];
    if (!r) continue;
    if (r->handle != kNoWindow) u->destroy_window(r->handle);
    r->handle = kNoWindow;
    g_window_slots[i] = -1;
    free_layer_image(r->own_image);
    r->own_image = nullptr;
  }
}

// Fills width, height, colour bits and refresh rate, in that order.
void get_desktop_metrics(i32 metrics[4]) {
  int w = 0, h = 0, bits = 0, refresh = 0;
  if (ui_service()->get_desktop_size(&w, &h, &bits, &refresh) == 0 && w > 0 && h > 0) {
    metrics[0] = w;
    metrics[1] = h;
    metrics[2] = bits;
    metrics[3] = refresh;
    return;
  }
  // No desktop: a common one, so that sizes worked out from it stay sane.
  metrics[0] = 1920;
  metrics[1] = 1080;
  metrics[2] = 32;
  metrics[3] = 60;
}

// ---- the message pump ----
int pump_window_messages(int (*gate)()) {
  const PlatformUi* u = ui_service();
  UiMessage m;
  while (u->peek_message(&m, 0)) {
    if (gate && !gate()) return 0;
    if (!u->get_message(&m)) return 1;
    u->dispatch_message(&m);
  }
  // exchange clears the flag, so a windowless close is reported once.
  return g_quit_without_window.exchange(0) ? 1 : 0;
}

// Returns 1 to keep waiting and 0 once a quit is requested. Only the GUI thread takes desktop
// events here, so a box the awaited thread asked for can appear.
int wait_for_thread_step() {
  if (g_gui_thread_known && on_gui_thread()) ui_service()->process_desktop_events();
  if (g_quit_requested) return 0;
  g_platform.clock->sleep_ms(1);
  return 1;
}

void post_main_window_close() {
  // Asked from outside the GUI thread (a signal, another copy): a box or the
  // error dialog that holds the GUI thread is closed first, so the request
  // is seen.
  if (!on_gui_thread() || !g_gui_thread_known) ui_service()->cancel_modal_dialogs();
  UiWindow h = main_window_handle();
  // SC_CLOSE goes through confirm_quit, so the window's close state still decides. In kCloseAsk,
  // for example, the confirmation box appears.
  if (h != kNoWindow && ui_service()->post_message(h, ui::kWmSysCommand, ui::kScClose, 0) == 0) return;
  // No window to close: the run ends at the next pump.
  g_quit_requested = 1;
  g_quit_without_window = 1;
}

void set_main_window_close_state(int state) {
  // States outside 0 to 3 are ignored.
  if (g_windows[0] && state >= 0 && state <= 3) g_windows[0]->close_state = static_cast<u8>(state);
}

void bring_main_window_forward() {
  // May come from another thread: the window itself does the work.
  UiWindow h = main_window_handle();
  if (h != kNoWindow) ui_service()->post_message(h, kMsgBringForward, 0, 0);
}

// ---- the window procedure ----
std::int64_t main_wndproc(UiWindow window, u32 message, u64 wparam, i64 lparam) {
  WindowRecord* r = record_of(window);
  if (!r) return ui_service()->def_window_proc(window, message, wparam, lparam);
  g_in_window_procedure.fetch_add(1);
  std::int64_t result = main_wnd_dispatch(r, message, wparam, lparam);
  g_in_window_procedure.fetch_sub(1);
  return result;
}

// Returns 0 to swallow the command and 1 to pass it on to the default procedure. Only the high
// bits of the command select the case, as system command codes keep their low four bits free.
int confirm_quit(WindowRecord* r, u32 command) {
  const PlatformUi* u = ui_service();
  switch (command & 0xFFF0u) {
    case ui::kScMinimize:
      // Requests store index plus 1, so 0 means none; window 2 stores 3. A minimise is recorded
      // even when it is not allowed, and is then swallowed.
      g_window_input.minimise_request = static_cast<u8>(r->index + 1);
      return r->minimise_allowed ? 1 : 0;
    case ui::kScMaximize:
      if (!r->maximise_allowed) return 0;
      g_window_input.maximise_request = static_cast<u8>(r->index + 1);
      // Only a windowed window 0 on its first maximise records a restore size.
      if (r->index == 0 && g_screen_mode == 0 && !r->maximised) {
        // A window that the user may not size is made sizable for the
        // maximised state only; its size before is kept for the restore.
        std::uint32_t style = u->get_style(r->handle);
        if (!(style & ui::kWsThickFrame) && !(style & ui::kWsPopup)) {
          u->set_style(r->handle, style | ui::kWsThickFrame, 0);
          r->frame_added_for_maximise = 1;
        }
        // The size to come back to is the one the window last had as a
        // window. A maximise the desktop made itself may have sized the
        // window, and the frame buffer with it, before this command is read
        // (the size reported before the maximised state is not the one to
        // keep): the frame buffer's size is only the fall-back.
        int w = r->windowed_width, h = r->windowed_height;
        // If no windowed size is known, the buffer's size is used; if that is empty too, the
        // current client size is read.
        if (w <= 0 || h <= 0) w = g_screen_buffer.width, h = g_screen_buffer.height;
        if ((w > 0 && h > 0) || u->get_client_size(r->handle, &w, &h) == 0) {
          r->restore_width = w;
          r->restore_height = h;
        }
        r->maximised = 1;
      }
      return 1;
    case ui::kScRestore:
      // A restore from the minimised state changes nothing here.
      if (r->index == 0 && !u->is_iconic(r->handle) && g_screen_mode == 0) {
        if (r->frame_added_for_maximise) {
          u->set_style(r->handle, u->get_style(r->handle) & ~ui::kWsThickFrame, 0);
          r->frame_added_for_maximise = 0;
        }
        // Without its sizing frame the window is held at the size it has
        // when the frame goes, which may still be the maximised one: the
        // size before maximising is asked for again.
        if (r->restore_width > 0 && r->restore_height > 0) {
          u->set_client_size(r->handle, r->restore_width, r->restore_height);
          r->restore_awaited = 1;
        }
        r->maximised = 0;
        g_window_input.restore_request = static_cast<u8>(r->index + 1);
      }
      return 1;
    case ui::kScKeyMenu:
      // Alt and F10 menu activation is swallowed when configured, except in screen-saver mode.
      return g_window_config.no_key_menu && !g_screen_saver_mode ? 0 : 1;
    case ui::kScClose:
      switch (r->close_state) {
        // The script decides: the request is recorded and the close is swallowed.
        case kCloseScriptDecides:
          g_window_input.close_requested = static_cast<u8>(r->index + 1);
          return 0;
        case kCloseAsk: {
          // Frames are suspended and the game clock held while the box is open; both are released,
          // in reverse order, before the answer is read.
          g_frame_step_suspended = 1;
          game_clock_hold(kClockHoldCloseBox);
          int answer = u->message_box(r->handle, sjis_message("終了します。よろしいですか？"), r->title.c_str(),
                                      ui::kMbYesNo | ui::kMbIconInformation);
          game_clock_release(kClockHoldCloseBox);
          g_frame_step_suspended = 0;
          if (answer != ui::kIdYes) return 0;
          g_quit_requested = 1;
          return 1;
        }
        case kCloseClosing:
          g_quit_requested = 1;
          return 1;
        // Any other state, kCloseKeepRunning included, passes the close on to the default
        // procedure.
        default:
          return 1;
      }
    default:
      break;
  }
  // An id the switch doesn't know is compared on its low 16 bits with the size-reset item.
  if ((command & 0xFFFFu) == kSysMenuSizeReset) {
    g_window_input.size_reset_request = 1;
    g_window_input.menu_command_id = kSysMenuSizeReset;
    return 0;
  }
  return 1;
}

void accept_dropped_files(u64 drop) {
  const PlatformUi* u = ui_service();
  // The list is replaced under the engine lock because the frame side reads g_dropped_files. Paths
  // that can't be read are skipped, and directories get a trailing backslash.
  EngineLockGuard lock;
  g_dropped_files.clear();
  std::size_t count = static_cast<std::size_t>(u->drop_count(drop) > 0 ? u->drop_count(drop) : 0);
  if (count > kMaxDroppedFiles) count = kMaxDroppedFiles;
  for (std::size_t i = 0; i < count; ++i) {
    std::string path;
    if (u->drop_path(drop, static_cast<int>(i), &path) != 0) continue;
    if (g_platform.files->is_directory(path.c_str()) && (path.empty() || path.back() != '\\')) path += '\\';
    // Each path fits its 521-byte slot (NUL included), never inside a
    // two-byte character.
    if (path.size() > kDroppedPathBytes - 1) {
      std::size_t keep = 0;
      for (std::size_t k = 0; k < kDroppedPathBytes - 1;) {
        unsigned char c = static_cast<unsigned char>(path[k]);
        // Shift-JIS lead bytes 0x81-0x9F and 0xE0-0xFC take two bytes. With 521-byte slots a path
        // keeps at most 520 bytes; if byte 519 starts a pair, only 519 are kept.
        std::size_t step = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
        if (k + step > kDroppedPathBytes - 1) break;
        k += step;
        keep = k;
      }
      path.resize(keep);
    }
    g_dropped_files.push_back(path);
  }
  u->drop_finish(drop);
}

std::int64_t main_wnd_dispatch(WindowRecord* r, u32 message, u64 wparam, i64 lparam) {
  const PlatformUi* u = ui_service();
  UiWindow h = r->handle;
  auto def = [&] { return u->def_window_proc(h, message, wparam, lparam); };
  switch (message) {
    // The frame is presented first, then the default procedure validates the paint.
    case ui::kWmPaint:
      present_window_frame(r->index);
      return def();
    case ui::kWmActivateApp:
      present_window_frame(r->index);
      return 0;
    case ui::kWmMove:
    case ui::kWmSize:
    case ui::kWmSizing:
    case ui::kWmGetMinMaxInfo:
    case ui::kWmWindowPosChanged:
      window_geometry_message(r->index, message, wparam, lparam);
      return def();
    case ui::kWmActivate:
      // A non-zero low word means the window became active.
      r->focused = (wparam & 0xFFFF) != 0 ? 1 : 0;
      present_window_frame(r->index);
      return def();
    case ui::kWmCommand:
      if ((wparam & 0xFFFFFFFFu) == kBarSizeResetId) return confirm_quit(r, kSysMenuSizeReset);
      g_window_input.menu_command_id = wparam & 0xFFFFFFFFu;  // the item's whole 32-bit id
      return def();
    case ui::kWmSysCommand:
      if (confirm_quit(r, static_cast<u32>(wparam)) == 0) return 0;
      return def();
    case ui::kWmClose:
      // A close destroys the window directly and marks its slot empty.
      g_window_slots[r->index] = -1;
      u->destroy_window(h);
      return 0;
    case ui::kWmDestroy:
      g_window_slots[r->index] = -1;
      r->handle = kNoWindow;
      // Window 0 takes the tray icon and the menu strip with it. The strip handle is cleared
      // before destroying, so other code never sees a dead one.
      if (r->index == 0) remove_tray_icon();
      if (r->index == 0 && g_menu_strip_window != kNoWindow) {
        UiWindow strip = g_menu_strip_window;
        g_menu_strip_window = kNoWindow;
        u->destroy_window(strip);
      }
      if (r->close_state != kCloseKeepRunning) {
        destroy_main_menus();
        // However the window was closed, the run ends with it: the quit
        // message and quit-requested go together, so every thread stops.
        g_quit_requested = 1;
        u->post_quit_message(0);
      }
      return u->def_window_proc(h, message, wparam, lparam);
    case ui::kWmDropFiles:
      accept_dropped_files(wparam);
      return def();
    case ui::kWmKeyDown:
      g_window_input.last_key = static_cast<u32>(wparam);
      return def();
    case ui::kWmSysKeyDown:
      // F10 and Alt key presses are swallowed, so the key menu is never entered.
      if (wparam == static_cast<u64>(ui::kVkF10) || wparam == static_cast<u64>(ui::kVkMenu)) return 0;
      return def();
    case ui::kWmMouseMove:
      g_window_input.mouse_moved_mark = 128;
      return 0;
    case ui::kWmLButtonDown:
      g_window_input.button_code = 1;
      // pressed_keys collects 1 for left, 2 for right and 4 for middle; button_code keeps only the
      // last button.
      g_window_input.pressed_keys |= 1;
      // The pressed window (index plus 1) and the packed position are recorded only when the pixel
      // under the cursor is opaque.
      if (g_window_config.opaque_press &&
          window_pixel_opaque(r->index, ui::lparam_x(lparam), ui::lparam_y(lparam))) {
        g_window_input.pressed_window = static_cast<u8>(r->index + 1);
        g_window_input.press_position = lparam;
      }
      return 0;
    case ui::kWmRButtonDown:
      g_window_input.button_code = 2;
      g_window_input.pressed_keys |= 2;
      return 0;
    case ui::kWmMButtonDown:
      g_window_input.button_code = 4;
      g_window_input.pressed_keys |= 4;
      return 0;
    case ui::kWmMouseWheel:
      // The wheel delta is the signed high word of wparam.
      g_window_input.wheel_delta = static_cast<i16>((wparam >> 16) & 0xFFFF);
      return 0;
    case ui::kWmNcLButtonDown:
      // Hit-test code 2 is the caption.
      if (g_window_config.clock_pause_on_drag && wparam == 2) {
        game_clock_hold(kClockHoldDrag);
        g_window_input.clocks_paused_by_drag = 1;
      }
      return def();
    case ui::kWmNcLButtonUp:
    case ui::kWmLButtonUp:
    case ui::kWmExitSizeMove:
      // The clock is released only if this drag held it. A button-up in the client area also ends
      // the hold.
      if (g_window_config.clock_pause_on_drag && g_window_input.clocks_paused_by_drag) {
        game_clock_release(kClockHoldDrag);
        g_window_input.clocks_paused_by_drag = 0;
      }
      return def();
    case ui::kWmNcLButtonDblClk:
      if (!g_settings.caption_dblclick_switch) return def();
      // The request is recorded only while the window is not maximised, and the message is
      // swallowed in either case, so the desktop never maximises on a double-click.
      if (!u->is_maximized(h)) g_window_input.caption_dblclick_request = static_cast<u8>(r->index + 1);
      return 0;
    case kMsgReadCursor:
      read_window_cursor(0);
      return 0;
    case kMsgApplyWindowChanges:
      apply_window_changes(static_cast<int>(wparam), static_cast<u32>(lparam));
      return 0;
    case kMsgApplyScreenMode:
      if (r->index == 0) apply_screen_mode(static_cast<int>(wparam));
      return 0;
    case kMsgBringForward:
      if (u->is_iconic(h)) u->show_window(h, ui::kSwRestore);
      u->set_foreground(h);
      present_window_frame(r->index);
      return 0;
    default:
      // The first entry for the message decides. A hook that returns false leaves the message to
      // the default procedure.
      for (int i = 0; i < g_message_hook_count; ++i) {
        if (g_message_hooks[i].message != message || !g_message_hooks[i].hook) continue;
        std::int64_t result = 0;
        if (g_message_hooks[i].hook(r, message, wparam, lparam, &result)) return result;
        break;
      }
      return def();
  }
}
