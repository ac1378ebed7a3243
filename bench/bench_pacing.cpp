// Drawn frames a second of a game whose scripts take a fixed share of every
// frame, beside the frames it runs.
//
// The game is written as game text and started by the engine's own start-up
// from its folder; its frames run through run_frame on the real clock, with
// the real script machine, the CPU compositor on the pixel workers and the
// real pacing (its sleeps and frame skipping). Only the desktop is the
// platform fake: the frames are composed but presented to no screen, so a
// frame's draw is the composition of the window's picture. The scene is an
// 800 x 600 window of an opaque background under four full-window layers
// with per-pixel alpha and a sprite; every frame the scripts first spin on
// the game clock for the load in milliseconds (script work that fills that
// much of the frame), then move the first alpha layer by a pixel (so the
// whole window is composed again) and the sprite.
//
// Each case (frame rate, frame skip on or off, script load) runs 1 s to
// settle and 3 s measured. Printed: drawn frames a second, frames run a
// second, and the engine's own two counts of its last whole second. At the
// end, for each rate and load, drawn frames with frame skip on against
// frame skip off: under a steady load skipping draws wins no time back, so
// frame skip on must draw about as many frames as off (aim: at least 0.8 of
// them).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "engine/frame/engine_state.h"
#include "engine/frame/errors.h"
#include "engine/frame/main_loop.h"
#include "engine/frame/startup.h"
#include "engine/vm/vars.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/platform.h"
#include "tests/support/game_writer.h"

namespace {

constexpr int kW = 800, kH = 600;

// The load the scripts spin for (1003, ms), the frame rate and frame skip
// the game asks for (1004, 1005) when 1006 is set.
const char* const kGame = R"(config width=800 height=600 sound_mode=1 loose0=1 title=k_lumbrane
command 1 layer p0:text:0 p1:num:0 p2:num:0 p3:num:0 p4:num:0 p5:num:0 p6:num:0 p7:num:0 p8:num:0 p9:num:0 p10:num:0 p11:num:0 p12:num:0 p13:num:0 p14:num:0 p15:num:0 p16:num:0 p17:num:0 p18:num:0 p19:num:0 p20:num:0 p21:num:0 p22:num:0 p23:num:0 p24:num:0 p25:num:0 p26:num:0 p27:num:0 p28:num:0 p29:num:0 p30:num:0 p31:num:0 p32:num:0 p33:num:0 p34:num:0 p35:num:0 p36:num:0 p37:num:0 p38:num:0 p39:num:0 p40:num:0 p41:num:0 p42:num:0 p43:text:0 p44:num:0 p45:num:0 p46:text:0 p47:text:0 p48:text:0 p49:num:0 p50:num:0 p51:text:0 p52:num:0 p53:num:0 p54:num:0 p55:num:0 p56:num:0 p57:num:0
command 28 rate p0:num:0 p1:num:0
var 111 int = 0
var 1000 int = 0
var 1001 int = 0
var 1002 int = 0
var 1003 int = 0
var 1004 int = 60
var 1005 int = 1
var 1006 int = 0
script 0 bench.txt
label SYSTEM_START
instr 1
arg 0 text : "bg"
arg 6 int : I:1
arg 46 text : "bg.bmp"
instr 1
arg 0 text : "f0"
arg 6 int : I:2
arg 46 text : "f0.bmp"
instr 1
arg 0 text : "f1"
arg 6 int : I:3
arg 46 text : "f1.bmp"
instr 1
arg 0 text : "f2"
arg 6 int : I:4
arg 46 text : "f2.bmp"
instr 1
arg 0 text : "f3"
arg 6 int : I:5
arg 46 text : "f3.bmp"
instr 1
arg 0 text : "spr"
arg 6 int : I:6
arg 46 text : "spr.bmp"
loop L:-1
  if H:1006 B:1 =
    instr 28
    arg 0 int : H:1004
    arg 1 int : H:1005
    set v:1006 = B:0
  endif
  set v:1001 = H:111 H:1003 +
  loop L:-1
    set v:1002 = H:111 H:1001 <
    if H:1002 B:0 =
      break
    endif
  endloop
  set v:1000 = H:1000 B:1 +
  instr 1
  arg 0 text : "f0"
  arg 4 int : H:1000 B:2 %
  instr 1
  arg 0 text : "spr"
  arg 4 int : H:1000 B:7 * I:600 %
  arg 5 int : I:200
  wait B:1
endloop
)";

void put32(std::vector<u8>& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// A bottom-up BMP of 32-bit pixels (alpha kept) from a pixel function.
template <class F>
std::vector<u8> bmp32(int w, int h, F pixel) {
  std::vector<u8> b = {'B', 'M'};
  put32(b, static_cast<u32>(54 + 4 * w * h));
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, static_cast<u32>(w));
  put32(b, static_cast<u32>(h));
  put32(b, 1 | 32u << 16);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) put32(b, pixel(x, y));
  return b;
}

bool write_file(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

int no_call() { return -1; }

struct Game {
  std::string folder;
  bool started = false;

  bool start() {
    platform_select_fakes();
    g_errors_quiet = true;
    // The frames keep real time; the desktop stays the fake.
    g_platform.clock = &kPosixClock;
    folder = (std::filesystem::temp_directory_path() / ("kl_bench_pacing_" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(folder);
    if (!write_game_folder(folder, build_game(kGame))) return false;
    bool ok = write_file(folder + "/bg.bmp", bmp32(kW, kH, [](int x, int y) {
                return 0xFF000000u | (bench_noise(static_cast<u32>(y * kW + x)) & 0x3F3F3Fu) | static_cast<u32>(x / 4) << 16;
              }));
    for (int i = 0; i < 4; ++i)
      ok &= write_file(folder + "/f" + std::to_string(i) + ".bmp", bmp32(kW, kH, [i](int x, int y) {
                         const u32 a = static_cast<u32>((x + y * 2 + i * 97) % 200 + 20);
                         return a << 24 | (bench_noise(static_cast<u32>(x * 31 + y * 7 + i)) & 0xFFFFFFu);
                       }));
    ok &= write_file(folder + "/spr.bmp", bmp32(128, 128, [](int x, int y) {
                       const int dx = x - 64, dy = y - 64;
                       return dx * dx + dy * dy < 60 * 60 ? 0xFFF0C040u : 0x00000000u;
                     }));
    if (!ok) return false;
    std::string sjis = folder;
    for (char& c : sjis)
      if (c == '/') c = '\\';
    setup_startup_paths_from(sjis + "\\k_lumbrane");
    g_compiled_scripts_present = 1;
    g_quit_requested = 0;
    g_run_flag = 1;
    void* f = reinterpret_cast<void*>(no_call);
    FakeExport exports[] = {
        {"ZTZid_CompressedLength", f}, {"ZTZid_Compress", f}, {"ZTZid_UncompressedLength", f}, {"ZTZid_Uncompress", f}};
    fake_dynlib_register("ZTZid.dll", exports, 4);
    if (engine_startup() != 0) {
      std::fprintf(stderr, "start-up failed: %s %s\n", g_error_report_log.last_message.c_str(),
                   g_error_report_log.last_box_text.c_str());
      return false;
    }
    started = true;
    // The scene's loads.
    for (int i = 0; i < 3; ++i)
      if (run_frame() != 0) return false;
    return true;
  }
  ~Game() {
    if (started) {
      shutdown_engine();
      release_instance_mutexes();
    }
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};

Game* g_game = nullptr;

struct Result {
  double drawn = 0, frames = 0;
};
std::map<std::tuple<int, int, int>, Result> g_results;  // (rate, load, skip)

// Frames for `seconds` of real time: (frames run, frames drawn).
std::pair<u64, u64> run_for(double seconds, bool* failed) {
  u64 frames = 0, drawn = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const bool draws = g_pacing.skip_this_draw == 0;
    if (run_frame() != 0) {
      *failed = true;
      break;
    }
    frames += 1;
    drawn += draws ? 1 : 0;
  }
  return {frames, drawn};
}

void BM_GameUnderScriptLoad(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int skip = static_cast<int>(state.range(1));
  const int load = static_cast<int>(state.range(2));
  if (!g_game) {
    g_game = new Game;
    if (!g_game->start()) {
      state.SkipWithError("the game did not start");
      return;
    }
  }
  g_var_ops.int_ops[0](1003, 0, load);
  g_var_ops.int_ops[0](1004, 0, rate);
  g_var_ops.int_ops[0](1005, 0, skip);
  g_var_ops.int_ops[0](1006, 0, 1);
  bool failed = false;
  for (auto _ : state) {
    run_for(1.0, &failed);
    const auto t0 = std::chrono::steady_clock::now();
    const auto [frames, drawn] = run_for(3.0, &failed);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    state.counters["drawn/s"] = static_cast<double>(drawn) / s;
    state.counters["frames/s"] = static_cast<double>(frames) / s;
    state.counters["engine drawn/s"] = g_pacing.drawn_rate;
    state.counters["engine frames/s"] = g_pacing.paced_rate;
    g_results[{rate, load, skip}] = {static_cast<double>(drawn) / s, static_cast<double>(frames) / s};
  }
  if (failed) state.SkipWithError("a frame ended the run");
  if (g_pacing.frame_rate != rate || g_pacing.frame_skip_allowed != skip) state.SkipWithError("the rate was not set");
  if (var_get_int(1000, 0) == 0) state.SkipWithError("the scripts did not run");
  state.SetLabel(std::to_string(rate) + " fps, frame skip " + (skip ? "on" : "off") + ", script " +
                 std::to_string(load) + " ms a frame");
}

}  // namespace

BENCHMARK(BM_GameUnderScriptLoad)
    ->ArgNames({"rate", "skip", "load"})
    ->ArgsProduct({{60, 30}, {1, 0}, {0, 10, 25, 40}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CheckingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n%s\n", "rate  load  drawn/s skip on (frames/s)  drawn/s skip off (frames/s)");
  for (const auto& [key, on] : g_results) {
    const auto [rate, load, skip] = key;
    if (!skip) continue;
    const auto off = g_results.find({rate, load, 0});
    if (off == g_results.end()) continue;
    std::printf("%4d  %4d  %7.1f (%5.1f)             %7.1f (%5.1f)\n", rate, load, on.drawn, on.frames,
                off->second.drawn, off->second.frames);
    bench_aim_at_least(("drawn frames, skip on / off, " + std::to_string(rate) + " fps, script " +
                        std::to_string(load) + " ms")
                           .c_str(),
                       on.drawn / off->second.drawn, 0.8);
  }
  delete g_game;
  std::printf("pixel workers: %d\n", g_worker_count);
  return bench_exit_status();
}
