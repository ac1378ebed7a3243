// Every switch and setting a game can set reaches what it governs: one table
// over the error switches of command 14, the switch sub-functions of command
// 116, the words of "ztcfg.dat" and "ztsfs.dat" and the parameters of
// commands 93 and 105 that set engine state. Each row runs a small game with
// the switch on and with it off and reads back what the switch changes; the
// two readings must differ as the row says. A row whose effect only the real
// desktop or the GPU shows names the test that proves it, and a switch
// Linux has no counterpart for names the README line that says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <algorithm>
#include <thread>

#include "engine/frame/engine_state.h"
#include "engine/frame/engine_steps.h"
#include "engine/frame/engine_switches.h"
#include "engine/frame/errors.h"
#include "engine/frame/main_loop.h"
#include "engine/frame/settings.h"
#include "engine/frame/startup.h"
#include "engine/frame/window.h"
#include "engine/image/span_kernels.h"
#include "engine/vm/scheduler.h"
#include "engine/vm/sysvars.h"
#include "engine/vm/vars.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "tests/commands/commands_fixture.h"

namespace {

int always() { return 1; }
void pump() {
  for (int i = 0; i < 16; ++i) pump_window_messages(always);
}

std::string command_lines() {
  std::string s = "command 1 layer";
  for (int i = 0; i <= 57; ++i) {
    const bool text = i == 0 || i == 43 || i == 46 || i == 47 || i == 48 || i == 51;
    s += " p" + std::to_string(i) + (text ? ":text:0" : ":num:0");
  }
  s += "\n";
  for (int c : {105, 106, 107}) {
    s += "command " + std::to_string(c) + " win" + std::to_string(c);
    for (int p = 0; p < 26; ++p) s += " p" + std::to_string(p) + (c == 105 && p >= 21 && p <= 24 ? ":text:0" : ":num:0");
    s += "\n";
  }
  return s + command_line(14, 100) + command_line(93, 8) + command_line(94, 6) + command_line(116, 25);
}

// A game: once is run in the system task's first turn, then every frame
// runs probe (which leaves its reading in variable 1000). before_frame runs
// before frames 2, 3, ... with the frame's number. The last reading.
i64 play(const std::string& once, const std::string& probe, int frames = 2,
         const std::function<void(int)>& before_frame = nullptr, const std::function<void(GameRun&)>& loaded = nullptr,
         const std::function<i64()>& read = nullptr) {
  // Every trial starts from the same clock, nothing holding it, and the
  // configured logical size.
  fake_clock_set(100000);
  g_engine_clocks = EngineClocks{};
  // Each game counts its frames from 1: a request an earlier game saw in
  // its frame 2 is not this one's.
  g_sysvar_store.close_latch = FrameLatch{};
  g_sysvar_store.dblclick_latch = FrameLatch{};
  GameRun run;
  if (!g_text_record) g_text_record = new TextRecord();
  const std::string text = command_lines() + "var 1000 int = 0\nvar 1 int 5 = 0\nvar 105 text = \"\"\nvar 1001 text = \"\"\nvar 1002 int = 0\n" +
                           "script 0 main.txt\nlabel SYSTEM_START\n" + once + "loop L:-1\n" + probe +
                           "wait B:1\nendloop\n";
  EXPECT_EQ(run.load_text(text), 0) << g_error_report_log.last_message;
  if (g_windows[0]) get_logical_screen_size(&g_windows[0]->logical_width, &g_windows[0]->logical_height);
  if (loaded) loaded(run);
  reset_error_report_log();
  for (int f = 1; f <= frames; ++f) {
    if (f > 1 && before_frame) before_frame(f);
    run.frame();
    pump();
  }
  return read ? read() : var_get_int(1000, 0);
}

std::string sys(int n, const char* result = "v:1000") {
  return "instr 116\narg 0 int : I:" + std::to_string(n) + "\narg 1 int : " + result + "\n";
}
std::string on_off(const std::string& instr, int param, int value) {
  return instr + "arg " + std::to_string(param) + " int : I:" + std::to_string(value) + "\n";
}

// Writes a settings file of 32 words into the game's folder with word w.
void write_settings(const std::string& folder, const char* name, int word, u32 value) {
  u32 words[kSettingsWords] = {};
  words[word] = value;
  std::ofstream f(folder + "/" + name, std::ios::binary);
  for (u32 v : words)
    for (int k = 0; k < 4; ++k) f.put(static_cast<char>(v >> (8 * k)));
}

// A settings word taking effect the way start-up reads it: the file in the
// program folder, read by its reader, then the game.
i64 with_engine_settings(int word, u32 value, const std::string& probe, const std::function<void(int)>& before = nullptr,
                         int frames = 2) {
  g_settings = EngineSettings{};
  return play("", probe, frames, before, [&](GameRun& run) {
    write_settings(run.folder, kEngineSettingsFile, word, value);
    read_engine_settings();
  });
}

bool file_has(const std::string& path, const std::string& text) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str().find(text) != std::string::npos;
}

struct SwitchRow {
  const char* name;
  // One trial with the switch on (true) or off: what the game read back.
  std::function<i64(bool on)> trial;
  i64 when_on, when_off;
  // Instead of a trial: "file|text" that must be found in the file (the
  // test that proves the effect, or the README line of what Linux lacks).
  const char* proved_by = nullptr;
};

class SwitchReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ui_reset();
    fake_clock_set(100000);
    reset_engine_clocks();
    set_all_error_switches();
    g_settings = EngineSettings{};
    g_engine_switches = EngineSwitches{};
    g_scheduler.run_while_inactive = 0;
    saved_paths_ = g_paths;
    g_paths.instance_name = ":game:k_lumbrane";
    free_window_records();
    ASSERT_EQ(create_window_records(), 0);
    ASSERT_EQ(setup_screen_record(0), 0);
    ASSERT_EQ(create_main_window(), 0);
    pump();
  }
  void TearDown() override {
    destroy_windows();
    pump();
    free_window_records();
    g_paths = saved_paths_;
    g_settings = EngineSettings{};
    g_engine_switches = EngineSwitches{};
    g_scheduler.run_while_inactive = 0;
    g_window_input.close_requested = 0;
    g_window_input.caption_dblclick_request = 0;
    g_window_input.maximise_request = 0;
    g_sysvar_store = SysvarStore{};
    g_quit_requested = 0;
    set_all_error_switches();
    reset_engine_clocks();
    fake_ui_reset();
  }
  EnginePaths saved_paths_;
};

UiWindow main_window() { return g_windows[0] ? g_windows[0]->handle : kNoWindow; }

// A new main window in place of one a trial closed or maximised.
void fresh_main_window() {
  destroy_windows();
  pump();
  free_window_records();
  g_quit_requested = 0;
  EXPECT_EQ(create_window_records(), 0);
  EXPECT_EQ(setup_screen_record(0), 0);
  EXPECT_EQ(create_main_window(), 0);
  pump();
}

// The game clock (111) over 500 ms of the fake clock: how far it moved
// since the first turn noted it.
const std::string kClockStart = "set V:1002 ) = H:111\n";
const std::string kClockProbe = "set V:1000 ) = H:111 H:1002 -\n";

}  // namespace

TEST_F(SwitchReaders, EverySwitchChangesWhatItGoverns) {
  const i32 cpus = static_cast<i32>(std::thread::hardware_concurrency());
  const i32 all_workers = std::max<i32>(1, std::min<i32>(std::max<i32>(cpus > 0 ? cpus : 1, g_worker_minimum), 4));
  const SwitchRow rows[] = {
      // ---- command 14: the per-command error switches ----
      {"14 p3: command 1's error switch (a missing layer ends the run)",
       [](bool on) {
         play(on_off("instr 14\n", 3, on) + "instr 1\narg 0 text : \"ghost\"\narg 2 int : B:1\n", "", 1);
         return static_cast<i64>(g_error_report_log.report_count ? g_error_report_log.last_number : 0);
       },
       101230, 0},
      // ---- command 116: switch sub-functions ----
      {"116 20011/20012: pause while the main window is inactive",
       [](bool on) {
         // A paused engine holds its turns back while it pumps messages;
         // with the run flag down the turn just ends.
         g_run_flag = 0;
         g_windows[0]->focused = 0;
         // Frame 1 notes the clock; frame 2 comes 500 ms later.
         return play(sys(on ? 20011 : 20012) + kClockStart, kClockProbe, 2, [](int) {
           update_engine_pause();
           fake_clock_set(100500);
         });
       },
       0, 500},
      {"116 20013/20014: hold the game clocks",
       [](bool on) {
         return play(sys(on ? 20013 : 20014) + kClockStart, kClockProbe, 2,
                     [](int) { fake_clock_set(100500); });
       },
       0, 500},
      {"116 27/28: keep drawing the windows while a movie shows",
       nullptr, 0, 0, "tests/commands/movie_commands_test.cpp|draw_during_movie = 1"},
      {"116 80/81: GPU drawing in use", nullptr, 0, 0, "tests/commands/system_command_test.cpp|GpuDrawingSwitches"},
      // ---- command 93 ----
      {"93 p0: the engine frame byte (read by 94 selector 3 and 116 20021)",
       [](bool on) {
         return play(on_off("instr 93\n", 0, on ? 5 : 0) + "instr 94\narg 3 int : B:1\narg 5 int : v:1000\n" +
                         sys(20021, "v:1002") + "set V:1000 ) = H:1000 B:10 * H:1002 +\n",
                     "", 1);
       },
       55, 0},
      {"93 p1: run while inactive (taken while the main window has the focus)",
       [](bool on) {
         g_windows[0]->focused = 1;
         const i64 moved = play(on_off("instr 93\n", 1, on) + kClockStart, kClockProbe, 2, [](int) {
           g_windows[0]->focused = 0;
           update_engine_pause();
           fake_clock_set(100500);
         });
         return moved;
       },
       500, 0},
      {"93 p2, p3: the logical size (115)",
       [](bool on) {
         return play(on ? "instr 93\narg 2 int : W:400\narg 3 int : W:300\n" : "", "set V:1000 ) = H:115\n", 1);
       },
       400, 640},
      {"93 p4: game clock 0 enabled (111)",
       [](bool on) {
         return play(on_off("instr 93\n", 4, on) + kClockStart, kClockProbe, 2,
                     [](int) { fake_clock_set(100500); });
       },
       500, 0},
      {"93 p5-p7: script clocks 1-3 enabled (variable 1, elements 2-4)",
       [](bool on) {
         return play(on_off(on_off(on_off("instr 93\n", 5, on), 6, on), 7, on) +
                         "set V:1002 ) = V:1 B:2 ) V:1 B:3 ) + V:1 B:4 ) +\n",
                     "set V:1000 ) = V:1 B:2 ) V:1 B:3 ) + V:1 B:4 ) + H:1002 -\n", 2,
                     [](int) { fake_clock_set(100500); });
       },
       1500, 0},
      // ---- command 105: window state the engine keeps ----
      {"105 p18: close state 0 (the close button goes to the scripts, 112)",
       [](bool on) {
         const i64 r = play(on_off("instr 105\narg 0 int : B:0\n", 18, on ? 0 : 2), "set V:1000 ) = H:112\n", 2,
                            [](int) {
                              fake_ui_click_close(main_window());
                              pump();
                            });
         fresh_main_window();  // state 2 closed it
         return r;
       },
       1, 0},
      {"105 p16: maximise allowed",
       [](bool on) {
         g_window_input.maximise_request = 0;
         play(on_off("instr 105\narg 0 int : B:0\n", 16, on), "", 1);
         g_platform.ui->send_message(main_window(), ui::kWmSysCommand, ui::kScMaximize, 0);
         pump();
         const i64 r = g_window_input.maximise_request.load();
         fresh_main_window();  // a maximised window takes no caption double-click
         return r;
       },
       1, 0},
      {"105 p17: minimise allowed (the minimise button iconifies)",
       [](bool on) {
         play(on_off("instr 105\narg 0 int : B:0\n", 17, on), "", 1);
         g_platform.ui->send_message(main_window(), ui::kWmSysCommand, ui::kScMinimize, 0);
         pump();
         FakeUiWindowInfo info{};
         EXPECT_EQ(fake_ui_window_info(main_window(), &info), 0);
         fresh_main_window();
         return static_cast<i64>(info.iconic);
       },
       1, 0},
      {"105 p25: resizable main window (a sizing frame)",
       [](bool on) {
         play(on_off("instr 105\narg 0 int : B:0\n", 25, on), "", 1);
         pump();
         FakeUiWindowInfo info{};
         EXPECT_EQ(fake_ui_window_info(main_window(), &info), 0);
         return static_cast<i64>((info.style & ui::kWsThickFrame) != 0);
       },
       1, 0},
      {"105 p13: screen mode", nullptr, 0, 0, "tests/e2e/full_screen.sh|arg 13 int : B:1"},
      // ---- "ztcfg.dat" ----
      {"ztcfg 0: movie method", nullptr, 0, 0, "tests/commands/movie_commands_test.cpp|g_settings.movie_method = 0"},
      {"ztcfg 2: SSE span kernels allowed",
       [](bool on) {
         g_settings = EngineSettings{};
         u32 words[kSettingsWords] = {};
         words[2] = on;
         words[3] = 0;
         detect_cpu_features();
         apply_engine_settings_words(words, kSettingsWords);
         init_span_ops();
         const i64 mode = g_span_kernel_mode;
         g_settings = EngineSettings{};
         init_span_ops();
         return mode;
       },
       2, 1},
      {"ztcfg 3: SSE2 span kernels allowed",
       [](bool on) {
         g_settings = EngineSettings{};
         u32 words[kSettingsWords] = {};
         words[2] = 1;
         words[3] = on;
         detect_cpu_features();
         apply_engine_settings_words(words, kSettingsWords);
         init_span_ops();
         const i64 mode = g_span_kernel_mode;
         g_settings = EngineSettings{};
         init_span_ops();
         return mode;
       },
       3, 2},
      {"ztcfg 4: one pixel worker",
       [](bool on) {
         const i8 saved_max = g_worker_maximum, saved_count = g_worker_count;
         g_worker_maximum = 4;
         u32 words[kSettingsWords] = {};
         words[4] = on ? 0 : 1;
         apply_engine_settings_words(words, kSettingsWords);
         probe_system();
         const i64 n = g_worker_count;
         g_worker_maximum = saved_max;
         g_worker_count = saved_count;
         g_settings = EngineSettings{};
         return n;
       },
       1, all_workers},
      {"ztcfg 6: full screen in a display mode of its own", nullptr, 0, 0,
       "tests/e2e/full_screen_display_mode.sh|ztcfg"},
      {"ztcfg 7: capture mode (no reader: nothing on Linux captures the screen)", nullptr, 0, 0,
       "README.md|capture mode"},
      {"ztcfg 8: renderer choice 3 (CPU drawing, 113)",
       [](bool on) { return with_engine_settings(8, on ? 3 : 0, "set V:1000 ) = H:113\n"); }, 0, 1},
      {"ztcfg 8: renderer choice 3 (nearest-pixel presentation)", nullptr, 0, 0,
       "tests/render/present_test.cpp|word8 == 3 ? nearest : want"},
      {"ztcfg 9: caption double-click to the scripts (114)",
       [](bool on) {
         return with_engine_settings(9, on, "set V:1000 ) = H:114\n", [](int) {
           g_platform.ui->send_message(main_window(), ui::kWmNcLButtonDblClk, 2, 0);
           pump();
         });
       },
       1, 0},
      {"ztcfg 10: the switch scripts read (121)",
       [](bool on) { return with_engine_settings(10, on, "set V:1000 ) = H:121\n"); }, 1, 0},
      {"ztcfg 12: skip the hardware vertex processing attempt", nullptr, 0, 0,
       "tests/render/gpu_device_test.cpp|skip_hardware_vertex_processing = 1"},
      {"ztcfg 13: 16-bit textures", nullptr, 0, 0, "tests/render/texture_settings_test.cpp|use_16bit_textures"},
      {"ztcfg 14: dithered 16-bit textures", nullptr, 0, 0, "tests/render/texture_settings_test.cpp|texture_switch"},
      {"ztcfg 22: desktop composition off (no counterpart on Linux)", nullptr, 0, 0,
       "README.md|word 22"},
      {"touch plug-in (no counterpart on Linux)", nullptr, 0, 0, "README.md|touch plug-in"},
      // ---- "ztsfs.dat" ----
      {"ztsfs 21: save-folder mode (105)",
       [](bool on) {
         g_paths.documents_folder = "C:\\Users\\p\\Documents\\";
         // 2: the documents folder's save folder; 1: "save\" of mode 0.
         const i64 r = play(
             "", "sett V:1001 ) = H:105\n", 1, nullptr,
             [&](GameRun& run) {
               write_settings(run.folder, kSaveFolderSettingsFile, 21, on ? 2 : 0);
               g_settings = EngineSettings{};
               resolve_save_folder();
             },
             [] {
               const std::string got = var_get_string(1001, 0) ? var_get_string(1001, 0) : "";
               return got == "C:\\Users\\p\\Documents\\Quillmere_SaveData\\k_lumbrane\\save\\" ? i64{2}
                      : got == "save\\"                                                 ? i64{1}
                                                                                          : i64{0};
             });
         g_settings = EngineSettings{};
         return r;
       },
       2, 1},
  };
  for (const SwitchRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.trial) {
      ASSERT_NE(row.proved_by, nullptr) << "a switch with no reader";
      const std::string ref = row.proved_by;
      const std::size_t bar = ref.find('|');
      EXPECT_TRUE(file_has(std::string(KL_SOURCE_DIR) + "/" + ref.substr(0, bar), ref.substr(bar + 1))) << ref;
      continue;
    }
    const i64 on = row.trial(true);
    const i64 off = row.trial(false);
    EXPECT_EQ(on, row.when_on);
    EXPECT_EQ(off, row.when_off);
    EXPECT_NE(on, off);
  }
}
