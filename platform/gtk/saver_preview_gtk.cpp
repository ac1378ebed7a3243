// The saver preview on X11: a child window of the foreign parent window,
// painted from the picture on every expose; the loop ends when the child
// goes with its parent, or when a stop is asked for (a close request from
// outside). Plain Xlib on the desktop's X display (GTK's display has no use
// for a window of another program).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/saver_preview.h"

namespace {

bool g_x_error = false;
// A stop is kept (the flag) and wakes a loop that waits (the pipe).
std::atomic<bool> g_stop{false};
int g_wake[2] = {-1, -1};
std::once_flag g_wake_made;

void make_wake_pipe() {
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
}

void x11_stop() {
  g_stop = true;
  std::call_once(g_wake_made, make_wake_pipe);
  if (g_wake[1] >= 0) {
    char c = 1;
    ssize_t r = write(g_wake[1], &c, 1);
    (void)r;
  }
}

int note_error(Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}

int x11_run(unsigned long parent_id, const std::uint32_t* pixels, int width, int height) {
  std::call_once(g_wake_made, make_wake_pipe);
  if (g_stop) return 0;
  if (!pixels || width <= 0 || height <= 0 || !std::getenv("DISPLAY")) return -1;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  g_x_error = false;
  auto* old_handler = XSetErrorHandler(note_error);
  XWindowAttributes parent{};
  Window child = 0;
  if (XGetWindowAttributes(d, static_cast<Window>(parent_id), &parent) && !g_x_error) {
    child = XCreateSimpleWindow(d, static_cast<Window>(parent_id), 0, 0, parent.width & 0xFFFF,
                                parent.height & 0xFFFF, 0, 0, BlackPixel(d, DefaultScreen(d)));
    XSync(d, False);
  }
  if (!child || g_x_error) {
    XSetErrorHandler(old_handler);
    XCloseDisplay(d);
    return -1;
  }
  XSelectInput(d, child, ExposureMask | StructureNotifyMask);
  XMapWindow(d, child);
  // The picture in the window's own format (24 or 32 bits a pixel on any
  // true-colour display: 0x00RRGGBB words).
  const int depth = DefaultDepth(d, DefaultScreen(d));
  std::vector<std::uint32_t> copy(pixels, pixels + static_cast<std::size_t>(width) * height);
  XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), depth, ZPixmap, 0,
                               reinterpret_cast<char*>(copy.data()), width, height, 32, width * 4);
  GC gc = XCreateGC(d, child, 0, nullptr);
  XFlush(d);
  // Events are handled as they come; between them the loop sleeps on the
  // display's connection and the wake pipe, so a stop ends it at once.
  bool gone = false;
  while (!gone && !g_stop) {
    if (XPending(d) == 0) {
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {g_wake[0], POLLIN, 0}};
      if (poll(fds, g_wake[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) break;  // the display went
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == Expose && e.xexpose.count == 0 && image) {
      XPutImage(d, child, gc, image, 0, 0, 0, 0, width, height);
      XFlush(d);
    } else if (e.type == DestroyNotify && e.xdestroywindow.window == child) {
      gone = true;
    }
  }
  // A stopped run leaves no window behind in the other program's window.
  if (!gone) {
    XDestroyWindow(d, child);
    XSync(d, False);
  }
  if (image) {
    image->data = nullptr;  // the pixels are the vector's
    XDestroyImage(image);
  }
  XFreeGC(d, gc);
  XSetErrorHandler(old_handler);
  XCloseDisplay(d);
  return 0;
}

}  // namespace

const PlatformSaverPreview kGtkSaverPreview = {x11_run, x11_stop};
