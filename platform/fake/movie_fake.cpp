// The window-movie service for tests: a movie is a record that plays for a
// scripted time on the platform clock; poll posts the end notice.
#include <cmath>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/movie.h"
#include "platform/platform.h"

namespace {
// duration and fail_after are the scripted values for the next open. this_duration and
// this_fail_after are the copies taken by the movie that is open now.
struct FakeMovie {
  FakeMovieState state;
  std::uint32_t duration = 2000;
  // open copies this value and then sets it back to 0, so a scripted failure applies to one movie
  // only.
  std::uint32_t fail_after = 0;  // 0: no failure scripted
  std::uint32_t this_fail_after = 0;
  std::string refuse_suffix;
  std::uint32_t done_message = 0;
  std::uint64_t done_wparam = 0;
  std::uint32_t this_duration = 0;
  // Adds up the play time across stop and play. The time played is played_before plus the time
  // since started_ms while playing.
  std::uint32_t played_before = 0;  // what played before the last stop
  int ended = 0;                    // the end notice was posted
};
FakeMovie& fm() {
  static FakeMovie m;
  return m;
}

// Compares the tail with ASCII letters folded to lower case. Example: "CLIP.AVI" ends with ".avi".
// An empty suffix never matches, so an empty refuse_suffix refuses nothing.
bool ends_with_folded(const std::string& s, const std::string& suffix) {
  if (suffix.empty() || suffix.size() > s.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char a = s[s.size() - suffix.size() + i], b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Does nothing when no movie is open. Otherwise it removes the child area and counts one close.
void fake_close() {
  FakeMovieState& s = fm().state;
  if (!s.open) return;
  g_platform.ui->destroy_child_area(s.child);
  s.child = 0;
  s.open = 0;
  s.playing = 0;
  s.closes++;
}

int fake_open(UiWindow parent, const char* path, int x, int y, int w, int h, std::uint32_t msg, std::uint64_t wp) {
  // Any open movie is closed first, so a failed open leaves no movie open.
  fake_close();
  if (!path || !*path) return -1;
  FakeMovie& m = fm();
  // -1 is returned for an empty path. -2 is returned for a file that is not there, a refused
  // suffix or a child area that could not be made.
  if (!g_platform.files->is_file(path) || ends_with_folded(path, m.refuse_suffix)) return -2;
  // The child area is made at least 1 x 1, while the state keeps the size as given.
  std::uint32_t child = g_platform.ui->create_child_area(parent, "movie", x, y, w < 1 ? 1 : w, h < 1 ? 1 : h);
  if (!child) return -2;
  FakeMovieState& s = m.state;
  s.open = 1;
  s.playing = 1;
  s.parent = parent;
  s.child = child;
  s.x = x;
  s.y = y;
  s.width = w;
  s.height = h;
  s.opens++;
  s.started_ms = g_platform.clock->now_ms();
  m.done_message = msg;
  m.done_wparam = wp;
  // The movie takes the scripted length and failure, and its play time starts from zero.
  m.this_duration = m.duration;
  m.played_before = 0;
  m.ended = 0;
  m.this_fail_after = m.fail_after;
  m.fail_after = 0;
  return 0;
}

int fake_set_rect(int x, int y, int w, int h) {
  FakeMovieState& s = fm().state;
  // Sizes below 1 are refused, and the state is left unchanged.
  if (!s.open || w < 1 || h < 1) return -1;
  s.x = x;
  s.y = y;
  s.width = w;
  s.height = h;
  return g_platform.ui->place_child_area(s.child, x, y, w, h);
}

void fake_volume_db(int v) { fm().state.volume_db = v; }
void fake_volume_linear(int v) { fm().state.volume_linear = v; }
void fake_stop() {
  FakeMovie& m = fm();
  FakeMovieState& s = m.state;
  if (!s.open) return;
  // Banks the time played so far. Example: started at 1000, stopped at 1500, played_before grows
  // by 500.
  if (s.playing) m.played_before += g_platform.clock->now_ms() - s.started_ms;
  s.playing = 0;
  s.stops++;
}
void fake_play() {
  FakeMovie& m = fm();
  FakeMovieState& s = m.state;
  // A movie that poll has ended does not start again. Only a new open plays it.
  if (!s.open || s.playing || m.ended) return;
  s.playing = 1;
  s.started_ms = g_platform.clock->now_ms();
  s.plays++;
}
int fake_is_open() { return fm().state.open; }

// A failure is checked before the end, so with fail_after 500 and duration 2000 the movie aborts
// at 500. When the two match, aborted wins. A duration of 0 never ends. Playing is cleared, so the
// notice is posted once.
void fake_poll() {
  FakeMovie& m = fm();
  FakeMovieState& s = m.state;
  if (!s.open || !s.playing) return;
  const std::uint32_t elapsed = m.played_before + (g_platform.clock->now_ms() - s.started_ms);
  std::int64_t cause = 0;
  if (m.this_fail_after != 0 && elapsed >= m.this_fail_after) cause = kMovieAborted;
  else if (m.this_duration != 0 && elapsed >= m.this_duration) cause = kMovieEnded;
  if (cause == 0) return;
  s.playing = 0;
  m.ended = 1;
  // The notice goes to the parent window's queue, carrying the message and wparam given to open
  // and the cause as lparam.
  g_platform.ui->post_message(s.parent, m.done_message, m.done_wparam, cause);
}
}  // namespace

const PlatformMovie kFakeMovie = {
    .open = fake_open,
    .set_rect = fake_set_rect,
    .set_volume_db = fake_volume_db,
    .set_volume_linear = fake_volume_linear,
    .stop = fake_stop,
    .play = fake_play,
    .close = fake_close,
    .is_open = fake_is_open,
    .poll = fake_poll,
};

// Puts back every default, including the 2000 ms duration, but leaves a child area as it is.
void fake_movie_reset() { fm() = FakeMovie{}; }
void fake_movie_set_duration(std::uint32_t ms) { fm().duration = ms; }
void fake_movie_refuse_suffix(const char* suffix) { fm().refuse_suffix = suffix ? suffix : ""; }
void fake_movie_fail_after(std::uint32_t ms) { fm().fail_after = ms; }
FakeMovieState fake_movie_state() { return fm().state; }
std::uint32_t fake_movie_played_ms() {
  const FakeMovie& m = fm();
  const FakeMovieState& s = m.state;
  if (!s.open) return 0;
  // 0 when no movie is open. While playing, the running part is added.
  return m.played_before + (s.playing ? g_platform.clock->now_ms() - s.started_ms : 0);
}

// The value is in hundredths of a decibel, so h / 2000 equals dB / 20. Example: -600 (-6 dB) gives
// 10^-0.3, about 0.501.
double movie_db_to_linear(int hundredths_db) { return std::pow(10.0, hundredths_db / 2000.0); }
