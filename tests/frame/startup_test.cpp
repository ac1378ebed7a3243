/*
 * Tests the start-up steps. They read an optional trailer stored after the program's built size,
 * derive path, instance and lock names from the program path, copy command-line arguments into a
 * capped table, allocate the screen buffer, handle the /ztcfg and /INFO options that stop start-up
 * early, and probe whether the project folder can be written. The tests share engine globals
 * (g_paths, g_args, g_quit_requested, the error report log), so each one resets or restores the
 * globals it reads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/frame/engine_state.h"
#include "engine/frame/errors.h"
#include "engine/frame/messages.h"
#include "engine/frame/startup.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {
// The folder name includes the process id, so parallel test runs do not share files. Writing the
// same name again overwrites the earlier file.
std::string temp_file(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kl_startup_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path p = dir / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

// Writes x little-endian. For example, 1012 becomes F4 03 00 00.
void put_u32(std::vector<unsigned char>& v, u32 x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// program bytes (size S) + "ZTER" + D + N + archive bytes
std::vector<unsigned char> program_with_trailer(u32 s, u32 d, u32 n, std::size_t archive_bytes) {
  // The filler runs to offset s, the magic sits at s, D at s+4, N at s+8, and the archive bytes
  // start at s+12.
  std::vector<unsigned char> v(s, 0x90);
  v.insert(v.end(), {'Z', 'T', 'E', 'R'});
  put_u32(v, d);
  put_u32(v, n);
  v.resize(v.size() + archive_bytes, 0xAB);
  return v;
}
}  // namespace

// The expected base is the built size plus D (1000 + 12 = 1012, 1000 + 40 = 1040), and saver is N.
// A result of 0 means no trailer was found, and then both outputs must still read 0.
TEST(Startup, ProgramTrailer) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    u32 built;
    int result;
    u64 base;
    u32 saver;
  } cases[] = {
      {"plain", std::vector<unsigned char>(1000, 1), 1000, 0, 0, 0},
      {"appended", program_with_trailer(1000, 12, 0, 64), 1000, 1, 1012, 0},
      {"saver", program_with_trailer(1000, 40, 28, 64), 1000, 1, 1040, 28},
      // Shorter than the trailer behind the built size: nothing is read past the end.
      {"short", std::vector<unsigned char>{1, 2, 3, 4, 5, 'Z', 'T', 'E'}, 5, 0, 0, 0},
      {"other magic", [] { auto v = program_with_trailer(100, 12, 0, 8); v[100] = 'X'; return v; }(), 100, 0, 0, 0},
      // An archive start outside the file is no archive.
      {"start past end", program_with_trailer(100, 5000, 0, 8), 100, 0, 0, 0},
      {"file exactly built size", std::vector<unsigned char>(64, 'Z'), 64, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Every case reuses the file name "prog", so each case replaces the previous file.
    std::string path = temp_file("prog", c.bytes);
    u64 base = 0;
    u32 saver = 0;
    EXPECT_EQ(read_program_trailer(path.c_str(), c.built, &base, &saver), c.result) << c.name;
    EXPECT_EQ(base, c.base) << c.name;
    EXPECT_EQ(saver, c.saver) << c.name;
  }
  u64 base;
  u32 saver;
  // Only the return value is checked here, because base and saver start uninitialised.
  EXPECT_EQ(read_program_trailer("/nonexistent/k_lumbrane", 10, &base, &saver), -1);
}

// program_path and program_folder are lowercase copies, and the *_true fields keep the original
// case. Lowercasing leaves the two-byte characters' bytes as they are.
TEST(Startup, PathsAndNames) {
  // "\ゲーム\ソ\K_Lumbrane" with "ソ" = 83 5C: its trail byte is no separator.
  setup_startup_paths_from("\\\x83\x51\x81\x5B\x83\x80\\\x83\x5C\\K_Lumbrane");
  EXPECT_EQ(g_paths.program_path_true, "\\\x83\x51\x81\x5B\x83\x80\\\x83\x5C\\K_Lumbrane");
  EXPECT_EQ(g_paths.program_path, "\\\x83\x51\x81\x5B\x83\x80\\\x83\x5C\\k_lumbrane");
  EXPECT_EQ(g_paths.program_folder_true, "\\\x83\x51\x81\x5B\x83\x80\\\x83\x5C\\");
  EXPECT_EQ(g_paths.instance_name, ":\x83\x51\x81\x5B\x83\x80:\x83\x5C:K_Lumbrane");
  EXPECT_EQ(g_paths.folder_lock_name, ":\x83\x51\x81\x5B\x83\x80:\x83\x5C:");
  setup_startup_paths_from("/Games/Demo/k_lumbrane");
  // Forward slashes in the input come out as backslashes.
  EXPECT_EQ(g_paths.program_folder_true, "\\Games\\Demo\\");
  EXPECT_EQ(g_paths.program_folder, "\\games\\demo\\");
  // Two folders whose names differ only in case are two games: each has
  // names of its own (the file lookups inside a game still fold case).
  const std::string instance = g_paths.instance_name, folder = g_paths.folder_lock_name;
  // Instance and lock names keep the original case, with each separator turned into ':'.
  EXPECT_EQ(instance, ":Games:Demo:k_lumbrane");
  setup_startup_paths_from("/games/demo/k_lumbrane");
  EXPECT_NE(g_paths.instance_name, instance);
  EXPECT_NE(g_paths.folder_lock_name, folder);
  EXPECT_EQ(g_paths.program_folder, "\\games\\demo\\");
}

// count leaves out the program name. Eleven entries give args[0] = "prog" plus the eight arguments
// "a" to "h", and the rest are dropped.
TEST(Startup, ArgumentTableKeepsAtMostEight) {
  std::vector<std::string> storage = {"prog", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  copy_arguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(g_args.count, 8u);
  EXPECT_EQ(g_args.args[0], "prog");
  EXPECT_EQ(g_args.args[8], "h");
  copy_arguments(2, argv.data());
  EXPECT_EQ(g_args.count, 1u);
  EXPECT_EQ(g_args.args[1], "a");
  // A shorter second call clears entries left over from the longer first call.
  EXPECT_EQ(g_args.args[2], "");
}

TEST(Startup, ScreenBufferWidthLimit) {
  g_errors_quiet = true;
  g_quit_requested = 0;
  EXPECT_EQ(alloc_screen_buffer(640, 480), 0);
  ASSERT_NE(g_screen_buffer.pixels, nullptr);
  EXPECT_EQ(g_screen_buffer.width, 640);
  // 8193 is over the width limit. The failure is reported as fatal, which sets g_quit_requested.
  EXPECT_EQ(alloc_screen_buffer(8193, 10), -1);
  EXPECT_EQ(g_quit_requested.load(), 1);
  EXPECT_EQ(g_error_report_log.last_number, 100010u);
  EXPECT_EQ(g_screen_buffer.width, 640);  // the old buffer stays as it was
  g_quit_requested = 0;
  std::free(g_screen_buffer.pixels);
  // The test frees the buffer and resets the struct, so later tests start with no buffer.
  g_screen_buffer = ScreenBuffer{};
}

TEST(Startup, ZtcfgStartsTheSettingsProgramAndStops) {
  reset_error_report_log();
  // Each spelling of the option is matched regardless of case, and the settings program always
  // gets the lowercase "/ztcfg".
  for (const char* option : {"/ztcfg", "/ZTCFG", "/ZtCfg"}) {
    fake_process_reset();
    setup_startup_paths_from("\\games\\demo\\k_lumbrane");
    std::string prog = "k_lumbrane", opt = option;
    char* argv[] = {prog.data(), opt.data()};
    copy_arguments(2, argv);
    EXPECT_EQ(engine_startup(), -1) << option;
    ASSERT_EQ(fake_process_calls().size(), 1u) << option;
    // The settings program is looked for in the lowercased program folder.
    EXPECT_EQ(fake_process_calls()[0].program, "\\games\\demo\\Vornset");
    EXPECT_EQ(fake_process_calls()[0].args, std::vector<std::string>{"/ztcfg"});
  }
  // Started: no box. Not there: a box that says so (the run ends with 1).
  EXPECT_EQ(g_error_report_log.box_count, 0u);
  EXPECT_EQ(g_start_stopped_on_purpose, 1);
  fake_process_reset();
  // A result of -1 makes the fake process launch fail.
  fake_process_set_result(-1);
  reset_error_report_log();
  g_start_stopped_on_purpose = 0;
  // g_args still holds "/ztcfg" from the last pass of the loop, so start-up takes the same path
  // and now reports the missing program.
  EXPECT_EQ(engine_startup(), -1);
  EXPECT_EQ(g_start_stopped_on_purpose, 0);
  EXPECT_EQ(g_error_report_log.box_count, 1u);
  EXPECT_EQ(g_error_report_log.last_box_caption, sjis_message("エラー"));
  EXPECT_NE(g_error_report_log.last_box_text.find(sjis_message("Vornset")), std::string::npos);
  fake_process_reset();
  reset_error_report_log();
}

TEST(Startup, InfoReportsTheNoticesAndStops) {
  reset_error_report_log();
  g_quit_requested = 0;
  std::string prog = "k_lumbrane", opt = "/INFO";
  char* argv[] = {prog.data(), opt.data()};
  copy_arguments(2, argv);
  EXPECT_EQ(engine_startup(), -1);
  // Start-up reports the notices as a fatal error and returns -1, which is why g_quit_requested is
  // cleared afterwards.
  EXPECT_EQ(g_error_report_log.last_number, 100000u);
  EXPECT_EQ(g_error_report_log.last_fatal, 1);
  g_quit_requested = 0;
}

TEST(Startup, FolderTestNeverTouchesAPlayersFile) {
  // The test file's first name is worked out as start-up does; a file of
  // that name is kept as it was, and the test uses another name.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kl_writable_test_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The first candidate name is (rand() ^ clock) & 0xFFFF, printed as ini%04x.tmp. A fixed clock
  // and seed let the test compute that name in advance.
  fake_clock_set(123456);
  std::srand(99);
  unsigned first = (static_cast<unsigned>(std::rand()) ^ 123456u) & 0xFFFFu;
  char name[32];
  std::snprintf(name, sizeof name, "ini%04x.tmp", first);
  std::ofstream(dir / name) << "the player's notes";
  // project_folder is stored with backslashes and a trailing separator, so the temporary path is
  // converted to that form.
  std::string sjis = dir.string() + "/";
  for (char& c : sjis)
    if (c == '/') c = '\\';
  std::string saved = g_paths.project_folder;
  g_paths.project_folder = sjis;
  // Reseeding makes test_project_folder_writable draw the same first value and so meet the
  // existing file. It must then choose another name.
  std::srand(99);
  test_project_folder_writable();
  EXPECT_EQ(g_project_folder_read_only, 0);
  std::ifstream in(dir / name);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "the player's notes");
  // Nothing else is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}), 1);
  g_paths.project_folder = saved;
  std::filesystem::remove_all(dir);
}
