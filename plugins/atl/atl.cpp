// The stand-in for "atl.dll": hosts a Flash control in a child area of the
// engine's window. The control is a WebKitGTK view running Ruffle (a Flash
// player compiled to WebAssembly, its files in the folder "ruffle" beside
// this library). The view loads only the control's own URI scheme, which
// serves the player page, Ruffle's files and the one movie of the control.
//
// Ruffle has no frame query: the current frame is worked out from the
// movie's frame rate and the time it has played, its timeline taken to run
// straight through and loop. The control does not read Flash variables.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/sound/flash_control.h"
#include "plugins/atl/flash_files.h"

// C linkage with default visibility keeps the entry points findable by their plain names, even
// when the rest is built hidden.
#define KL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The results of the control's methods and of the exported calls: 0 on success, -1 on failure.
constexpr int kOk = 0, kFail = -1;
using Clock = std::chrono::steady_clock;

// ---- the GUI thread ----
// GTK runs on the process's first thread; calls from another thread (a
// frame thread) are handed to it through the default main context.
bool on_gui_thread() { return static_cast<pid_t>(gettid()) == getpid(); }

// From a thread other than the GUI thread, this queues an idle source on the default main context
// and blocks until the GUI thread has run fn. That is why fn and Call may live on this stack and
// fn may capture by reference. Callers release g_mutex before calling, because fn may take it on
// the GUI thread.
void run_on_gui(const std::function<void()>& fn) {
  if (on_gui_thread()) {
    fn();
    return;
  }
  struct Call {
    const std::function<void()>* fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } call;
  call.fn = &fn;
  // The source runs at default priority instead of idle priority, so a busy main loop does not
  // keep putting it off.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        (*c->fn)();
        // done is set under the mutex, so the waiter cannot miss it between checking and sleeping.
        std::lock_guard<std::mutex> g(c->m);
        c->done = true;
        c->cv.notify_all();
        // Removing the source after one run makes fn run exactly once.
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  g_source_attach(source, nullptr);
  // After attaching, the context holds the source, so the local reference is dropped.
  g_source_unref(source);
  // Wakes the main loop if it is blocked polling, so the new source is seen at once.
  g_main_context_wakeup(nullptr);
  std::unique_lock<std::mutex> lock(call.m);
  // The predicate covers both a notify that came before the wait and spurious wakeups.
  call.cv.wait(lock, [&] { return call.done; });
}

// ---- the control ----
struct Control {
  // self_of casts a FlashControl* back to Control*, which needs base at offset 0.
  FlashControl base;  // first: the host's pointer is this one
  // Each m_query_interface or AtlAxGetControl adds one. The Control is deleted when the count
  // reaches 0.
  int refs = 1;       // the child area's own reference, dropped with the view
  // The id of the child area and the key of g_by_child.
  std::uint32_t child = 0;
  GtkWidget* view = nullptr;  // GUI thread
  // While it is empty, the scheme handler refuses movie.swf.
  std::string movie;          // real path of the movie put in
  // Read from the file's first 4096 bytes. Its frame count and rate are used only until the page
  // reports its own.
  flash_files::SwfHeader header;
  bool header_ok = false;
  // What the page last reported, and the play time worked out from it.
  bool play_requested = false;
  bool page_started = false;  // Ruffle has the movie's metadata
  bool page_playing = false;
  // Stays set until the next movie. While it is set, the control reports not playing.
  bool failed = false;
  // Zero until a report gives both frames and rate above zero.
  int page_frames = 0;
  double page_rate = 0;
  // played_before only grows on each playing-to-paused edge. playing_since is stamped on each
  // paused-to-playing edge.
  double played_before = 0;  // seconds played before the last start
  Clock::time_point playing_since{};
};

std::mutex g_mutex;  // guards every Control field but view, and the tables
// Both tables point at the same Controls and hold no reference of their own. create_in fills them
// together, and on_view_destroyed empties them.
std::map<std::uint32_t, Control*> g_by_child;
std::map<WebKitWebView*, Control*> g_by_view;
// Created once and shared by every view.
WebKitWebContext* g_context = nullptr;  // GUI thread
// Ends in "/ruffle/". A requested player file is read by appending its name.
std::string g_player_folder;

Control* self_of(FlashControl* c) { return reinterpret_cast<Control*>(c); }

// The decrement happens under the lock, and the delete happens outside it. Whoever brings the
// count to 0 deletes.
void drop_reference(Control* c) {
  bool gone = false;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    gone = --c->refs == 0;
  }
  if (gone) delete c;
}

// The caller holds g_mutex. Example: 2.0 s played before and a start 1.5 s ago give 3.5 s. When
// paused, it stays 2.0.
double played_seconds(const Control* c) {
  double s = c->played_before;
  if (c->page_playing) s += std::chrono::duration<double>(Clock::now() - c->playing_since).count();
  return s;
}

// Only the Flash interface id is answered, compared without case. It gives back the same pointer
// with one more reference. *out is nulled first, so a failure leaves no stale pointer.
int m_query_interface(FlashControl* self, const char* iid, FlashControl** out) {
  if (!out) return kFail;
  *out = nullptr;
  if (!iid || g_ascii_strcasecmp(iid, kFlashInterfaceId) != 0) return kFail;
  std::lock_guard<std::mutex> g(g_mutex);
  self_of(self)->refs += 1;
  *out = self;
  return kOk;
}

void m_release(FlashControl* self) { drop_reference(self_of(self)); }

// Prefers the page's count, then the header's, then 0.
int m_get_total_frames(FlashControl* self, std::int32_t* frames) {
  if (!frames) return kFail;
  std::lock_guard<std::mutex> g(g_mutex);
  const Control* c = self_of(self);
  *frames = c->page_frames > 0 ? c->page_frames : c->header_ok ? c->header.frame_count : 0;
  return kOk;
}

// Playing from Play() on, until Ruffle, once started, says otherwise or
// stops on a movie it cannot play.
int m_get_playing(FlashControl* self, std::int16_t* playing) {
  if (!playing) return kFail;
  std::lock_guard<std::mutex> g(g_mutex);
  const Control* c = self_of(self);
  bool on;
  // The answer is -1 for playing and 0 otherwise. Before the page has started, it reflects the
  // request: a Play with a movie put in already reads as playing.
  if (c->failed)
    on = false;
  else if (c->page_started)
    on = c->page_playing;
  else
    on = c->play_requested && !c->movie.empty();
  *playing = on ? -1 : 0;
  return kOk;
}

// The path is resolved and the header read without the lock. Then the page state is reset under
// the lock and the page reloaded, and the reload makes the page fetch movie.swf again from
// c->movie. A path that does not resolve fails and keeps the old movie. An unreadable or
// unrecognised file still succeeds, with header_ok false.
int m_put_movie(FlashControl* self, const char* sjis_path) {
  Control* c = self_of(self);
  std::string real;
  if (!flash_files::real_path_of(sjis_path, &real)) return kFail;
  flash_files::SwfHeader header;
  bool header_ok = false;
  if (std::FILE* f = std::fopen(real.c_str(), "rb")) {
    // read_swf_header is given the count actually read, which can be below 4096 for a short file.
    std::uint8_t head[4096];
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    header_ok = flash_files::read_swf_header(head, n, &header);
  }
  {
    std::lock_guard<std::mutex> g(g_mutex);
    c->movie = real;
    c->header = header;
    c->header_ok = header_ok;
    // This resets everything the page reported, so the new movie's time starts at 0.
    c->page_started = c->page_playing = c->failed = false;
    c->page_frames = 0;
    c->page_rate = 0;
    c->played_before = 0;
  }
  // This blocks until the GUI thread has started the load. A control without a view only records
  // the movie.
  run_on_gui([c] {
    if (c->view) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(c->view), flash_files::kPageUri);
  });
  return kOk;
}

// The script text is copied into the closure, and evaluation is started with no result callback.
void run_script(Control* c, const char* script) {
  // Not waited for: the page's report tells the outcome.
  std::string text = script;
  auto fn = [c, text] {
    if (c->view)
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(c->view), text.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  };
  if (on_gui_thread()) {
    fn();
    return;
  }
  run_on_gui(fn);
}

// Only a page that has started, is paused and has not failed is told to resume. Otherwise the
// request is only recorded, and the page's autoplay starts a newly loaded movie.
int m_play(FlashControl* self) {
  Control* c = self_of(self);
  bool resume = false;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    c->play_requested = true;
    resume = c->page_started && !c->page_playing && !c->failed;
  }
  if (resume) run_script(c, "klflashResume()");
  return kOk;
}

// The frame shown (counted from 0): the time played at the movie's frame
// rate, the timeline looping.
int m_current_frame(FlashControl* self, std::int32_t* frame) {
  if (!frame) return kFail;
  std::lock_guard<std::mutex> g(g_mutex);
  const Control* c = self_of(self);
  const int total = c->page_frames > 0 ? c->page_frames : c->header_ok ? c->header.frame_count : 0;
  const double rate = c->page_rate > 0 ? c->page_rate : c->header_ok ? c->header.frame_rate : 0;
  *frame = 0;
  // Until the page has started, the answer is frame 0 even when the header gives a rate.
  if (!c->page_started || total <= 0 || rate <= 0) return kOk;
  const double frames = played_seconds(c) * rate;
  *frame = static_cast<std::int32_t>(static_cast<long long>(frames) % total);
  return kOk;
}

// Ruffle offers no way to read a movie's variables.
int m_get_variable(FlashControl*, const char*, char* value, int value_size) {
  // The buffer gets an empty string so no earlier text is read back, and the call still fails.
  if (value && value_size > 0) value[0] = 0;
  return kFail;
}

// The entries are positional, so their order must match the fields of FlashControlMethods.
const FlashControlMethods kMethods = {
    m_query_interface, m_release,      m_get_total_frames, m_get_playing,
    m_put_movie,       m_play,         m_current_frame,    m_get_variable,
};

// ---- the page ----
const char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src klflash:; script-src klflash: 'unsafe-inline' 'unsafe-eval' 'wasm-unsafe-eval'; style-src klflash: 'unsafe-inline'; img-src klflash: data: blob:; media-src klflash: data: blob:; font-src klflash: data:; connect-src klflash: data: blob:; worker-src klflash: blob:; frame-src 'none'; object-src 'none'">
<style>html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden;background:#000}ruffle-player{display:block;width:100%;height:100%}</style>
<script>
window.RufflePlayer = {config: {
  autoplay: "on", unmuteOverlay: "hidden", splashScreen: false, contextMenu: "off",
  letterbox: "on", warnOnUnsupportedContent: false, showSwfDownload: false,
  allowNetworking: "none", openUrlMode: "deny", upgradeToHttps: false,
  publicPath: "klflash://player/ruffle/", logLevel: "error", polyfills: false,
  autoplayNotice: false, favorFlash: false
}};
</script>
<script src="klflash://player/ruffle/ruffle.js"></script>
</head><body>
<script>
const player = window.RufflePlayer.newest().createPlayer();
document.body.appendChild(player);
let last = "";
function klflashReport() {
  let ready = 0, playing = 0, frames = 0, rate = 0, failed = 0;
  try {
    const p = player.ruffle();
    ready = Number(p.readyState) || 0;
    playing = p.isPlaying ? 1 : 0;
    const m = p.metadata;
    if (m) { frames = m.numFrames || 0; rate = m.frameRate || 0; }
  } catch (e) {}
  if (player.shadowRoot && player.shadowRoot.querySelector("#panic")) failed = 1;
  const s = ready + " " + playing + " " + frames + " " + rate + " " + failed;
  if (s !== last) { last = s; window.webkit.messageHandlers.klflash.postMessage(s); }
}
function klflashResume() { try { player.ruffle().resume(); } catch (e) {} klflashReport(); }
player.ruffle().load({url: "klflash://player/movie.swf"}).catch(function () {
  window.webkit.messageHandlers.klflash.postMessage("0 0 0 0 1");
});
setInterval(klflashReport, 100);
</script>
</body></html>
)";

// Runs on the GUI thread with the Control as data. The page posts "ready playing frames rate
// failed" every 100 ms, but only when the line changed, and posts "0 0 0 0 1" when the load fails.
// A line that does not give all five fields is ignored. The failed flag only ever gets set here,
// never cleared.
void on_page_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  int ready = 0, playing = 0, frames = 0, failed = 0;
  double rate = 0;
  // Example: "2 1 120 24 0" records 120 frames at 24 per second, marks the page started, and
  // starts the play clock.
  const bool ok = std::sscanf(text, "%d %d %d %lf %d", &ready, &playing, &frames, &rate, &failed) == 5;
  g_free(text);
  if (!ok) return;
  Control* c = static_cast<Control*>(data);
  std::lock_guard<std::mutex> g(g_mutex);
  if (failed) c->failed = true;
  if (frames > 0 && rate > 0) {
    c->page_started = true;
    c->page_frames = frames;
    c->page_rate = rate;
  }
  // Playing counts only once the page has started, so a report of playing before the metadata
  // leaves the clock stopped.
  const bool now = c->page_started && playing;
  if (now && !c->page_playing) c->playing_since = Clock::now();
  if (!now && c->page_playing) c->played_before += std::chrono::duration<double>(Clock::now() - c->playing_since).count();
  c->page_playing = now;
  // Setting KL_FLASH_TRACE logs each parsed report on stderr.
  if (std::getenv("KL_FLASH_TRACE"))
    std::fprintf(stderr, "flash: ready %d playing %d frames %d rate %.2f failed %d\n", ready, playing, frames, rate,
                 failed);
}

// Returns false only when the file cannot be opened. Otherwise *out is replaced with what was
// read.
bool read_file(const std::string& path, std::vector<char>* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// Every refusal ends the request with the same not-found error.
void refuse(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not served");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// parse_request_path picks the target. The page comes from kPage, the movie from the requesting
// view's Control, and player files from g_player_folder. A refused path or an unreadable file ends
// in refuse. Each response is sent with no-store caching, so the reload after m_put_movie fetches
// the new movie.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string file;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const flash_files::Target target = flash_files::parse_request_path(path ? path : "", &file);
  std::vector<char> bytes;
  std::string name;
  switch (target) {
    case flash_files::Target::kRefused: refuse(request); return;
    case flash_files::Target::kPage:
      // sizeof counts the closing NUL, which is left out.
      bytes.assign(kPage, kPage + sizeof kPage - 1);
      name = "index.html";
      break;
    case flash_files::Target::kMovie: {
      std::string movie;
      {
        std::lock_guard<std::mutex> g(g_mutex);
        // The movie is looked up by the requesting view, so each control serves its own file. The
        // path is copied under the lock, and the file is read outside it.
        auto it = g_by_view.find(webkit_uri_scheme_request_get_web_view(request));
        if (it != g_by_view.end()) movie = it->second->movie;
      }
      if (movie.empty() || !read_file(movie, &bytes)) {
        refuse(request);
        return;
      }
      name = "movie.swf";
      break;
    }
    case flash_files::Target::kPlayerFile:
      if (!read_file(g_player_folder + file, &bytes)) {
        refuse(request);
        return;
      }
      name = file;
      break;
  }
  const gsize size = bytes.size();
  // g_bytes_new copies the vector's contents, so the stream does not depend on bytes. The stream
  // holds the GBytes, so the local reference is dropped.
  GBytes* data = g_bytes_new(bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, flash_files::content_type_of(name));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "klflash://player");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the control's scheme is ever loaded: other navigations and new
// windows are refused (the page's content policy holds its own loads to
// the scheme).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Responses are left to WebKit's default handling. Every other decision is made here and
  // answered TRUE.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  // New-window decisions are ignored even for the control's scheme, because only a navigation
  // action can count as ours.
  const bool ours = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
                    g_str_has_prefix(uri, "klflash://player/");
  if (ours)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning TRUE keeps the view from showing its context menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Every permission the page asks for is denied.
  webkit_permission_request_deny(request);
  return TRUE;
}

// The view went with its child area: the area's reference goes with it.
void on_view_destroyed(GtkWidget* view, gpointer data) {
  Control* c = static_cast<Control*>(data);
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_by_view.erase(WEBKIT_WEB_VIEW(view));
    auto it = g_by_child.find(c->child);
    // The child entry is removed only while it still points at this Control.
    if (it != g_by_child.end() && it->second == c) g_by_child.erase(it);
  }
  // view is cleared before the reference is dropped, so later GUI-thread calls from m_put_movie or
  // run_script skip the view that went.
  c->view = nullptr;
  drop_reference(c);
}

// Runs on the GUI thread, and only the first call creates the context. The scheme is marked secure
// and CORS-enabled, to match the Access-Control-Allow-Origin header that on_scheme_request sends.
void set_up_context() {
  if (g_context) return;
  g_context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Ruffle needs a valid language tag, which a C locale does not give.
  const gchar* languages[] = {"en-US", nullptr};
  webkit_web_context_set_preferred_languages(g_context, languages);
  webkit_web_context_register_uri_scheme(g_context, flash_files::kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, flash_files::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, flash_files::kScheme);
}

// A depth-first search for the widget whose "kl-child-area" data equals child. A widget without
// that data reads as 0, which is why AtlAxCreateControl refuses child 0.
GtkWidget* find_area(GtkWidget* w, std::uint32_t child) {
  if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), "kl-child-area")) == child) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  struct Search {
    std::uint32_t child;
    GtkWidget* found;
  } s{child, nullptr};
  gtk_container_forall(
      GTK_CONTAINER(w),
      [](GtkWidget* c, gpointer p) {
        auto* search = static_cast<Search*>(p);
        // Once a match is found, the remaining siblings are not searched.
        if (!search->found) search->found = find_area(c, search->child);
      },
      &s);
  return s.found;
}

GtkWidget* area_of(std::uint32_t child) {
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  // Every toplevel window is searched, and the first match wins.
  for (GList* l = tops; l && !found; l = l->next) found = find_area(GTK_WIDGET(l->data), child);
  g_list_free(tops);
  return found;
}

// The view inside the child area; null when the area is not found.
Control* create_in(std::uint32_t child) {
  Control* made = nullptr;
  run_on_gui([&] {
    GtkWidget* area = area_of(child);
    // The area must be a GtkBox, because the view is packed into it.
    if (!area || !GTK_IS_BOX(area)) return;
    set_up_context();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // This, together with the autoplay policy below, lets the movie's sound start without a user
    // gesture.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("KL_FLASH_TRACE") != nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context, "settings", settings,
                                              "user-content-manager", content, "website-policies", policies, nullptr));
    g_object_unref(settings);
    g_object_unref(policies);
    // refs starts at 1, the area's reference, which on_view_destroyed drops.
    auto* c = new Control;
    c->base.methods = &kMethods;
    c->child = child;
    c->view = view;
    // Page reports arrive through the "klflash" message handler with this Control as data.
    g_signal_connect(content, "script-message-received::klflash", G_CALLBACK(on_page_report), c);
    webkit_user_content_manager_register_script_message_handler(content, "klflash");
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
    // The destroy signal ties the area's reference to the view's lifetime.
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), c);
    GdkRGBA black = {0, 0, 0, 1};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);
    {
      // The tables are filled before the view is packed, so AtlAxGetControl finds the control as
      // soon as create_in returns.
      std::lock_guard<std::mutex> g(g_mutex);
      g_by_child[child] = c;
      g_by_view[WEBKIT_WEB_VIEW(view)] = c;
    }
    gtk_box_pack_start(GTK_BOX(area), view, TRUE, TRUE, 0);
    gtk_widget_show(view);
    // made is written on the GUI thread and read after run_on_gui returns, and the wait in
    // run_on_gui orders the two.
    made = c;
  });
  return made;
}

// dladdr on one of this library's own functions gives the library's file. The folder is "ruffle/"
// in that file's directory, or in "." when the name has no slash. If dladdr fails, the folder
// stays empty and AtlAxCreateControl fails.
void find_player_folder() {
  if (!g_player_folder.empty()) return;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&find_player_folder), &info) && info.dli_fname) {
    std::string lib = info.dli_fname;
    const std::size_t cut = lib.rfind('/');
    g_player_folder = (cut == std::string::npos ? std::string(".") : lib.substr(0, cut)) + "/ruffle/";
  }
}

}  // namespace

KL_EXPORT int AtlAxWinInit() {
  find_player_folder();
  // Always answers 1. It only locates the player folder ahead of time.
  return 1;
}

// Only the Flash class is known, and only with Ruffle beside the library
// and a desktop to show it on.
KL_EXPORT int AtlAxCreateControl(const char* class_id, std::uint32_t child_area, void*, void** container) {
  // container is only cleared. The control is reached through AtlAxGetControl.
  if (container) *container = nullptr;
  if (!class_id || g_ascii_strcasecmp(class_id, kFlashClassId) != 0 || child_area == 0) return kFail;
  find_player_folder();
  // Fails unless ruffle.js can be read in the player folder.
  if (g_player_folder.empty() || access((g_player_folder + "ruffle.js").c_str(), R_OK) != 0) return kFail;
  // With no default display there is no desktop to show the view on.
  if (!gdk_display_get_default()) return kFail;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    // A child area takes one control, so creating a second fails.
    if (g_by_child.count(child_area)) return kFail;
  }
  return create_in(child_area) ? kOk : kFail;
}

KL_EXPORT int AtlAxGetControl(std::uint32_t child_area, FlashControl** control) {
  if (!control) return kFail;
  *control = nullptr;
  std::lock_guard<std::mutex> g(g_mutex);
  auto it = g_by_child.find(child_area);
  if (it == g_by_child.end()) return kFail;
  // Each successful get adds a reference, which the caller gives back through release.
  it->second->refs += 1;
  *control = &it->second->base;
  return kOk;
}
