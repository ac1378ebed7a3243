// What a game sees of the switches it sets and the values it reads back:
// command 1 under its error switch, the task query of a task the task
// commands named, command 2 on an empty rectangle, the logical size after
// command 93, the close button and the caption double-click, the call
// frame's counts and the clocks of variable 1, the monitor of command 107,
// waits out of range, re-insertion at an unchanged order key and the
// command line's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/engine_state.h"
#include "engine/frame/engine_steps.h"
#include "engine/frame/engine_switches.h"
#include "engine/frame/errors.h"
#include "engine/frame/main_loop.h"
#include "engine/frame/settings.h"
#include "engine/frame/startup.h"
#include "engine/frame/window.h"
#include "engine/image/layer_image.h"
#include "engine/render/screen_modes.h"
#include "engine/vm/object_tree.h"
#include "engine/vm/scheduler.h"
#include "engine/vm/sysvars.h"
#include "engine/vm/vars.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "tests/commands/commands_fixture.h"

namespace {

// Commands 1 and 2 with their text parameters, 14, 62, 93, 97 and 107.
std::string layer_command_lines() {
  std::string s = "command 1 layer";
  for (int i = 0; i <= 57; ++i) {
    const bool text = i == 0 || i == 43 || i == 46 || i == 47 || i == 48 || i == 51;
    // x and y (4, 5) are screen positions, checked against the logical size.
    s += " p" + std::to_string(i) + (text ? ":text:0" : i == 4 ? ":num:26" : i == 5 ? ":num:27" : ":num:0");
  }
  s += "\ncommand 2 layer_draw";
  for (int i = 0; i <= 70; ++i) s += " p" + std::to_string(i) + (i <= 3 || i == 11 ? ":text:0" : ":num:0");
  return s + "\n";
}

const std::string kHeader =
    layer_command_lines() + command_line(14, 100) + command_line(62, 7, {0, 1}) + command_line(93, 8) +
    command_line(97, 20, {0}) + command_line(107, 18) +
    "var 1000 int 8 = 0\nvar 1001 text = \"-\"\nvar 1002 float = 0\n";

std::string game(const std::string& body, const std::string& more = "") {
  return kHeader + "script 0 main.txt\nlabel SYSTEM_START\n" + body + kIdleLoop + more;
}

i64 result(i64 element = 0) { return var_get_int(1000, element); }

// A layer below W0 with a w x h image whose pixel i is pixel(i).
LayerImage* make_layer(const char* path, i32 w, i32 h, u32 base) {
  ObjectNode* w0 = g_system_objects[kTreeLayer];
  w0->payload_kind = kPayloadLayerImage;
  get_or_create_layer_image(w0);
  ObjectNode* node = get_named_object(g_object_roots[kTreeLayer], path, 0, 1);
  node->payload_kind = kPayloadLayerImage;
  LayerImage* im = get_or_create_layer_image(node);
  u32* buf = alloc_image_buffer(nullptr, w, h, nullptr);
  for (i32 i = 0; i < w * h; ++i) buf[i] = base + static_cast<u32>(i);
  replace_layer_pixels(im, buf, w, h);
  return im;
}

}  // namespace

// Command 1 on a layer that neither exists nor loads an image: with its
// error switch on the run ends on 101230; switched off by command 14
// (parameter 3 = command 1) the script goes on and no layer is made.
TEST(ScriptValues, CommandOneHonoursItsErrorSwitch) {
  for (int on : {1, 0}) {
    SCOPED_TRACE(on);
    set_all_error_switches();
    GameRun run;
    const std::string body = "instr 14\narg 3 int : B:" + std::to_string(on) +
                             "\ninstr 1\narg 0 text : \"ghost\"\narg 2 int : B:1\nset V:1000 B:0 ) = B:7\n";
    EXPECT_EQ(run_once(run, kHeader, body), on ? 101230u : 0u);
    EXPECT_EQ(g_quit_requested.load(), on ? 1 : 0);
    EXPECT_EQ(result(), on ? 0 : 7);
    EXPECT_EQ(resolve_object_path(g_object_roots[kTreeLayer], "W0/ghost", 0), nullptr);
  }
  set_all_error_switches();
}

// The task query finds a task by the name the task commands gave it, and
// its state text restores through command 95.
TEST(ScriptValues, TaskQueryFindsTheTaskTheTaskCommandsNamed) {
  GameRun run;
  ASSERT_EQ(run.load_text(game("start worker WORK | key: B:5\n"
                               "instr 97\narg 0 text : \"worker\"\narg 2 int : B:1\narg 1 int : v:1000\n"
                               "instr 97\narg 0 text : \"worker\"\narg 5 int : B:1\narg 1 int : V:1000 B:1 )\n"
                               "instr 97\narg 0 text : \"worker\"\narg 19 int : B:1\narg 1 int : v:1001\n"
                               "instr 95\narg 0 text : \"worker\"\narg 35 text : H:1001\n"
                               "instr 97\narg 0 text : \":worker\"\narg 2 int : B:1\narg 1 int : V:1000 B:2 )\n"
                               "instr 97\narg 0 text : \"nobody\"\narg 2 int : B:1\narg 1 int : V:1000 B:3 )\n",
                               "label WORK\n" + std::string(kIdleLoop))),
            0)
      << g_error_report_log.last_message;
  reset_error_report_log();
  run.frame();
  EXPECT_EQ(g_error_report_log.report_count, 0u) << g_error_report_log.last_number;
  EXPECT_EQ(result(0), 1);
  ObjectNode* worker = resolve_object_path(g_object_roots[kTreeTask], "worker", 0);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(result(1), 5);
  EXPECT_EQ(worker->order_key, 5);
  EXPECT_GT(std::string(var_get_string(1001, 0)).size(), 8u);
  EXPECT_EQ(result(2), 1);
  EXPECT_EQ(result(3), 0);
}

// Command 2 with a rectangle whose right edge lies one left of its left edge
// (a gauge at zero width) draws nothing and the script goes on; a rectangle
// of one column still draws.
TEST(ScriptValues, EmptyRectangleDrawsNothing) {
  GameRun run;
  ASSERT_EQ(run.load_text(game("instr 2\narg 0 text : \"bar\"\narg 12 int : B:3\narg 13 int : B:0\n"
                               "arg 14 int : B:2\narg 15 int : B:1\narg 42 int : B:0\narg 9 int : I:200\n"
                               "set V:1000 B:0 ) = B:1\n"
                               "instr 2\narg 0 text : \"bar\"\narg 12 int : B:3\narg 13 int : B:0\n"
                               "arg 14 int : B:3\narg 15 int : B:1\narg 42 int : B:0\narg 9 int : I:200\n")),
            0);
  LayerImage* im = make_layer("W0/bar", 4, 2, 0xFF000000u);
  reset_error_report_log();
  run.frame();
  EXPECT_EQ(g_error_report_log.report_count, 0u) << g_error_report_log.last_number;
  EXPECT_EQ(g_quit_requested.load(), 0);
  EXPECT_EQ(result(), 1);
  // The one-column rectangle ran: the layer took its size.
  EXPECT_EQ(im->width, 1);
  EXPECT_EQ(im->height, 2);
}

// After command 93 sets a new logical size, variables 115 and 116 and the
// range checks of screen positions follow it.
TEST(ScriptValues, LogicalSizeFollowsCommand93) {
  ASSERT_EQ(create_window_records(), 0);
  GameRun run;
  ASSERT_EQ(run.load_text("config width=800 height=600\n" +
                          game("set V:1000 B:0 ) = H:115\nset V:1000 B:1 ) = H:116\n"
                               "instr 93\narg 2 int : W:400\narg 3 int : W:300\n"
                               "set V:1000 B:2 ) = H:115\nset V:1000 B:3 ) = H:116\n"
                               // A position inside the old size, outside the new one.
                               "instr 1\narg 0 text : \"pos\"\narg 4 int : W:350\narg 5 int : W:250\n"
                               "set V:1000 B:4 ) = B:1\n"
                               "instr 1\narg 0 text : \"pos\"\narg 4 int : W:500\n"
                               "set V:1000 B:5 ) = B:1\n")),
            0);
  LayerImage* pos = make_layer("W0/pos", 2, 2, 0);
  g_windows[0]->logical_width = 800;
  g_windows[0]->logical_height = 600;
  reset_error_report_log();
  run.frame();
  EXPECT_EQ(result(0), 800);
  EXPECT_EQ(result(1), 600);
  EXPECT_EQ(result(2), 400);
  EXPECT_EQ(result(3), 300);
  EXPECT_EQ(result(4), 1);
  EXPECT_EQ(pos->x, 350);
  EXPECT_EQ(g_error_report_log.last_number, 101000u);  // x 500 is past 399
  EXPECT_EQ(result(5), 0);
  EXPECT_EQ(pos->x, 350);
  free_window_records();
}

// The close button under close state 0 and a caption double-click (settings
// word 9 on) reach the scripts as variables 112 and 114: the window index + 1
// for the rest of the frame in which a script first reads them, 0 after.
TEST(ScriptValues, CloseButtonAndCaptionDoubleClickReachTheScripts) {
  fake_ui_reset();
  g_settings = EngineSettings{};
  g_settings.caption_dblclick_switch = 1;
  g_window_input.close_requested = 0;
  g_window_input.caption_dblclick_request = 0;
  g_sysvar_store = SysvarStore{};
  free_window_records();
  ASSERT_EQ(create_window_records(), 0);
  ASSERT_EQ(setup_screen_record(0), 0);
  ASSERT_EQ(create_main_window(), 0);
  const UiWindow h = g_windows[0]->handle;
  g_windows[0]->close_state = kCloseScriptDecides;
  auto pump = [] {
    for (int i = 0; i < 16; ++i) pump_window_messages([] { return 1; });
  };
  pump();
  GameRun run;
  // Each frame: 112 read twice and 114 once, into elements 0-2.
  ASSERT_EQ(run.load_text(kHeader + "script 0 main.txt\nlabel SYSTEM_START\nloop L:-1\n"
                                    "set V:1000 B:0 ) = H:112\nset V:1000 B:1 ) = H:112\nset V:1000 B:2 ) = H:114\n"
                                    "wait B:1\nendloop\n"),
            0);
  run.frame();
  EXPECT_EQ(result(0), 0);
  fake_ui_click_close(h);
  pump();
  EXPECT_TRUE(g_platform.ui->is_window(h));
  EXPECT_EQ(g_quit_requested.load(), 0);
  run.frame();
  EXPECT_EQ(result(0), 1);
  EXPECT_EQ(result(1), 1);  // still there for the rest of the frame
  EXPECT_EQ(result(2), 0);
  run.frame();
  EXPECT_EQ(result(0), 0);  // seen once
  g_platform.ui->send_message(h, ui::kWmNcLButtonDblClk, 2, 0);
  run.frame();
  EXPECT_EQ(result(2), 1);
  run.frame();
  EXPECT_EQ(result(2), 0);
  destroy_windows();
  pump();
  free_window_records();
  g_settings = EngineSettings{};
  g_quit_requested = 0;
  fake_ui_reset();
}

// Variables 56-59 and 63-66: the counts of the arguments passed into the
// subroutine and of the values returned into it (integers, floats, texts,
// all three); variable 1 element 0 the millisecond clock, element 1 the game
// clock; command 107's monitor the one the screen modes last saw.
TEST(ScriptValues, CallCountsClocksAndMonitor) {
  fake_clock_set(777000);
  reset_engine_clocks();
  const i32 saved_monitor = g_screen_modes.monitor_index;
  g_screen_modes.monitor_index = 2;
  GameRun run;
  ASSERT_EQ(run.load_text("var 1 int 5 = 0\nvar 1003 int = 0\n" + game("call SUB | i: B:5 | i: B:6 | f: F:1.5 | t: \"a\" | t: \"b\" | t: \"c\"\n"
                               "set V:1000 B:4 ) = V:1 B:0 )\nset V:1000 B:5 ) = V:1 B:1 )\n"
                               "instr 107\narg 0 int : B:0\narg 14 int : B:1\narg 1 int : v:1003\n",
                               "label SUB\n"
                               "set V:1000 B:0 ) = H:56\nset V:1000 B:1 ) = H:57\nset V:1000 B:2 ) = H:58\n"
                               "set V:1000 B:3 ) = H:59\n"
                               "call SUB2\n"
                               "set V:1000 B:7 ) = H:63 B:10 * H:64 + B:10 * H:65 + B:10 * H:66 +\n"
                               "return\n"
                               "label SUB2\nreturn i: B:1 | i: B:2 | f: F:0.5\n")),
            0)
      << g_error_report_log.last_message;
  fake_clock_set(778000);
  reset_error_report_log();
  run.frame();
  EXPECT_EQ(g_error_report_log.report_count, 0u) << g_error_report_log.last_number;
  EXPECT_EQ(result(0), 2);
  EXPECT_EQ(result(1), 1);
  EXPECT_EQ(result(2), 3);
  EXPECT_EQ(result(3), 6);
  EXPECT_EQ(result(4), 778000);
  EXPECT_EQ(result(5), sv_script_clock(0));
  EXPECT_EQ(var_get_int(1003, 0), 2);
  EXPECT_EQ(result(7), 2103);  // 2 integers, 1 float, 0 texts, 3 in all
  g_screen_modes.monitor_index = saved_monitor;
}

// Waits out of range: a negative frame count ends the turn only; a
// millisecond wait past 2^31 lasts 2^31 - 1 ms instead of none.
TEST(ScriptValues, WaitsOutOfRange) {
  fake_clock_set(1000);
  GameRun run;
  ASSERT_EQ(run.load_text(game("start neg NEG\nstart long LONG\n",
                               "label NEG\ninstr 104\narg 0 int : B:3 R\nset V:1000 B:0 ) = B:1\n" +
                                   std::string(kIdleLoop) +
                                   "label LONG\ninstr 104\narg 1 int : L:2147483649\nset V:1000 B:1 ) = B:1\n" +
                                   kIdleLoop)),
            0);
  for (int f = 0; f < 4; ++f) {
    run.frame();
    fake_clock_set(1000 + 16 * (f + 1));
  }
  EXPECT_EQ(result(0), 1);
  EXPECT_EQ(result(1), 0);
  fake_clock_set(1000 + 2147483647u - 1);
  run.frame();
  EXPECT_EQ(result(1), 0);
  fake_clock_set(1000 + 2147483647u + 100);
  run.frame();
  EXPECT_EQ(result(1), 1);
}

// Command 95 at a task's unchanged order key and command 62 at an item's
// put it behind its siblings of the same key, as a new key would.
TEST(ScriptValues, UnchangedOrderKeyReinsertsBehindEqualSiblings) {
  GameRun run;
  ASSERT_EQ(run.load_text(game("start a TA key=1\nstart b TB key=1\n"
                               "instr 95\narg 0 text : \"a\"\narg 3 int : B:1\n"
                               "instr 62\narg 0 text : \"x\"\narg 1 text : \"X\"\narg 2 int : B:1\n"
                               "instr 62\narg 0 text : \"y\"\narg 1 text : \"Y\"\narg 2 int : B:1\n"
                               "instr 62\narg 0 text : \"x\"\narg 2 int : B:1\n",
                               "label TA\nloop L:-1\nset V:1000 B:0 ) = H:1000 B:10 * B:1 +\nwait B:1\nendloop\n"
                               "label TB\nloop L:-1\nset V:1000 B:0 ) = H:1000 B:10 * B:2 +\nwait B:1\nendloop\n")),
            0);
  run.frame();
  run.frame();
  // A pass runs the tasks from the end of the list: a, now behind b, first.
  EXPECT_STREQ(g_object_roots[kTreeTask]->last_child->name, "a");
  EXPECT_EQ(result() % 100, 12) << result();
  ObjectNode* m0 = g_system_objects[kTreeMenu];
  ASSERT_NE(m0->first_child, nullptr);
  EXPECT_STREQ(m0->first_child->name, "y");
  EXPECT_STREQ(m0->last_child->name, "x");
}

// The command line reaches variable 12 as Shift-JIS text.
TEST(ScriptValues, CommandLineArgumentsAreShiftJis) {
  std::string utf8 = "\xE6\x97\xA5\xE6\x9C\xAC.txt";  // two kanji and ".txt"
  char prog[] = "k_lumbrane";
  std::vector<char*> argv = {prog, utf8.data()};
  copy_arguments(2, argv.data());
  GameRun run;
  ASSERT_EQ(run.load_text("var 12 text 9 = \"\"\n" + game("sett V:1001 ) = V:12 B:1 )\n")), 0);
  run.frame();
  EXPECT_EQ(std::string(var_get_string(1001, 0)), "\x93\xFA\x96\x7B.txt");
  copy_arguments(0, nullptr);
}
