/*
 * Fakes the control-creation exports and a Flash control's method table so tests can run with no
 * player. create_control keys a new Fake by its child area in g_fakes, with one reference owned by
 * that area; get_control and query each add one, release and fake_flash_child_gone each drop one,
 * and the Fake is deleted at zero. put_movie reads the file's header for frame count and rate, and
 * play starts only once that header has parsed. fake_flash_advance adds seconds to playing
 * controls, and current_frame turns those seconds into a looping frame.
 */
#include "tests/support/fake_flash_control.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "engine/sound/flash_control.h"
#include "plugins/atl/flash_files.h"

namespace {
// fake_of casts a FlashControl* straight to a Fake*, so base has to stay the first member.
struct Fake {
  FlashControl base;
  int refs = 1;  // the child area's
  std::uint32_t child = 0;
  std::string movie;
  flash_files::SwfHeader header;
  bool header_ok = false;
  bool playing = false;
  // Seconds of play, grown only by fake_flash_advance while playing and zeroed by each put_movie.
  double played = 0;
};
std::map<std::uint32_t, Fake*> g_fakes;

Fake* fake_of(FlashControl* c) { return reinterpret_cast<Fake*>(c); }

void drop(Fake* f) {
  // Deletion waits for the last holder, so a control a test got through get_control outlives its
  // child area until it is released.
  if (--f->refs == 0) delete f;
}

int query(FlashControl* self, const char* iid, FlashControl** out) {
  if (!out) return -1;
  *out = nullptr;
  if (!iid || strcasecmp(iid, kFlashInterfaceId) != 0) return -1;
  fake_of(self)->refs += 1;
  *out = self;
  return 0;
}
void release(FlashControl* self) { drop(fake_of(self)); }
int total_frames(FlashControl* self, std::int32_t* n) {
  if (!n) return -1;
  const Fake* f = fake_of(self);
  *n = f->header_ok ? f->header.frame_count : 0;
  return 0;
}
int playing(FlashControl* self, std::int16_t* p) {
  if (!p) return -1;
  *p = fake_of(self)->playing ? -1 : 0;
  return 0;
}
int put_movie(FlashControl* self, const char* path) {
  Fake* f = fake_of(self);
  std::string real;
  if (!flash_files::real_path_of(path, &real)) return -1;
  f->movie = real;
  // Cleared first, so an unreadable or unparsable file still returns 0 but leaves play unable to
  // start.
  f->header_ok = false;
  if (std::FILE* file = std::fopen(real.c_str(), "rb")) {
    std::uint8_t head[4096];
    const std::size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    f->header_ok = flash_files::read_swf_header(head, n, &f->header);
  }
  f->played = 0;
  return 0;
}
int play(FlashControl* self) {
  Fake* f = fake_of(self);
  f->playing = !f->movie.empty() && f->header_ok;
  return 0;
}
int current_frame(FlashControl* self, std::int32_t* frame) {
  if (!frame) return -1;
  const Fake* f = fake_of(self);
  *frame = 0;
  // The frame is the played seconds times the rate, truncated, modulo the frame count: 2.5 s at 12
  // per second gives 30, which with 24 frames is frame 6. The count check avoids a modulo by zero.
  if (f->header_ok && f->header.frame_count > 0)
    *frame = static_cast<std::int32_t>(static_cast<long long>(f->played * f->header.frame_rate) %
                                       f->header.frame_count);
  return 0;
}
int get_variable(FlashControl*, const char*, char* value, int size) {
  if (value && size > 0) value[0] = 0;
  return -1;
}
const FlashControlMethods kMethods = {query, release, total_frames, playing, put_movie, play, current_frame, get_variable};

int win_init() { return 1; }
int create_control(const char* class_id, std::uint32_t child, void*, void** container) {
  if (container) *container = nullptr;
  if (!class_id || strcasecmp(class_id, kFlashClassId) != 0 || child == 0 || g_fakes.count(child)) return -1;
  auto* f = new Fake;
  f->base.methods = &kMethods;
  f->child = child;
  g_fakes[child] = f;
  return 0;
}
int get_control(std::uint32_t child, FlashControl** out) {
  if (!out) return -1;
  *out = nullptr;
  auto it = g_fakes.find(child);
  if (it == g_fakes.end()) return -1;
  it->second->refs += 1;
  *out = &it->second->base;
  return 0;
}
}  // namespace

void fake_flash_register() {
  // Drops only the map's reference, so controls a test still holds live on, but get_control no
  // longer finds them and advance no longer moves them.
  for (auto& [child, f] : g_fakes) drop(f);
  g_fakes.clear();
  static const FakeExport exports[] = {{"AtlAxWinInit", reinterpret_cast<void*>(win_init)},
                                       {"AtlAxCreateControl", reinterpret_cast<void*>(create_control)},
                                       {"AtlAxGetControl", reinterpret_cast<void*>(get_control)}};
  fake_dynlib_register("atl.dll", exports, 3);
}

void fake_flash_advance(double seconds) {
  for (auto& [child, f] : g_fakes)
    if (f->playing) f->played += seconds;
}

void fake_flash_child_gone(std::uint32_t child) {
  auto it = g_fakes.find(child);
  if (it == g_fakes.end()) return;
  Fake* f = it->second;
  g_fakes.erase(it);
  drop(f);
}

int fake_flash_live_controls() { return static_cast<int>(g_fakes.size()); }
