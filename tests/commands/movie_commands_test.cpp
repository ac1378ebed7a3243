// The window-movie commands 70-72 and the Flash commands 22-24 on the fake
// movie player, the fake windowing service and the fake library table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "engine/commands/command_table.h"
#include "engine/frame/engine_state.h"
#include "engine/frame/engine_steps.h"
#include "engine/frame/engine_switches.h"
#include "engine/frame/errors.h"
#include "engine/frame/messages.h"
#include "engine/frame/settings.h"
#include "engine/frame/window.h"
#include "engine/render/present.h"
#include "engine/render/screen_modes.h"
#include "engine/sound/flash_control.h"
#include "engine/sound/flash_host.h"
#include "engine/sound/window_movie.h"
#include "engine/vm/command_args.h"
#include "engine/vm/object_tree.h"
#include "engine/vm/vars.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/movie.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "tests/support/script_asm.h"

namespace {

// Index of the script variable that the query and poll commands write their answer to; the scripts
// pass it as "v:1000", so it must stay below the 1100 entries SetUp creates.
constexpr u32 kResult = 1000;
// Predicate handed to pump_window_messages so that every waiting message is taken; the loops that
// call it stop only when the pump returns 0.
int always() { return 1; }

// Parameter lists for the assembled command definitions; the position of each name is the argument
// number a test passes, so "arg 6" is the volume for command 70 but the file name for command 72.
const char* kPlayParams = "name:text:0 control:num:0 x:num:0 y:num:0 w:num:0 h:num:0 volume:num:0";
const char* kQueryParams = "p0:num:0 p1:num:0 p2:num:0 p3:num:0 p4:num:0 p5:num:0 name:text:0 result:num:0";
const char* kFlashOpenParams = "name:text:0 open:num:0 x:num:0 y:num:0 w:num:0 h:num:0 value:num:0";
// Command 24 has nine selector slots before its result, so its result is argument 9, as flash_poll
// passes it.
const char* kFlashPollParams =
    "p0:num:0 p1:num:0 p2:num:0 p3:num:0 p4:num:0 p5:num:0 p6:num:0 p7:num:0 p8:num:0 result:num:0";

// Fixture that builds a fresh engine for each test: the fakes are reset, a variable table is
// created, and a main window of logical 640x480 is shown in a 1280x960 client (factor 2). It also
// makes a temporary project folder holding three small files.
class MovieCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ui_reset();
    fake_movie_reset();
    fake_dynlib_clear();
    close_flash_host();
    // The clock starts at a nonzero time and the tests only ever advance it, so playback times are
    // measured from here.
    fake_clock_set(10000);
    reset_error_report_log();
    g_quit_requested = 0;
    init_expr_ops(1);
    init_var_ops();
    init_arg_eval_tables();
    ASSERT_EQ(var_table_create(1100), 0);
    // dim_count is cleared before the allocation so that variable 1000 is a plain integer;
    // starting it at -7 means a command that wrote nothing would not read back as 0 or 1.
    var_record(kResult)->dim_count = 0;
    ASSERT_EQ(var_alloc_int(kResult, -7), 0);
    g_paths.instance_name = ":game:k_lumbrane";
    free_window_records();
    ASSERT_EQ(create_window_records(), 0);
    ASSERT_EQ(setup_screen_record(0), 0);
    ASSERT_EQ(create_main_window(), 0);
    g_windows[0]->logical_width = 640;
    g_windows[0]->logical_height = 480;
    g_screen_modes.client_width = 1280;
    g_screen_modes.client_height = 960;
    g_present.offset_x = 0;
    g_present.offset_y = 0;
    g_present.stretch = 0;
    // Method 1 is the graph player; the device-player test sets 0, and TearDown puts 1 back.
    g_settings.movie_method = 1;
    g_engine_switches.draw_during_movie = 0;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    // mkdtemp replaces the XXXXXX in place, so the array must be writable; project_folder gets a
    // trailing slash because file names are appended to it directly.
    char folder[] = "/tmp/klmovieXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    saved_project_ = g_paths.project_folder;
    g_paths.project_folder = folder_ + "/";
    // movie.swf is the file the Flash tests open by a relative name; bad.mkv is refused wherever a
    // test tells the fake to refuse its suffix.
    write_file("clip.webm", std::string("webm bytes"));
    write_file("bad.mkv", std::string("not a movie"));
    write_file("movie.swf", std::string("FWS"));
  }
  // Movie and Flash are stopped before the windows that hold their child areas are destroyed, and
  // the message loop is drained so that no posted notice reaches the next test.
  void TearDown() override {
    window_movie_stop();
    close_flash_host();
    destroy_windows();
    free_window_records();
    while (pump_window_messages(always)) {
    }
    var_table_free();
    free_command_list();
    g_current_instruction = CurrentInstruction{};
    g_quit_requested = 0;
    g_settings.movie_method = 1;
    // The working directory is restored before the folder is removed, because both Flash tests
    // chdir into it.
    g_paths.project_folder = saved_project_;
    EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    std::system(("rm -rf " + folder_).c_str());
    fake_ui_reset();
    fake_movie_reset();
    fake_dynlib_clear();
  }
  void write_file(const std::string& name, const std::string& bytes) {
    std::FILE* f = std::fopen((folder_ + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string path(const char* name) const { return folder_ + "/" + name; }
  // Assembles a script with one command definition, one instruction of that id and its arguments,
  // loads it as the command list, selects instruction 0 and calls the handler directly. The result
  // is 0 on success and 0xFFFFFFFF where the tests expect a reported failure.
  u32 run(u32 id, const char* params, const std::string& args, u32 (*handler)()) {
    script_ = assemble_script("command " + std::to_string(id) + " cmd" + std::to_string(id) + " " + params +
                              "\ninstr " + std::to_string(id) + "\n" + args);
    EXPECT_EQ(asm_load_command_list(script_), 0);
    asm_select_instruction(script_, 0);
    return handler();
  }
  u32 play(const std::string& args) { return run(70, kPlayParams, args, cmd_movie_play); }
  // Selector 6 passes a file name as text; any other selector gets byte 1 in its slot. The answer
  // lands in variable 1000 and is read back, so query(5) after a play at volume 128 returns 128.
  i64 query(u32 p, const std::string& name = "") {
    std::string args = p == 6 ? "arg 6 text : \"" + name + "\"\n" : "arg " + std::to_string(p) + " int : B:1\n";
    EXPECT_EQ(run(72, kQueryParams, args + "arg 7 int : v:1000\n", cmd_movie_query), 0u);
    return var_get_int(kResult, 0);
  }
  // control is argument 1: the tests use 1 to start playing and 0 to stop; further arguments
  // follow the name and the control.
  std::string play_args(const char* name, int control, const std::string& more = "") {
    return "arg 0 text : \"" + path(name) + "\"\narg 1 int : B:" + std::to_string(control) + "\n" + more;
  }
  u32 flash_open_cmd(const std::string& args) { return run(22, kFlashOpenParams, args, cmd_flash_open); }
  // Works like query but for command 24: the selector gets byte 1, and argument 9 names variable
  // 1000.
  i64 flash_poll(u32 p) {
    EXPECT_EQ(run(24, kFlashPollParams, "arg " + std::to_string(p) + " int : B:1\narg 9 int : v:1000\n",
                  cmd_flash_poll),
              0u);
    return var_get_int(kResult, 0);
  }
  // Runs the frame's movie step and the window messages it led to.
  void step() {
    theora_movie_step();
    // Draining every message lets an end notice posted by the step be handled within the same
    // call.
    while (pump_window_messages(always)) {
    }
  }

  // Holds the assembled script between loading it and calling the handler.
  AsmScript script_;
  std::string folder_, saved_project_, saved_cwd_;
};

}  // namespace

// Each case lists the script rectangle, drawing size, offset, client size (used only by the device
// mapping), logical size and stretch mode.
TEST(MovieRects, MapTheirRectanglesIntoTheDrawingArea) {
  struct Case {
    bool device;
    i32 x, y, w, h, dw, dh, ox, oy, cw, ch, lw, lh;
    int stretch;
    MovieRect want;
  } cases[] = {
      // Twice the logical size: position and size doubled.
      {false, 100, 50, 320, 240, 1280, 960, 0, 0, 1280, 960, 640, 480, 0, {200, 100, 640, 480}},
      // Position in floating point (truncated after the offset), sizes in integers.
      {false, 3, 3, 3, 3, 1000, 1000, 10, 20, 1000, 1000, 640, 480, 0, {14, 26, 4, 6}},
      // A zero logical size keeps the numbers (factor 1), never divides by it.
      {false, 7, 8, 9, 10, 500, 500, 1, 2, 500, 500, 0, 0, 0, {8, 10, 9, 10}},
      // Device player: offset but unscaled position, scaled size.
      {true, 100, 50, 320, 240, 1280, 960, 5, 6, 1280, 960, 640, 480, 0, {105, 56, 640, 480}},
      // Stretch mode 2 in a wide client: the aspect fit is centred.
      {true, 10, 10, 640, 480, 1600, 600, 0, 0, 1600, 600, 640, 480, 2, {410, 10, 800, 600}},
      // ... and in a tall one.
      {true, 0, 0, 640, 480, 800, 1000, 0, 0, 800, 1000, 640, 480, 2, {0, 200, 800, 600}},
      {true, 1, 2, 3, 4, 100, 100, 0, 0, 100, 100, 0, 0, 2, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // Worked case two: x = 3*1000/640 + 10 = 14.69, truncated to 14, while w = 3000/640 in
    // integers = 4. For stretch 2 in a 1600x600 client, 640x480 scales by 1.25 to 800x600 and is
    // centred by (1600-800)/2 = 400, so x 10 becomes 410.
    MovieRect r = c.device ? map_device_movie_rect(c.x, c.y, c.w, c.h, c.dw, c.dh, c.ox, c.oy, c.cw, c.ch, c.lw,
                                                   c.lh, c.stretch)
                           : map_graph_movie_rect(c.x, c.y, c.w, c.h, c.dw, c.dh, c.ox, c.oy, c.lw, c.lh);
    EXPECT_EQ(r.x, c.want.x) << c.x << "," << c.dw;
    EXPECT_EQ(r.y, c.want.y) << c.y << "," << c.dh;
    EXPECT_EQ(r.w, c.want.w) << c.w;
    EXPECT_EQ(r.h, c.want.h) << c.h;
  }
}

TEST(MovieVolume, HundredthsOfADecibel) {
  struct Case {
    i32 v, db;
  } cases[] = {{256, 0}, {128, -1204}, {64, -2408}, {1, -9632}, {0, -10000}, {-5, -10000}, {300, 0}};
  // Each halving of the script volume lowers it by 1204 hundredths: 128 gives -1204, and 1 (eight
  // halvings) gives -9632. Zero and negative values floor at -10000, and 300 caps at 0.
  for (const Case& c : cases) EXPECT_EQ(movie_volume_db(c.v), c.db) << c.v;
  // -12.04 dB is a quarter of the amplitude.
  EXPECT_NEAR(movie_db_to_linear(-1204), 0.25, 0.001);
  EXPECT_NEAR(movie_db_to_linear(0), 1.0, 1e-9);
}

// The script rectangle 100,50,320,240 at factor 2 becomes 200,100,640,480, and volume 128 becomes
// -1204. The upper-case name still opens the lower-case clip.webm written in SetUp.
TEST_F(MovieCommandsTest, GraphPlayerPlaysInItsRectangleAndEndsByNotice) {
  fake_movie_set_duration(2000);
  ASSERT_EQ(play(play_args("CLIP.WEBM", 1, "arg 2 int : B:100\narg 3 int : B:50\narg 4 int : I:320\narg 5 int : "
                                            "I:240\narg 6 int : I:128\n")),
            0u)
      << g_error_report_log.last_message;
  FakeMovieState s = fake_movie_state();
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.x, 200);
  EXPECT_EQ(s.y, 100);
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
  EXPECT_EQ(s.volume_db, -1204);
  FakeUiChildArea area{};
  ASSERT_EQ(fake_ui_child_area(s.child, &area), 0);
  EXPECT_EQ(area.parent, g_windows[0]->handle);
  // Selector 0 reads whether a movie is playing; selectors 1, 4 and 5 read back the script's own
  // x, height and volume, not the mapped values.
  EXPECT_EQ(query(0), 1);
  EXPECT_EQ(query(1), 100);
  EXPECT_EQ(query(4), 240);
  EXPECT_EQ(query(5), 128);
  // No drawing over the movie, unless the scripts ask for it.
  EXPECT_EQ(frame_draw_allowed(), 0);
  g_engine_switches.draw_during_movie = 1;
  EXPECT_EQ(frame_draw_allowed(), 1);
  g_engine_switches.draw_during_movie = 0;
  // Resizing rescales the child area.
  g_screen_modes.client_width = 640;
  g_screen_modes.client_height = 480;
  rescale_child_areas();
  ASSERT_EQ(fake_ui_child_area(s.child, &area), 0);
  // At client 640x480 the factor is 1, so the area goes back to the script's x 100 and width 320.
  EXPECT_EQ(area.x, 100);
  EXPECT_EQ(area.width, 320);
  // With a 2000 ms duration, 1999 ms leaves the movie playing, and the last millisecond ends it.
  // That releases the player and its child area and allows drawing again.
  fake_clock_advance(1999);
  step();
  EXPECT_EQ(query(0), 1);
  fake_clock_advance(1);
  step();
  EXPECT_EQ(query(0), 0);
  EXPECT_EQ(fake_movie_state().open, 0);
  EXPECT_EQ(fake_ui_live_child_areas(), 0);
  EXPECT_EQ(frame_draw_allowed(), 1);
  // A notice that arrives after the release changes nothing.
  g_platform.ui->post_message(g_windows[0]->handle, kMovieGraphNotify, 0, kMovieEnded);
  step();
  // A count of 0 shows that the late kMovieEnded notice found no movie and reported nothing.
  EXPECT_EQ(g_error_report_log.report_count, 0u);
}

TEST_F(MovieCommandsTest, AMessageBoxPausesThePlayingMovieOnly) {
  EXPECT_EQ(pause_active_movie(), 0);  // nothing open: nothing to pause
  EXPECT_EQ(fake_movie_state().stops, 0);
  fake_movie_set_duration(2000);
  ASSERT_EQ(play(play_args("clip.webm", 1)), 0u) << g_error_report_log.last_message;
  // pause_active_movie returns 1 when it paused, and the fake counts that as one stop while the
  // movie stays open.
  EXPECT_EQ(pause_active_movie(), 1);
  EXPECT_EQ(fake_movie_state().stops, 1);
  EXPECT_EQ(fake_movie_state().open, 1);  // paused, still open
}

// A script's message box holds the window movie while it is open; once it
// closes the movie plays on from where it stood, and its end is seen.
TEST_F(MovieCommandsTest, AMovieHeldByAMessageBoxPlaysOnWhenTheBoxCloses) {
  // Command 10 takes 21 parameters, of which p0, p1 and p9 are text; the box text goes in argument
  // 1 and its result in variable 1000.
  std::string params;
  for (int i = 0; i <= 20; ++i)
    params += " p" + std::to_string(i) + (i == 0 || i == 1 || i == 9 ? ":text:0" : ":num:0");
  auto box = [&] {
    return run(10, params.c_str(), "arg 1 text : \"wait\"\narg 11 int : v:1000\n", cmd_dialog_show);
  };
  fake_movie_set_duration(2000);
  ASSERT_EQ(play(play_args("clip.webm", 1)), 0u) << g_error_report_log.last_message;
  fake_clock_advance(500);
  step();
  int held_at = -1, playing_in_box = -1;
  // The hook runs while the box is open. It records the played time and the playing flag, then
  // advances 5000 ms and runs the movie step, which would end the 2000 ms movie if its time were
  // still counting.
  fake_ui_set_box_open_hook([&] {
    held_at = static_cast<int>(fake_movie_played_ms());
    playing_in_box = fake_movie_state().playing;
    // Five seconds with the box open: more than the movie has left.
    fake_clock_advance(5000);
    theora_movie_step();
  });
  ASSERT_EQ(box(), 0u);
  fake_ui_set_box_open_hook(nullptr);
  // The movie is held at 500 ms, so after the box it has 1500 ms left, which the steps below play
  // to the end.
  EXPECT_EQ(held_at, 500);
  EXPECT_EQ(playing_in_box, 0) << "the movie played on behind the box";
  EXPECT_EQ(fake_movie_played_ms(), 500u) << "the time the box was open counted as played";
  EXPECT_EQ(fake_movie_state().playing, 1) << "the movie did not play on after the box";
  step();
  EXPECT_EQ(query(0), 1);
  // The 1500 ms it still had play, and then it ends: command 72 says so.
  fake_clock_advance(1499);
  step();
  EXPECT_EQ(query(0), 1);
  fake_clock_advance(1);
  step();
  EXPECT_EQ(query(0), 0);
  // A box with no movie playing starts none.
  ASSERT_EQ(box(), 0u);
  // plays stays at 1: the box started nothing once the movie had ended.
  EXPECT_EQ(fake_movie_state().plays, 1);
}

// The fake fails 300 ms in, and the failure closes the movie just as an end would, so selector 0
// drops to 0.
TEST_F(MovieCommandsTest, PlaybackErrorEndsTheMovieAsAnAbort) {
  fake_movie_fail_after(300);
  ASSERT_EQ(play(play_args("clip.webm", 1)), 0u);
  EXPECT_EQ(query(0), 1);
  EXPECT_EQ(fake_movie_state().width, 1280);  // the whole logical screen by default
  fake_clock_advance(300);
  step();
  EXPECT_EQ(query(0), 0);
  EXPECT_EQ(fake_movie_state().open, 0);
}

// Each case fails with its own error number and returns 0xFFFFFFFF, yet g_quit_requested stays 0
// and selector 0 reads 0.
TEST_F(MovieCommandsTest, FailuresAreReportedWithoutEndingTheRun) {
  struct Case {
    std::string args;
    u32 error;
  } cases[] = {
      {"arg 1 int : B:1\n", 101510},                 // no file ever given
      {play_args("bad.mkv", 1), 101520},             // a file the player refuses
  };
  // Set before the loop so that the second case's .mkv is refused.
  fake_movie_refuse_suffix(".mkv");
  for (const Case& c : cases) {
    reset_error_report_log();
    EXPECT_EQ(play(c.args), 0xFFFFFFFFu) << c.args;
    EXPECT_EQ(g_error_report_log.last_number, c.error) << c.args;
    EXPECT_EQ(g_quit_requested.load(), 0);
    EXPECT_EQ(query(0), 0);
  }
  // A file that does not open ends the command quietly.
  reset_error_report_log();
  // Unlike the refused file, missing.webm returns 0 with nothing reported and nothing open.
  EXPECT_EQ(play(play_args("missing.webm", 1)), 0u);
  EXPECT_EQ(g_error_report_log.report_count, 0u);
  EXPECT_EQ(fake_movie_state().open, 0);
}

TEST_F(MovieCommandsTest, StopAndResetAreSafeWithOrWithoutAMovie) {
  // Stop with nothing playing succeeds, and succeeds again a second time.
  EXPECT_EQ(run(71, "", "", cmd_movie_stop), 0u);
  EXPECT_EQ(run(71, "", "", cmd_movie_stop), 0u);
  ASSERT_EQ(play(play_args("clip.webm", 1, "arg 6 int : B:64\n")), 0u);
  // A play with control 0 and no name stops the movie: one stop is counted and selector 0 reads 0.
  ASSERT_EQ(play("arg 1 int : B:0\n"), 0u);
  EXPECT_EQ(query(0), 0);
  EXPECT_EQ(fake_movie_state().stops, 1);
  EXPECT_EQ(run(71, "", "", cmd_movie_stop), 0u);
  EXPECT_EQ(fake_movie_state().open, 0);
  // After command 71 the volume reads 256 again, not the 64 given to the play.
  EXPECT_EQ(query(5), 256);
  // The name was cleared: a play now has nothing to play.
  EXPECT_EQ(play("arg 1 int : B:1\n"), 0xFFFFFFFFu);
  EXPECT_EQ(g_error_report_log.last_number, 101510u);
  // Shut-down stops a playing movie.
  ASSERT_EQ(play(play_args("clip.webm", 1)), 0u);
  // stop_movies also removes the child area, leaving none live.
  stop_movies();
  EXPECT_EQ(fake_movie_state().open, 0);
  EXPECT_EQ(fake_ui_live_child_areas(), 0);
}

TEST_F(MovieCommandsTest, DevicePlayerUsesItsOwnMappingVolumeAndNotice) {
  // Method 0 picks the device player, whose mapping keeps the position 100,50 unscaled but doubles
  // the size to 640.
  g_settings.movie_method = 0;
  ASSERT_EQ(play(play_args("clip.webm", 1, "arg 2 int : B:100\narg 3 int : B:50\narg 4 int : I:320\narg 5 int : "
                                            "I:240\narg 6 int : I:128\n")),
            0u);
  FakeMovieState s = fake_movie_state();
  EXPECT_EQ(s.x, 100);
  EXPECT_EQ(s.y, 50);
  EXPECT_EQ(s.width, 640);
  // The device player takes a linear volume, and script volume 128 reaches it as 500.
  EXPECT_EQ(s.volume_linear, 500);
  EXPECT_EQ(frame_draw_allowed(), 0);
  EXPECT_EQ(query(0), 1);
  fake_clock_advance(2000);
  step();
  EXPECT_EQ(query(0), 0);
  // A failed open leaves nothing that a script could wait on for ever.
  fake_movie_refuse_suffix(".mkv");
  // A refused file returns 0, reports nothing and leaves selector 0 at 0, so a script polling for
  // the end does not wait.
  ASSERT_EQ(play(play_args("bad.mkv", 1)), 0u);
  EXPECT_EQ(query(0), 0);
  EXPECT_EQ(g_error_report_log.report_count, 0u);
}

// Bare names resolve in the project folder. The probe gives 1 or 2 for the headers it recognises
// and 255 for bytes it cannot place or for too few of them.
TEST_F(MovieCommandsTest, MpegProbeReadsThePackHeader) {
  struct Case {
    const char* name;
    std::string bytes;
    i64 want;
  } cases[] = {
      {"a.mpg", std::string("\0\0\1\xBA\x44", 5), 2},
      {"b.mpg", std::string("\0\0\1\xBA\x21", 5), 1},
      {"c.mpg", std::string("\0\0\1\xBA\x80", 5), 255},
      {"d.mpg", std::string("RIFF....", 8), 255},
      {"e.mpg", std::string("\0\0\1", 3), 255},  // too short to say
  };
  for (const Case& c : cases) {
    write_file(c.name, c.bytes);
    EXPECT_EQ(query(6, c.name), c.want) << c.name;
  }
  // A missing file gives 0, which tells it apart from an unreadable one at 255.
  EXPECT_EQ(query(6, "none.mpg"), 0);
}

// Files as an encoder writes them, not only their first bytes: ffmpeg's
// MPEG-1 system stream and its MPEG-2 program streams (DVD and plain).
TEST_F(MovieCommandsTest, MpegProbeKnowsFilesMadeByAnEncoder) {
  // Needs ffmpeg on PATH; the assertion fails the test rather than skipping it.
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "ffmpeg is not installed";
  struct Case {
    const char* name;
    const char* format;
    i64 want;
  } cases[] = {
      {"one.mpg", "-c:v mpeg1video -f mpeg", 1},
      {"two.vob", "-c:v mpeg2video -f vob", 2},
      {"two.mpg", "-c:v mpeg2video -f dvd", 2},
  };
  for (const Case& c : cases) {
    // Each case encodes five 64x48 test-pattern frames into the temporary folder and then probes
    // the result by bare name.
    const std::string cmd = std::string("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=64x48:rate=25 ") +
                            "-frames:v 5 " + c.format + " -y '" + path(c.name) + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(query(6, c.name), c.want) << c.name;
  }
}

// ---- Flash ----

namespace {
// State of the fake Flash control, shared by the functions below: control is what the container
// hands out and flash is what the interface query returns. refs counts references held, and the
// other fields record what the engine asked for.
struct ScriptedFlash {
  FlashControl control;
  FlashControl flash;
  int refs = 0;
  int releases = 0;
  std::string movie;
  int played = 0;
  int variable_asks = 0;
};
ScriptedFlash g_scripted;

// Answers only kFlashInterfaceId, adding a reference; any other id fails with -1 and leaves out
// untouched.
int sf_query(FlashControl* self, const char* iid, FlashControl** out) {
  if (std::strcmp(iid, kFlashInterfaceId) != 0) return -1;
  g_scripted.refs++;
  *out = &g_scripted.flash;
  return 0;
}
// Each release drops a reference; the tests read refs to check that every reference taken was
// given back.
void sf_release(FlashControl*) {
  g_scripted.refs--;
  g_scripted.releases++;
}
int sf_total(FlashControl*, std::int32_t* n) {
  *n = 120;
  return 0;
}
// Reports -1 as the playing flag, with which selector 0 of the poll reads 1.
int sf_playing(FlashControl*, std::int16_t* p) {
  *p = -1;
  return 0;
}
int sf_put(FlashControl*, const char* path) {
  g_scripted.movie = path;
  return 0;
}
int sf_play(FlashControl*) {
  g_scripted.played++;
  return 0;
}
int sf_frame(FlashControl*, std::int32_t* f) {
  *f = 42;
  return 0;
}
// Counts the request and writes an empty string into the caller's buffer when it has room.
int sf_variable(FlashControl*, const char*, char* value, int size) {
  g_scripted.variable_asks++;
  if (size > 0) value[0] = 0;
  return 0;
}
// control and flash share this one table, so either pointer reaches the same functions.
const FlashControlMethods kScriptedMethods = {sf_query, sf_release, sf_total, sf_playing,
                                              sf_put,   sf_play,    sf_frame, sf_variable};
int atl_init() { return 1; }
// Creation succeeds only for kFlashClassId in a nonzero child window.
int atl_create(const char* clsid, std::uint32_t child, void*, void**) {
  return std::strcmp(clsid, kFlashClassId) == 0 && child != 0 ? 0 : -1;
}
// Hands out control with a reference that the engine must give back.
int atl_get(std::uint32_t, FlashControl** out) {
  g_scripted.refs++;
  *out = &g_scripted.control;
  return 0;
}
// Resets the shared state, points both objects at the table and registers three exports under
// atl.dll. Only the test that calls this finds the library, since SetUp's fake_dynlib_clear
// removes it again.
void register_atl() {
  g_scripted = ScriptedFlash{};
  g_scripted.control.methods = &kScriptedMethods;
  g_scripted.flash.methods = &kScriptedMethods;
  static const FakeExport exports[] = {{"AtlAxWinInit", reinterpret_cast<void*>(atl_init)},
                                       {"AtlAxCreateControl", reinterpret_cast<void*>(atl_create)},
                                       {"AtlAxGetControl", reinterpret_cast<void*>(atl_get)}};
  fake_dynlib_register("atl.dll", exports, 3);
}
}  // namespace

// Without the library the open still succeeds: one box reports it, and a child area titled
// "zt_fls" is made at 10,20,300,200, doubled to 20,40,600,400.
TEST_F(MovieCommandsTest, FlashWithoutTheHostKeepsItsStateAndNeverPlays) {
  const std::string open = "arg 0 text : \"movie.swf\"\narg 1 int : B:1\narg 2 int : B:10\narg 3 int : B:20\narg 4 "
                           "int : I:300\narg 5 int : I:200\narg 6 int : B:77\n";
  g_paths.project_folder = folder_ + "/";
  ASSERT_EQ(::chdir(folder_.c_str()), 0);
  ASSERT_EQ(flash_open_cmd(open), 0u) << g_error_report_log.last_message;
  ASSERT_EQ(fake_ui_boxes().size(), 1u);
  EXPECT_EQ(fake_ui_boxes()[0].text, sjis_message("ATL.DLLが見つかりませんでした。"));
  ASSERT_EQ(fake_ui_live_child_areas(), 1);
  FakeUiChildArea area{};
  ASSERT_EQ(fake_ui_child_area(g_flash.child, &area), 0);
  EXPECT_EQ(area.title, "zt_fls");
  // The place scales as the size does (twice the logical size here).
  EXPECT_EQ(area.x, 20);
  EXPECT_EQ(area.y, 40);
  EXPECT_EQ(area.width, 600);
  EXPECT_EQ(area.height, 400);
  struct Want {
    u32 p;
    i64 v;
  } wants[] = {{0, 0}, {2, 10}, {3, 20}, {4, 300}, {5, 200}, {6, 0}, {7, 0}, {8, 0}};
  // The polls echo the script rectangle, while selectors 0 and 6 to 8 read 0 with no control; 7
  // reads 0 even though 77 was passed.
  for (const Want& w : wants) EXPECT_EQ(flash_poll(w.p), w.v) << w.p;
  // Asked for once a run: a second open shows no second box and keeps one
  // child area.
  ASSERT_EQ(flash_open_cmd(open), 0u);
  EXPECT_EQ(fake_ui_boxes().size(), 1u);
  EXPECT_EQ(fake_ui_live_child_areas(), 1);
  // At factor 1 the area goes back to 10,20 and width 300.
  g_screen_modes.client_width = 640;
  g_screen_modes.client_height = 480;
  rescale_child_areas();
  ASSERT_EQ(fake_ui_child_area(g_flash.child, &area), 0);
  EXPECT_EQ(area.width, 300);
  EXPECT_EQ(area.x, 10);
  EXPECT_EQ(area.y, 20);
  EXPECT_EQ(run(23, "", "", cmd_flash_close), 0u);
  EXPECT_EQ(fake_ui_live_child_areas(), 0);
  // A missing file is fatal.
  reset_error_report_log();
  EXPECT_EQ(flash_open_cmd("arg 0 text : \"gone.swf\"\n"), 0xFFFFFFFFu);
  EXPECT_EQ(g_error_report_log.last_number, 104060u);
  // The quit request is cleared so that it does not carry into TearDown.
  g_quit_requested = 0;
}

// With the fake library no box appears. The control receives the full project path and is played
// once, and refs settles at 1: atl_get takes one reference, sf_query another, and the control's
// own is released.
TEST_F(MovieCommandsTest, FlashWithAScriptedControlPlaysAndAnswers) {
  register_atl();
  ASSERT_EQ(::chdir(folder_.c_str()), 0);
  const std::string open = "arg 0 text : \"movie.swf\"\narg 1 int : B:1\narg 6 int : B:77\n";
  ASSERT_EQ(flash_open_cmd(open), 0u) << g_error_report_log.last_message;
  EXPECT_EQ(fake_ui_boxes().size(), 0u);
  EXPECT_EQ(g_scripted.movie, g_paths.project_folder + "movie.swf");
  EXPECT_EQ(g_scripted.played, 1);
  EXPECT_EQ(g_scripted.refs, 1);  // the control's own reference was given back
  // Selector 0 reads 1, selector 6 reads frame 42, selector 7 reads value 77 from the open and
  // selector 8 reads total 120.
  EXPECT_EQ(flash_poll(0), 1);
  EXPECT_EQ(flash_poll(6), 42);
  EXPECT_EQ(flash_poll(7), 77);
  EXPECT_EQ(flash_poll(8), 120);
  // Selector 1 asks the control for a variable once and reads 0; it also shows a box whose text
  // contains "zeetar".
  EXPECT_EQ(flash_poll(1), 0);
  EXPECT_EQ(g_scripted.variable_asks, 1);
  ASSERT_EQ(fake_ui_boxes().size(), 1u);
  EXPECT_NE(fake_ui_boxes()[0].text.find("zeetar"), std::string::npos);
  // A second open closes the first: one control, one child area.
  ASSERT_EQ(flash_open_cmd(open), 0u);
  // refs back at 1 after the second open shows that the first control was released.
  EXPECT_EQ(g_scripted.refs, 1);
  EXPECT_EQ(fake_ui_live_child_areas(), 1);
  EXPECT_EQ(run(23, "", "", cmd_flash_close), 0u);
  // A second close with nothing open still returns 0 and leaves refs at 0.
  EXPECT_EQ(run(23, "", "", cmd_flash_close), 0u);
  EXPECT_EQ(g_scripted.refs, 0);
  // Once closed, selector 0 reads 0.
  EXPECT_EQ(flash_poll(0), 0);
}
