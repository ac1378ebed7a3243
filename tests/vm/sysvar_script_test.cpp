// Every system variable read by a compiled script, compared with the value
// its owner keeps (or the fixed value it always reads).
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/frame/engine_state.h"
#include "engine/frame/engine_steps.h"
#include "engine/frame/errors.h"
#include "engine/frame/input.h"
#include "engine/frame/main_loop.h"
#include "engine/frame/settings.h"
#include "engine/frame/startup.h"
#include "engine/frame/window.h"
#include "engine/render/compositor.h"
#include "engine/vm/object_tree.h"
#include "engine/vm/scheduler.h"
#include "engine/vm/sysvars.h"
#include "engine/vm/vars.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "tests/support/game_writer_run.h"

namespace {

// Selects the result array a read is copied into and how it is compared: kInt into 1000, kFloat
// into 1001 and kText into 1002.
enum Kind { kInt, kFloat, kText };

// One system variable element that the script reads; its index i in the reads table fixes its
// result slot at 11 + i, because slots 0-10 hold the date and memory reads.
struct Read {
  u32 id;
  // Reads of variables 50, 51, 52 and 70 put a variable id in the upper 32 bits of the element, so
  // i64{1005} << 32 | 1 names element 1 of variable 1005, which is declared below with the value
  // 42.
  i64 element;
  Kind kind;
  // The value the owner keeps, asked after the script ran (null: checked
  // separately below).
  std::function<i64()> expected_int;
  // Used only by kText reads; integer reads use expected_int and float reads use expected_float.
  std::function<std::string()> expected_text;
  // Float variables other than 10 (pi): the owner's value.
  std::function<double()> expected_float = nullptr;
};

// Local calendar time at the moment of the call, taken just before and just after the frame so
// that the date the script read can be matched against one of them.
std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  return lt;
}

}  // namespace

// Declares every system variable in a game text and runs one frame of a script that copies each
// one into the result arrays. Each slot is then compared with the value its owner holds; the
// owners' values are set between the load and the frame.
TEST(SystemVariablesInScripts, EveryVariableReadsItsOwnersValue) {
  // The order of this table is the order of the result slots, so moving an entry moves its slot
  // along with it.
  const std::vector<Read> reads = {
      {0, 8, kInt, [] { return g_start_time.year; }, {}},
      {0, 9, kInt, [] { return g_start_time.month; }, {}},
      {0, 10, kInt, [] { return g_start_time.day; }, {}},
      {0, 11, kInt, [] { return g_start_time.day_of_week; }, {}},
      {0, 12, kInt, [] { return g_start_time.hour; }, {}},
      {0, 13, kInt, [] { return g_start_time.minute; }, {}},
      {0, 14, kInt, [] { return g_start_time.second; }, {}},
      {0, 15, kInt, [] { return g_start_time.millisecond; }, {}},
      {1, 2, kInt, [] { return sv_script_clock(1); }, {}},
      {1, 3, kInt, [] { return sv_script_clock(2); }, {}},
      {1, 4, kInt, [] { return sv_script_clock(3); }, {}},
      {2, 0, kInt, [] { return g_os_code; }, {}},
      {3, 0, kInt, [] { return 9; }, {}},
      {4, 0, kInt, [] { return sv_sound_on(); }, {}},
      {8, 0, kInt, [] { return 0; }, {}},
      {11, 0, kInt, [] { return sv_debug_mode(); }, {}},
      {15, 0, kInt, [] { return 15015; }, {}},
      {48, 0, kInt, [] { return 0; }, {}},
      {49, 0, kInt, [] { return 999; }, {}},
      {50, i64{1005} << 32 | 1, kInt, [] { return 42; }, {}},
      {53, 1, kInt, [] { return 0; }, {}},  // no call frame at the top of a task
      {67, 1, kInt, [] { return sv_task_slot_int(1); }, {}},
      {70, i64{1005} << 32, kInt, [] { return kVarInt; }, {}},
      {70, i64{1002} << 32, kInt, [] { return kVarText; }, {}},
      {108, 0, kInt, [] { return 554; }, {}},
      {109, 0, kInt, [] { return 4321; }, {}},
      {110, 0, kInt, [] { return static_cast<i64>(sv_scheduler_frame_counter()); }, {}},
      {111, 0, kInt, [] { return sv_script_clock(0); }, {}},
      {113, 0, kInt, [] { return 1; }, {}},
      // After command 93 set 400 x 300 (the configured size stays 640 x 480).
      {115, 0, kInt, [] { return g_windows[0]->logical_width == 400 ? 400 : -1; }, {}},
      {116, 0, kInt, [] { return g_windows[0]->logical_height == 300 ? 300 : -1; }, {}},
      {1, 0, kInt, [] { return static_cast<i64>(g_platform.clock->now_ms()); }, {}},
      {1, 1, kInt, [] { return sv_script_clock(0); }, {}},
      {56, 0, kInt, [] { return sv_call_value_count(0, 0); }, {}},
      {59, 0, kInt, [] { return sv_call_value_count(0, 3); }, {}},
      {63, 0, kInt, [] { return sv_call_value_count(1, 0); }, {}},
      {66, 0, kInt, [] { return sv_call_value_count(1, 3); }, {}},
      {112, 0, kInt, [] { return 1; }, {}},  // the close button, set below
      {114, 0, kInt, [] { return 3; }, {}},  // a double-click on window 2's caption
      {119, 0, kInt, [] { return -2; }, {}},
      {124, 0, kInt, [] { return 124124; }, {}},
      // After the script started a task beside the system task.
      {126, 0, kInt, [] { return g_object_roots[kTreeTask]->child_count == 2 ? 2 : -1; }, {}},
      {132, 0, kInt, [] { return -132; }, {}},
      {133, 0, kInt, [] { return sv_mouse_x(0); }, {}},
      {142, 0, kInt, [] { return sv_mouse_y(3); }, {}},
      {144, 65, kInt, [] { return 7; }, {}},
      {147 + 5, 0, kInt, [] { return 7; }, {}},    // script key 5 -> virtual key 65
      {281 + 5, 0, kInt, [] { return -3; }, {}},   // the second set
      {415 + 5, 0, kInt, [] { return 65; }, {}},   // the key map itself
      {276, 0, kInt, [] { return 11; }, {}},       // joystick 0, first entry
      {412, 1, kInt, [] { return 12; }, {}},       // joystick 1, third entry, second set
      {543, 0, kInt, [] { return 11; }, {}},
      {10, 0, kFloat, [] { return 0; }, {}},       // checked as a float below
      {51, i64{1006} << 32 | 1, kFloat, {}, {}, [] { return 2.5; }},
      {54, 1, kFloat, {}, {}, [] { return sv_call_value_float(0, 1); }},
      {61, 1, kFloat, {}, {}, [] { return sv_call_value_float(1, 1); }},
      {68, 1, kFloat, {}, {}, [] { return sv_task_slot_float(1); }},
      {60, 1, kInt, [] { return sv_call_value_int(1, 1); }, {}},
      {57, 0, kInt, [] { return sv_call_value_count(0, 1); }, {}},
      {58, 0, kInt, [] { return sv_call_value_count(0, 2); }, {}},
      {64, 0, kInt, [] { return sv_call_value_count(1, 1); }, {}},
      {65, 0, kInt, [] { return sv_call_value_count(1, 2); }, {}},
      {9, 0, kInt, [] { return g_frame_thread_mode == 1 ? 1 : -1; }, {}},
      {13, 0, kInt, [] { return g_worker_count; }, {}},
      {117, 0, kInt, [] { return 1; }, {}},
      {118, 0, kInt, [] { return -1; }, {}},
      {120, 0, kInt, [] { return 7; }, {}},
      {121, 0, kInt, [] { return g_settings.system_variable_switch == 1 ? 1 : -1; }, {}},
      {135, 0, kInt, [] { return sv_mouse_x(1); }, {}},
      {139, 0, kInt, [] { return sv_mouse_y(0); }, {}},
      {143, 0, kInt, [] { return g_input.focused_window == 2 ? 2 : -9; }, {}},
      {145, 0, kInt, [] { return 30001; }, {}},
      {146, 0, kInt, [] { return -46; }, {}},
      {14, 0, kText, {}, [] { const char* t = sv_file_name_entry(0); return std::string(t ? t : ""); }},
      {55, 1, kText, {}, [] { const char* t = sv_call_value_text(0, 1); return std::string(t ? t : ""); }},
      {62, 1, kText, {}, [] { const char* t = sv_call_value_text(1, 1); return std::string(t ? t : ""); }},
      {69, 1, kText, {}, [] { const char* t = sv_task_slot_text(1); return std::string(t ? t : ""); }},
      {12, 0, kText, {}, [] { return g_args.args[0]; }},
      {52, i64{1002} << 32, kText, {}, [] { return std::string("ref text"); }},
      {103, 0, kText, {}, [] { return g_paths.program_folder_true; }},
      {104, 0, kText, {}, [] { return g_paths.project_folder; }},
      {105, 0, kText, {}, [] { return std::string("C:\\Users\\p\\My Games\\save\\"); }},
      {106, 0, kText, {}, [] { return g_paths.app_data_folder; }},
      {107, 0, kText, {}, [] { return g_paths.documents_folder; }},
      {122, 0, kText, {}, [] { return std::string("first kept text"); }},
      {123, 0, kText, {}, [] { return std::string("second"); }},
      {125, 0, kText, {}, [] { return std::string("SYSTEM"); }},
      {128, 0, kText, {}, [] { return std::string(g_object_base_paths[kTreeLayer]); }},
      {129, 0, kText, {}, [] { return std::string("S0"); }},
      {130, 0, kText, {}, [] { return std::string(g_object_base_paths[kTreeTask]); }},
      {131, 0, kText, {}, [] { return std::string(g_object_base_paths[kTreeMenu]); }},
  };

  // The system variables as the variable table declares them, the results
  // in 1000 (integers), 1001 (floats) and 1002 (texts), the reference
  // targets in 1002 and 1005.
  std::string vars =
      "command 93 cfg p0:num:0 p1:num:0 p2:num:0 p3:num:0 p4:num:0 p5:num:0 p6:num:0 p7:num:0\n"
      "value124 124124\nkeymap 5 65\n"
      "var 0 int 16 = 0\nvar 1 int 5 = 0\nvar 10 float = 0\nvar 12 text 9 = \"\"\n"
      "var 50 int 1 = 0\nvar 52 text 1 = \"\"\nvar 53 int 17 = 0\nvar 67 int 17 = 0\nvar 70 int 1 = 0\n"
      "var 144 int 256 = 0\nvar 276 int 16 = 0\nvar 412 int 16 = 0\nvar 543 int 16 = 0\n"
      "var 51 float 1 = 0\nvar 54 float 17 = 0\nvar 61 float 17 = 0\nvar 68 float 17 = 0\nvar 60 int 17 = 0\n"
      "var 55 text 17 = \"\"\nvar 62 text 17 = \"\"\nvar 69 text 17 = \"\"\n";
  // Marks ids that already have a var line, so that each system variable is declared only once;
  // every read id is below 1000.
  std::vector<bool> declared(1000, false);
  // These ids are declared above with their own element counts, so the loop below skips them.
  for (u32 id : {0u, 1u, 10u, 12u, 50u, 51u, 52u, 53u, 54u, 55u, 60u, 61u, 62u, 67u, 68u, 69u, 70u, 144u, 276u, 412u, 543u})
    declared[id] = true;
  // Variables 5-7 are read whole into slots 8-10; the comma both adds the declaration and marks
  // the id.
  for (u32 id = 5; id <= 7; ++id) vars += "var " + std::to_string(id) + " int = 0\n", declared[id] = true;
  // Each id not yet declared gets a one-element declaration of the type its kind needs; a second
  // read of the same id, such as 70, adds no second line.
  for (const Read& r : reads) {
    if (declared[r.id]) continue;
    declared[r.id] = true;
    vars += "var " + std::to_string(r.id) + (r.kind == kText ? " text = \"\"\n" : r.kind == kFloat ? " float = 0\n" : " int = 0\n");
  }
  // Reads, plus 8 date elements, plus 3 memory values: every result array gets this many elements,
  // so slot 11 + i always fits.
  const size_t n = reads.size() + 8 + 3;
  // Every element of 1002 starts as "ref text", which is what read 52 (element 1002 << 32)
  // expects. 1005 holds 42 for read 50 and 1006 holds 2.5 for read 51.
  vars += "var 1000 int " + std::to_string(n) + " = 0\nvar 1001 float " + std::to_string(n) +
          " = 0\nvar 1002 text " + std::to_string(n) + " = \"ref text\"\nvar 1005 int 2 = 42\nvar 1006 float 2 = 2.5\n";

  // The local date and time (0, elements 0-7) and the memory (5-7) first,
  // then the table.
  // The changes that move values first: the logical size, a second task.
  std::string body = "instr 93\narg 2 int : W:400\narg 3 int : W:300\nstart other OTHER\n";
  // Builds an indexed read, for example element_read(0, 8) gives "V:0 L:8 )".
  auto element_read = [](u32 id, i64 element) {
    return "V:" + std::to_string(id) + " L:" + std::to_string(element) + " )";
  };
  // Elements 0-7 of variable 0 (the local date and time) go to slots 0-7.
  for (int e = 0; e < 8; ++e) body += "set V:1000 B:" + std::to_string(e) + " ) = " + element_read(0, e) + "\n";
  // Ids 5, 6 and 7 go to slots 8, 9 and 10 (8 + id - 5).
  for (u32 id = 5; id <= 7; ++id)
    body += "set V:1000 B:" + std::to_string(8 + id - 5) + " ) = H:" + std::to_string(id) + "\n";
  // One assignment per read; the instruction follows the kind: sett for texts, setf for floats,
  // set for integers.
  for (size_t i = 0; i < reads.size(); ++i) {
    const Read& r = reads[i];
    const std::string slot = "B:" + std::to_string(11 + i) + " )";
    // Element 0 of any id other than 0 and 1 is read as a plain H: reference. Ids 0 and 1 are
    // arrays, so even {1, 0} becomes "V:1 L:0 )".
    const std::string src = r.element == 0 && r.id != 0 && r.id != 1 ? "H:" + std::to_string(r.id) : element_read(r.id, r.element);
    if (r.kind == kText) body += "sett V:1002 " + slot + " = " + src + "\n";
    else if (r.kind == kFloat) body += "setf V:1001 " + slot + " = " + src + "\n";
    else body += "set V:1000 " + slot + " = " + src + "\n";
  }

  GameRun run;
  // Window records are made fresh so g_windows[0] exists for the logical-size writes below and for
  // reads 115 and 116.
  free_window_records();
  ASSERT_EQ(create_window_records(), 0);
  // The script sets the logical size, starts the task at OTHER and fills the results, then waits
  // forever; OTHER waits forever too, so both tasks are still alive for read 126.
  ASSERT_EQ(run.load_text("config width=640 height=480\n" + vars + "script 0 main.txt\nlabel SYSTEM_START\n" + body +
                          "loop L:-1\nwait B:1\nendloop\nlabel OTHER\nloop L:-1\nwait B:1\nendloop\n"),
            0)
      << g_error_report_log.last_message;
  // Owners' values that a fresh test process would leave at 0, set once
  // the game has loaded.
  const u32 saved_dx = g_directx_major_version;
  // Each owner value changed below is saved here and restored at the end, so later tests see the
  // value they would have seen.
  const u64 saved_frames = g_composed_frame_counter;
  const u8 saved_d3d = g_settings.use_direct3d;
  const std::string saved_save_folder = g_settings.save_folder;
  // Reads 3, 109, 113 and 105 expect exactly these four values.
  g_directx_major_version = 9;
  g_composed_frame_counter = 4321;
  g_settings.use_direct3d = 1;
  g_settings.save_folder = "C:\\Users\\p\\My Games\\save\\";
  // Reads 15 and 132 expect these; they are set again after the store is reset below.
  g_sysvar_store.value_15 = 15015;
  g_sysvar_store.counter_132 = -132;
  g_sysvar_store.switches_117[2] = 0xFE;
  // Reads of variable 0, elements 8-15, expect these start-time fields.
  g_start_time = StartTime{2001, 2, 3, 4, 5, 6};
  g_start_time.day_of_week = 6;
  g_start_time.millisecond = 789;
  // Set 0, key 65 is read by 144 element 65 and by 147 + 5 (the keymap line maps script key 5 to
  // 65). Set 1, key 65 is read by 281 + 5. Entry 384 is read by 276 element 0 and by 543, and set
  // 1, entry 384 + 36 + 2 by 412 element 1.
  sv_set_key_counter(0, 65, 7);
  sv_set_key_counter(1, 65, -3);
  sv_set_key_counter(0, 384, 11);
  sv_set_key_counter(1, 384 + 36 + 2, 12);
  // The local record holds the texts read by 122 and 123. The old pointer is put back before the
  // test ends, because text_record dies with the function.
  TextRecord* saved_text_record = g_text_record;
  TextRecord text_record;
  std::snprintf(text_record.text_a, sizeof text_record.text_a, "first kept text");
  std::snprintf(text_record.text_b, sizeof text_record.text_b, "second");
  g_text_record = &text_record;

  // Starts the window at the configured 640 x 480, so only the script's command 93 can make reads
  // 115 and 116 see 400 x 300.
  g_windows[0]->logical_width = 640;
  g_windows[0]->logical_height = 480;
  // The values expected by reads 112, 9, 121, 143, 145 and 114, set just before the frame.
  g_window_input.close_requested = 1;
  g_frame_thread_mode = 1;
  g_settings.system_variable_switch = 1;
  g_input.focused_window = 2;
  g_window_input.menu_command_id = 30001;
  g_window_input.caption_dblclick_request = 3;
  // Keeps the value loaded from the "value124 124124" line across the reset below, so read 124
  // still sees 124124.
  const u32 ztt_value = g_sysvar_store.ztt_value_124;  // kept from the load
  // The store goes back to defaults, and then only the fields the reads expect are set. Reads
  // 117-120 expect 1, -1, -2 and 7 from bytes 1, 0xFF, 0xFE and 7, so these bytes are read as
  // signed.
  g_sysvar_store = SysvarStore{};
  g_sysvar_store.ztt_value_124 = ztt_value;
  g_sysvar_store.value_15 = 15015;
  g_sysvar_store.counter_132 = -132;
  g_sysvar_store.switches_117[2] = 0xFE;
  g_sysvar_store.switches_117[0] = 1;
  g_sysvar_store.switches_117[1] = 0xFF;
  g_sysvar_store.switches_117[3] = 7;
  g_sysvar_store.value_146 = -46;
  // Clears earlier reports so the count checked after the frame covers only this frame.
  reset_error_report_log();
  const std::tm before = local_now();
  run.frame();
  const std::tm after = local_now();
  // Any report during the frame means some read or assignment failed.
  EXPECT_EQ(g_error_report_log.report_count, 0u) << g_error_report_log.last_message;

  // The date of the run: equal to the local date before or after the frame
  // (the two differ only when the frame crossed a minute).
  const i64 date[8] = {var_get_int(1000, 0), var_get_int(1000, 1), var_get_int(1000, 2), var_get_int(1000, 3),
                       var_get_int(1000, 4), var_get_int(1000, 5), var_get_int(1000, 6), var_get_int(1000, 7)};
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to the script's numbering.
  // Seconds and milliseconds are left out because they move within the frame; they are bounded
  // below instead.
  auto matches = [&](const std::tm& t) {
    return date[0] == t.tm_year + 1900 && date[1] == t.tm_mon + 1 && date[2] == t.tm_mday && date[3] == t.tm_wday &&
           date[4] == t.tm_hour && date[5] == t.tm_min;
  };
  EXPECT_TRUE(matches(before) || matches(after))
      << date[0] << "-" << date[1] << "-" << date[2] << " (" << date[3] << ") " << date[4] << ":" << date[5];
  // The second may reach 60 for a leap second.
  EXPECT_GE(date[6], 0);
  EXPECT_LE(date[6], 60);
  EXPECT_GE(date[7], 0);
  EXPECT_LE(date[7], 999);

  // Memory: the total is fixed; what is free moves, so it is bounded by the
  // owner's readings around the check.
  u64 total = 0, available = 0;
  u32 load = 0;
  // The owner's own readings, taken after the frame, bound the values the script copied.
  ASSERT_EQ(system_memory_status(&total, &available, &load), 0);
  // Slot 8 is variable 5, slot 9 is variable 6 and slot 10 is variable 7. The total must match
  // exactly; the load must be a percentage within 20 points of the owner's reading; the free
  // amount must be positive and no more than the total.
  EXPECT_EQ(var_get_int(1000, 8), static_cast<i64>(total));
  EXPECT_GT(total, 0u);
  EXPECT_GE(var_get_int(1000, 9), 0);
  EXPECT_LE(var_get_int(1000, 9), 100);
  EXPECT_LE(std::abs(var_get_int(1000, 9) - static_cast<i64>(load)), 20);
  EXPECT_GT(var_get_int(1000, 10), 0);
  EXPECT_LE(var_get_int(1000, 10), static_cast<i64>(total));

  // Each read's result sits in slot 11 + i of the array its kind selects.
  for (size_t i = 0; i < reads.size(); ++i) {
    const Read& r = reads[i];
    const i64 slot = static_cast<i64>(11 + i);
    if (r.kind == kText) {
      const char* got = var_get_string(1002, slot);
      EXPECT_EQ(std::string(got ? got : ""), r.expected_text()) << "variable " << r.id << " element " << r.element;
    } else if (r.kind == kFloat) {
      // The only float read without expected_float is variable 10, which must read pi.
      EXPECT_DOUBLE_EQ(var_get_float(1001, slot), r.expected_float ? r.expected_float() : 3.141592653589793)
          << "variable " << r.id;
    } else {
      EXPECT_EQ(var_get_int(1000, slot), r.expected_int()) << "variable " << r.id << " element " << r.element;
    }
  }

  // Restores every owner value changed above, in any order, since none depends on another.
  g_text_record = saved_text_record;
  g_directx_major_version = saved_dx;
  g_composed_frame_counter = saved_frames;
  g_settings.use_direct3d = saved_d3d;
  g_settings.save_folder = saved_save_folder;
  g_sysvar_store = SysvarStore{};
  g_frame_thread_mode = 0;
  g_settings.system_variable_switch = 0;
  g_input.focused_window = -1;
  g_window_input.menu_command_id = 0;
  // Frees the window records this test created, so that a later test does not find g_windows[0].
  free_window_records();
  g_start_time = StartTime{};
  sv_set_key_counter(0, 65, 0);
  sv_set_key_counter(1, 65, 0);
  sv_set_key_counter(0, 384, 0);
  sv_set_key_counter(1, 384 + 36 + 2, 0);
}

// Variable 113 follows the configured GPU drawing switch both ways.
TEST(SystemVariablesInScripts, GpuDrawingSwitch) {
  // For each setting, a fresh game copies variable 113 into element 0 of 1000, and after one frame
  // that element must equal the setting.
  const u8 saved = g_settings.use_direct3d;
  for (u8 on : {u8{0}, u8{1}}) {
    g_settings.use_direct3d = on;
    GameRun run;
    ASSERT_EQ(run.load_text("var 113 int = 0\nvar 1000 int = 5\nscript 0 main.txt\nlabel SYSTEM_START\n"
                            "set V:1000 ) = H:113\nloop L:-1\nwait B:1\nendloop\n"),
              0);
    run.frame();
    EXPECT_EQ(var_get_int(1000, 0), on);
  }
  g_settings.use_direct3d = saved;
}
