// Every pause source against everything it stops, on the fakes, in both
// frame modes: whole runs of one game (start-up, the main loop on this
// thread, the frame thread in frame-thread mode, the sound thread) while a
// user thread, or the hook of an open box or dialog, causes the pause,
// samples the run during it and ends it. Each cell of the table says what
// the source does to the thing: H it stands still while paused and goes on
// from where it stood, R it runs on through the pause, C (the layer movie)
// it stands still while paused and, once the pause ends, catches up; the
// disabled sound must be heard once enabled after every pause; and every
// run closes while paused again (the layer movie still playing). A failing
// cell names its source, its thing and its mode.
// The same table runs end to end on the real program in
// tests/e2e/pause_matrix.sh (without the drag: no setting turns the
// clock-pause switch on there, so only this test can).
//
// The layer movie's frame is the time since its start on the millisecond
// clock, at 30 frames a second, and a frame is put into its layer only by a
// frame of the run: where a pause holds the frames, the layer shows the same
// picture while paused, and the first frame after it shows the frame of the
// time since the start, not the one after where it stood (C). Where frames
// run on through a pause, so does the movie (R).
//
// Not a cell here: E-mote time. E-mote motions advance by each paced
// frame's elapsed time, so they follow the same rule as the layer movie (no
// frame, no advance; the first frame after a pause advances by the whole
// time that passed, a stall above 10 s by one frame's 16 ms). Their players
// need the recording E-mote pair loaded through the real library loader and
// the GPU, while these runs use the fake library table; the time each frame
// hands to the players, stalls included, is held by tests/render.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/frame/data_item.h"
#include "engine/frame/engine_state.h"
#include "engine/frame/input.h"
#include "engine/vm/command_args.h"
#include "engine/frame/errors.h"
#include "engine/frame/main_loop.h"
#include "engine/frame/startup.h"
#include "engine/frame/window.h"
#include "engine/image/layer_image.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_control.h"
#include "engine/sound/theora_movie.h"
#include "engine/sound/window_movie.h"
#include "engine/vm/object_tree.h"
#include "engine/vm/scheduler.h"
#include "engine/vm/script_files.h"
#include "engine/vm/engine_pause.h"
#include "engine/vm/sysvars.h"
#include "engine/vm/vars.h"
#include "platform/platform.h"
#include "platform/sync.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/dynlib.h"
#include "platform/movie.h"
#include "platform/ui.h"
#include "tests/commands/theoralib_exports.h"
#include "tests/support/game_writer.h"

namespace {

enum Source { kBox, kInput, kFocus, kCommand93, kClockPause, kDrag, kQuitBox };
struct Row {
  Source source;
  const char* name;
  // frames, game clock, playing sound, fading sound, window movie, layer movie
  const char* want;
};
const Row kTable[] = {
    {kBox, "message box", "HRRRHC"},
    {kInput, "text-input dialog", "HRRRRC"},
    {kFocus, "focus loss with 20011", "HHHHRC"},
    {kCommand93, "command 93's engine pause", "HHHHRC"},
    {kClockPause, "the 20013 clock pause", "RHRRRR"},
    {kDrag, "a window drag with the clock-pause switch", "RHRRRR"},
    {kQuitBox, "the quit confirmation", "HHRRRC"},
};
const char* const kThings[] = {"frames",       "game clock",   "playing sound",
                               "fading sound", "window movie", "layer movie"};
constexpr u32 kPauseMs = 2000;

int no_call() { return -1; }

// The run's clock: it moves only when the test lets time pass, so that the
// threads' own waits (each a short real sleep here) cannot run it ahead and
// every value that follows the clock can be compared with the pause.
std::atomic<u32> g_now{1000};
u32 test_now() { return g_now.load(); }
void test_sleep(u32 ms) {
  if (ms == 0) std::this_thread::yield();
  else std::this_thread::sleep_for(std::chrono::microseconds(200));
}
const PlatformClock kTestClock = {test_now, test_sleep};

std::string params(int from, int to, const char* kind) {
  std::string s;
  for (int i = from; i <= to; ++i) s += " p" + std::to_string(i) + ":" + kind + ":0";
  return s;
}

std::vector<u8> tone_wave() {
  // 30 s of 8 kHz 16-bit stereo: something to play for the whole run.
  const u32 bytes = 8000 * 4 * 30;
  std::vector<u8> v;
  auto put32 = [&](u32 x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<u8>(x >> (8 * i)));
  };
  auto put16 = [&](u32 x) {
    for (int i = 0; i < 2; ++i) v.push_back(static_cast<u8>(x >> (8 * i)));
  };
  v.insert(v.end(), {'R', 'I', 'F', 'F'});
  put32(36 + bytes);
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(16);
  put16(1);
  put16(2);
  put32(8000);
  put32(32000);
  put16(4);
  put16(16);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  put32(bytes);
  for (u32 i = 0; i < bytes; ++i) v.push_back(static_cast<u8>((i * 37) >> 3));
  return v;
}

// What the user sees of the run at one moment.
struct Sample {
  i64 frames = 0;
  i64 clock = 0;
  i64 sound = 0;  // the playing sound's position, ms
  i64 fade = 0;   // the fading sound's volume
  i64 movie = 0;  // the window movie's played time, ms
  i64 layer_frame = -1;  // the layer movie's frame (-1 not playing)
  u64 layer_sum = 0;     // what its layer shows
  u32 layer_start = 0;   // the clock at its start
  u32 at = 0;     // the fake clock
};

// A 64 x 48 24-bit BMP, black: the layer the layer movie plays into.
std::vector<u8> black_bmp() {
  const u32 w = 64, h = 48, data = w * 3 * h;
  std::vector<u8> v = {'B', 'M'};
  auto put32 = [&](u32 x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<u8>(x >> (8 * i)));
  };
  auto put16 = [&](u32 x) {
    for (int i = 0; i < 2; ++i) v.push_back(static_cast<u8>(x >> (8 * i)));
  };
  put32(54 + data);
  put32(0);
  put32(54);
  put32(40);
  put32(w);
  put32(h);
  put16(1);
  put16(24);
  put32(0);
  put32(data);
  put32(2835);
  put32(2835);
  put32(0);
  put32(0);
  v.resize(v.size() + data, 0);
  return v;
}

class PauseMatrix : public ::testing::Test {
 protected:
  // The layer movie: 10 s of a moving ball, 64 x 48 at 30 frames a second
  // (every frame differs from the one before), longer than any run.
  static void SetUpTestSuite() {
    layer_movie_ = (std::filesystem::temp_directory_path() / ("kl_pause_layer_" + std::to_string(getpid()) + ".ogv"))
                       .string();
    const std::string cmd = "gst-launch-1.0 -q videotestsrc num-buffers=300 pattern=ball ! "
                            "video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! theoraenc ! oggmux ! "
                            "filesink location=" + layer_movie_ + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) layer_movie_.clear();
  }
  static void TearDownTestSuite() {
    if (!layer_movie_.empty()) std::filesystem::remove(layer_movie_);
  }
  void SetUp() override {
    ASSERT_FALSE(layer_movie_.empty()) << "the layer movie could not be made";
    folder_ = (std::filesystem::temp_directory_path() / ("kl_pause_matrix_" + std::to_string(getpid()))).string();
    saved_clock_ = g_platform.clock;
    g_platform.clock = &kTestClock;
    reset_fakes();
  }
  void TearDown() override {
    g_quit_requested = 1;
    join_frame_thread();
    shutdown_engine();
    theora_movie_close();
    g_theora_movie = TheoraMovieState{};
    release_instance_mutexes();
    destroy_system_objects();
    reset_scheduler();
    free_engine_data();
    var_table_free();
    free_command_list();
    free_window_records();
    copy_arguments(0, nullptr);
    g_platform.audio->close_device();
    g_sound_device_open = 0;
    g_sound_thread_state = kThreadNotStarted;
    sound_system_reset_for_tests();
    g_scheduler.run_while_inactive = 1;
    g_engine_clocks = EngineClocks{};
    if (!saved_cwd_.empty() && ::chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "no way back to " << saved_cwd_;
    g_engine_config = EngineConfig{};
    g_frame_thread_mode = 0;
    g_frame_thread_state = kThreadNotStarted;
    g_pacing = FramePacing{};
    g_window_config.clock_pause_on_drag = 0;
    g_quit_requested = 0;
    g_run_flag = 1;
    reset_fakes();
    fake_dynlib_clear();
    reset_error_report_log();
    std::filesystem::remove_all(folder_);
    g_platform.clock = saved_clock_;
  }
  void reset_fakes() {
    fake_ui_reset();
    fake_movie_reset();
    fake_dialogs_reset();
    fake_audio_reset();
  }

  std::string game_text(Source s, int mode) {
    auto arm = [&]() -> std::string {
      switch (s) {
        case kBox: return "instr 10\narg 0 text : \"box\"\narg 1 text : \"paused\"\narg 11 int : v:1031\n";
        case kInput:
          return "instr 10\narg 0 text : \"input\"\narg 16 int : B:1\narg 10 int : v:1032\narg 11 int : v:1031\n";
        case kFocus: return "instr 116\narg 0 int : W:20011\n";
        case kCommand93: return "instr 93\narg 1 int : B:0\n";
        case kClockPause: return "instr 116\narg 0 int : W:20013\n";
        default: return "";
      }
    };
    auto end = [&]() -> std::string {
      switch (s) {
        case kFocus: return "instr 116\narg 0 int : W:20012\n";
        case kCommand93: return "instr 93\narg 1 int : B:1\n";
        case kClockPause: return "instr 116\narg 0 int : W:20014\n";
        default: return "";
      }
    };
    auto wait_go = [](int n) {
      return "loop L:-1\ninstr 21\narg 3 text : \"go" + std::to_string(n) +
             ".txt\"\narg 4 int : B:1\narg 7 int : v:1030\nif H:1030 B:1 =\nbreak\nendif\nset V:1000 ) += B:1\n"
             "wait I:1\nendloop\n";
    };
    std::string t;
    t += "command 10 dialog p0:text:0 p1:text:0" + params(2, 8, "num") + " p9:text:0" + params(10, 21, "num") + "\n";
    t += "command 116 system" + params(0, 24, "num") + "\n";
    t += "command 93 config" + params(0, 7, "num") + "\n";
    t += "command 89 sound p0:text:0 p1:num:0 p2:text:0" + params(3, 13, "num") + "\n";
    t += "command 70 movie name:text:0 control:num:0 x:num:0 y:num:0 w:num:0 h:num:0 volume:num:0\n";
    t += "command 21 filequery p0:text:0 p1:text:0 p2:text:0 p3:text:0 p4:num:0 p5:num:0 p6:num:0 p7:num:0\n";
    t += "command 1 layer";
    for (int i = 0; i <= 57; ++i) {
      const bool text = i == 0 || i == 43 || i == 46 || i == 47 || i == 48 || i == 51;
      t += " p" + std::to_string(i) + (text ? ":text:0" : ":num:0");
    }
    t += "\ncommand 73 theora target:text:0 number:num:0 file:text:0 p3:num:0 w:num:0 h:num:0\n";
    t += "config width=320 height=240 sound_mode=1 frame_thread=" + std::to_string(mode) +
         " loose0=1 title=pause\n";
    t += "var 1000 int = 0\nvar 1030 int = 0\nvar 1031 int = 0\nvar 1032 text = \"\"\nvar 1033 int = 0\n";
    t += "script 0 main.txt\nlabel SYSTEM_START\n";
    t += "instr 89\narg 0 text : \"a\"\narg 2 text : \"tone.wav\"\narg 3 int : B:1\n";
    t += "instr 89\narg 0 text : \"b\"\narg 2 text : \"tone.wav\"\narg 3 int : B:1\n";
    t += "instr 89\narg 0 text : \"c\"\narg 2 text : \"tone.wav\"\narg 10 int : I:256\narg 5 int : I:20000\n"
         "arg 3 int : B:1\n";
    t += "instr 70\narg 0 text : \"clip.webm\"\narg 1 int : B:1\n";
    t += "instr 1\narg 0 text : \"lm\"\narg 6 int : I:3\narg 46 text : \"lm.bmp\"\n";
    t += "instr 73\narg 0 text : \"lm\"\narg 2 text : \"layer.ogv\"\n";
    t += wait_go(1);
    t += "instr 89\narg 0 text : \"b\"\narg 1 int : B:0\n";
    t += arm() + "set V:1033 ) = B:1\n";
    t += wait_go(2);
    t += end() + "instr 89\narg 0 text : \"b\"\narg 1 int : B:1\nset V:1033 ) = B:2\n";
    t += wait_go(3);
    t += arm() + "set V:1033 ) = B:3\nloop L:-1\nset V:1000 ) += B:1\nwait I:1\nendloop\n";
    return t;
  }

  i8 start(Source s, int mode) {
    std::filesystem::create_directories(folder_);
    if (!write_game_folder(folder_, build_game(game_text(s, mode)))) return -9;
    auto put = [&](const char* name, const std::vector<u8>& bytes) {
      std::FILE* f = std::fopen((folder_ + "/" + name).c_str(), "wb");
      if (!f) return;
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    };
    put("tone.wav", tone_wave());
    put("clip.webm", {'w', 'e', 'b', 'm'});
    put("lm.bmp", black_bmp());
    std::filesystem::copy_file(layer_movie_, folder_ + "/layer.ogv", std::filesystem::copy_options::overwrite_existing);
    // The window movie lasts 6 s of the clock.
    fake_movie_set_duration(6000);
    void* f = reinterpret_cast<void*>(no_call);
    FakeExport exports[] = {{"ZTZid_CompressedLength", f},
                            {"ZTZid_Compress", f},
                            {"ZTZid_UncompressedLength", f},
                            {"ZTZid_Uncompress", f}};
    fake_dynlib_register("ZTZid.dll", exports, 4);
    fake_dynlib_register("TheoraLib.dll", theoralib_exports().data(), static_cast<int>(theoralib_exports().size()));
    std::string sjis = folder_;
    for (char& c : sjis)
      if (c == '/') c = '\\';
    setup_startup_paths_from(sjis + "\\k_lumbrane");
    g_compiled_scripts_present = 1;
    g_quit_requested = 0;
    g_run_flag = 1;
    g_pacing = FramePacing{};
    reset_error_report_log();
    g_now = 1000;
    copy_arguments(0, nullptr);
    // The game's folder is the working folder, as when a player starts it.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) saved_cwd_ = cwd;
    if (::chdir(folder_.c_str()) != 0) return -9;
    return engine_startup();
  }

  ObjectNode* sound_node(const char* name) {
    ObjectNode* root = g_object_roots[kTreeSound];
    return root ? resolve_object_path(root, name, 0) : nullptr;
  }
  Sample sample() {
    Sample x;
    x.frames = var_get_int(1000, 0);
    x.clock = sv_script_clock(0);
    SoundQuery q;
    if (sound_control_query(sound_node("S0/a"), &q) == 0) x.sound = q.position_ms;
    if (sound_control_query(sound_node("S0/c"), &q) == 0) x.fade = q.volume;
    x.movie = fake_movie_played_ms();
    if (g_theora_movie.playing) {
      x.layer_frame = g_theora_movie.frame_index;
      x.layer_start = g_theora_movie.start_ms;
      ObjectNode* lm = g_object_roots[kTreeLayer]
                           ? resolve_object_path(g_object_roots[kTreeLayer], g_theora_movie.target_path.c_str(), 0)
                           : nullptr;
      const LayerImage* im = lm && lm->payload_kind == kPayloadLayerImage ? static_cast<LayerImage*>(lm->payload)
                                                                          : nullptr;
      if (im && im->pixels) {
        u64 sum = 0;
        for (i64 i = 0; i < static_cast<i64>(im->width) * im->height; ++i) sum = sum * 1000003u + im->pixels[i];
        x.layer_sum = sum;
      }
    }
    x.at = g_platform.clock->now_ms();
    return x;
  }
  // Lets ms of the clock pass in steps, the other threads running meanwhile.
  static void let_pass(u32 ms) {
    for (u32 t = 0; t < ms; t += 20) {
      g_now += 20;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Lets the clock pass in steps until pred holds (up to 20 s of real time).
  static bool pass_until(const std::function<bool()>& pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      let_pass(20);
    }
    return false;
  }
  // Waits (real time, up to 20 s) until pred holds.
  static bool wait_until(const std::function<bool()>& pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void touch(int n) {
    std::FILE* f = std::fopen((folder_ + "/go" + std::to_string(n) + ".txt").c_str(), "wb");
    if (f) std::fclose(f);
  }

  static std::string layer_movie_;
  std::string folder_;
  const PlatformClock* saved_clock_ = nullptr;
  std::string saved_cwd_;
};

std::string PauseMatrix::layer_movie_;

}  // namespace

TEST_F(PauseMatrix, EveryPauseAgainstEverythingItStopsInBothFrameModes) {
  for (int mode : {0, 1}) {
    for (const Row& row : kTable) {
      const std::string where = std::string("[") + row.name + ", frame_thread=" + std::to_string(mode) + "]";
      SCOPED_TRACE(where);
      ASSERT_EQ(start(row.source, mode), 0) << g_error_report_log.last_message;
      if (row.source == kDrag) g_window_config.clock_pause_on_drag = 1;
      UiWindow main = main_window_handle();
      Sample a, b, c, d;
      std::atomic<u32> ended_at{0};
      bool heard = false;
      std::atomic<bool> done{false}, stopped{false};
      std::string failure;
      // The user's time with a box or dialog open: the pause's samples.
      auto in_pause = [&] {
        a = sample();
        let_pass(kPauseMs);
        b = sample();
      };
      std::atomic<int> box_phase{0};
      auto box_hook = [&] {
        if (box_phase == 1) {
          in_pause();
          ended_at = g_platform.clock->now_ms();
        } else if (box_phase == 2) {
          // Paused again: the close button; the run asks, and ends.
          fake_ui_push_box_answer(ui::kIdYes);
          fake_ui_click_close(main);
        }
      };
      if (row.source == kBox || row.source == kQuitBox) fake_ui_set_box_open_hook(box_hook);
      if (row.source == kInput) fake_dialogs_set_open_hook(box_hook);
      std::thread user([&] {
        auto check = [&](bool ok, const char* what) {
          if (!ok && failure.empty()) failure = what;
          return ok;
        };
        FakeUiWindowInfo info{};
        if (!check(wait_until([&] { return fake_ui_window_info(main, &info) == 0 && info.visible; }),
                   "the main window was never shown"))
          return;
        g_platform.ui->post_message(main, ui::kWmActivate, 1, 0);
        if (!check(wait_until([&] { return var_get_int(1000, 0) >= 20; }), "no frames ran")) return;
        let_pass(500);
        // ---- the pause ----
        box_phase = 1;
        if (row.source == kQuitBox) {
          fake_ui_push_box_answer(ui::kIdNo);
          fake_ui_click_close(main);
        }
        touch(1);
        const bool by_user = row.source == kFocus || row.source == kCommand93 || row.source == kClockPause ||
                             row.source == kDrag;
        if (by_user) {
          if (!check(wait_until([&] { return var_get_int(1033, 0) >= 1; }), "the script did not ask for the pause"))
            return;
          if (row.source == kFocus || row.source == kCommand93) {
            g_platform.ui->post_message(main, ui::kWmActivate, 0, 0);
            if (!check(wait_until([&] { return engine_pause_flag() == 1; }), "the engine did not pause")) return;
            // The sound thread mutes at its next cycle.
            if (!check(wait_until([&] {
                         EngineLockGuard lock;
                         const SoundBuffer* sb = sound_record(sound_node("S0/a"));
                         return g_sound_focus_muted == 1 && sb && sb->suspend_time != 0;
                       }),
                       "the sound was not muted"))
              return;
          }
          if (row.source == kDrag) {
            g_platform.ui->post_message(main, ui::kWmNcLButtonDown, 2, 0);
            if (!check(wait_until([&] { return g_window_input.clocks_paused_by_drag != 0; }),
                       "the drag did not hold the clocks"))
              return;
            // Frames run on through a drag, and the script writes what it
            // reads once a frame: two frames after the hold, what it wrote
            // is the held clock, not one read before the press (a frame
            // thread kept waiting on a busy machine lags behind).
            const i64 held_at = var_get_int(1000, 0);
            if (!check(pass_until([&] { return var_get_int(1000, 0) >= held_at + 2; }),
                       "no frames ran during the drag"))
              return;
          }
          // Whatever was under way when the pause began settles first.
          let_pass(100);
          in_pause();
          if (row.source == kFocus || row.source == kCommand93)
            g_platform.ui->post_message(main, ui::kWmActivate, 1, 0);
          if (row.source == kDrag) g_platform.ui->post_message(main, ui::kWmExitSizeMove, 0, 0);
          ended_at = g_platform.clock->now_ms();
        } else if (!check(wait_until([&] { return ended_at != 0; }), "the box or dialog never opened")) {
          return;
        }
        // The disabled sound is enabled once the pause is over for the sound
        // thread too (the clock pause is the script's to end).
        if (row.source != kClockPause &&
            !check(wait_until([&] {
                     EngineLockGuard lock;
                     const SoundBuffer* sb = sound_record(sound_node("S0/a"));
                     return var_get_int(1000, 0) > b.frames + 3 && g_sound_focus_muted == 0 && sb &&
                            sb->suspend_time == 0;
                   }),
                   "the run did not go on after the pause"))
          return;
        touch(2);
        if (!check(wait_until([&] { return var_get_int(1033, 0) >= 2 && var_get_int(1000, 0) > b.frames + 3; }),
                   "frames did not run after the pause"))
          return;
        c = sample();
        let_pass(500);
        d = sample();
        heard = wait_until([&] {
          EngineLockGuard lock;
          const SoundBuffer* sb = sound_record(sound_node("S0/b"));
          return sb && sb->enabled && sb->suspend_time == 0 && sb->buffer && sb->state >= kSoundFadingIn;
        });
        // ---- paused again, and closed ----
        box_phase = 2;
        touch(3);
        if (by_user) {
          if (!check(wait_until([&] { return var_get_int(1033, 0) >= 3; }), "the script did not pause again"))
            return;
          if (row.source == kFocus || row.source == kCommand93) {
            g_platform.ui->post_message(main, ui::kWmActivate, 0, 0);
            if (!check(wait_until([&] { return engine_pause_flag() == 1; }), "the engine did not pause again"))
              return;
          }
          if (row.source == kDrag) g_platform.ui->post_message(main, ui::kWmNcLButtonDown, 2, 0);
          fake_ui_push_box_answer(ui::kIdYes);
          fake_ui_click_close(main);
        } else if (row.source == kQuitBox) {
          fake_ui_push_box_answer(ui::kIdYes);
          fake_ui_click_close(main);
        }
      });
      // The main loop on this thread, the GUI thread; a guard ends it after
      // 60 s.
      std::thread guard([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done) {
          stopped = true;
          g_quit_requested = 1;
          g_run_flag = 0;
        }
      });
      // The samples after the pause are taken by the loop itself: the first
      // frame counts past the pause's end.
      run_main_loop();
      done = true;
      user.join();
      guard.join();
      EXPECT_TRUE(failure.empty()) << where << ": " << failure;
      EXPECT_FALSE(stopped) << where << ": the run did not close while paused";
      fake_ui_set_box_open_hook(nullptr);
      fake_dialogs_set_open_hook(nullptr);
      if (!failure.empty()) {
        TearDown();
        SetUp();
        continue;
      }
      // Each thing sampled as the pause began (a), as it was about to end
      // (b) and once frames ran after it (c); per_ms is how fast it moves
      // (x 1000) when it runs.
      const i64 av[5] = {a.frames, a.clock, a.sound, a.fade, a.movie};
      const i64 bv[5] = {b.frames, b.clock, b.sound, b.fade, b.movie};
      const i64 cv[5] = {c.frames, c.clock, c.sound, c.fade, c.movie};
      const i64 dv[5] = {d.frames, d.clock, d.sound, d.fade, d.movie};
      const i64 per_ms[5] = {0, 1000, 1000, 256 * 1000 / 20000, 1000};
      const i64 since_end = static_cast<i64>(c.at - ended_at.load());
      for (int t = 0; t < 5; ++t) {
        std::string got;
        if (bv[t] == av[t]) {
          // Held: it goes on after the pause, from where it stood.
          got = "H";
          if (cv[t] < bv[t]) got = "H, then went back";
          // A whole step of an integer reading (the fade's volume) may come
          // from time that passed before the pause.
          else if (t > 0 && (cv[t] - bv[t] - 1) * 1000 > (since_end + 60) * per_ms[t]) got = "H, then jumped";
          else if ((t == 0 && cv[t] == bv[t]) || dv[t] <= cv[t]) got = "H, then stood";
        } else if (t == 0 || (bv[t] - av[t]) * 1000 * 2 >= static_cast<i64>(kPauseMs) * per_ms[t]) {
          got = "R";
        } else {
          got = "moved less than the pause";
        }
        EXPECT_EQ(got, std::string(1, row.want[t]))
            << "cell [" << row.name << " x " << kThings[t] << ", frame_thread=" << mode << "]: " << av[t] << " -> "
            << bv[t] << " over " << (b.at - a.at) << " ms paused, " << cv[t] << " " << since_end
            << " ms after the pause, " << dv[t] << " 500 ms later";
      }
      // The layer movie: a frame of the movie is the time since its start.
      {
        const i64 due_c = static_cast<i64>(c.at - a.layer_start) * 30 / 1000;
        std::string got;
        if (a.layer_frame < 0 || b.layer_frame < 0 || c.layer_frame < 0) {
          got = "not playing";
        } else if (b.layer_frame == a.layer_frame && b.layer_sum == a.layer_sum) {
          got = "C";
          if (c.layer_frame < due_c - 1) got = "C, then went on from where it stood";
          else if (c.layer_frame > due_c) got = "C, then ran ahead of its time";
          else if (c.layer_sum == b.layer_sum) got = "C, then showed the same picture";
        } else if (b.layer_frame == a.layer_frame || b.layer_sum == a.layer_sum) {
          got = "the frame and the picture disagree";
        } else if ((b.layer_frame - a.layer_frame) * 1000 * 2 >= static_cast<i64>(kPauseMs) * 30) {
          got = "R";
        } else {
          got = "moved less than the pause";
        }
        EXPECT_EQ(got, std::string(1, row.want[5]))
            << "cell [" << row.name << " x " << kThings[5] << ", frame_thread=" << mode << "]: frame "
            << a.layer_frame << " -> " << b.layer_frame << " over " << (b.at - a.at) << " ms paused, "
            << c.layer_frame << " " << since_end << " ms after the pause (its time gives " << due_c << ")";
      }
      EXPECT_TRUE(heard) << "cell [" << row.name << " x disabled sound, frame_thread=" << mode
                         << "]: not heard once enabled after the pause";
      TearDown();
      SetUp();
    }
  }
}
