/*
 * Tests the script variable table through its calls. Allocation fills every element, and reads
 * outside an array, of the wrong type or of an unknown id give 0 or null. Element-count and
 * text-length limits report their error numbers and keep the old storage. The integer and float
 * operator tables give defined results even at the numeric extremes. System variable reads stay
 * inside their tables for any element the script gives. A last test checks the script random
 * generator against fixed outputs of the standard generator.
 */
#include "engine/vm/vars.h"

#include <cmath>
#include <cstring>

#include "engine/frame/input.h"
#include "engine/frame/startup.h"
#include "engine/vm/object_tree.h"
#include "engine/vm/script_random.h"
#include "engine/vm/sysvars.h"
#include "engine/vm/vm_errors.h"
#include "tests/vm/vm_fixture.h"

namespace {

using VarsTest = VmTest;

// Dimensions multiply, 3 x 4 giving 12 elements. Elements 12 and -1 fall outside and read 0, a
// float read of an integer variable reads 0, and id 9999 lies outside the table.
TEST_F(VarsTest, AllocationSetsEveryElement) {
  int_var(1000, {3, 4}, 7);
  const VarRecord* v = var_record(1000);
  EXPECT_EQ(v->type, kVarInt);
  EXPECT_EQ(v->count, 12);
  for (i64 i = 0; i < 12; ++i) EXPECT_EQ(var_get_int(1000, i), 7);
  EXPECT_EQ(var_get_int(1000, 12), 0);
  EXPECT_EQ(var_get_int(1000, -1), 0);
  float_var(1001, {}, 1.25);
  EXPECT_EQ(var_record(1001)->count, 1);
  EXPECT_DOUBLE_EQ(var_get_float(1001, 0), 1.25);
  EXPECT_DOUBLE_EQ(var_get_float(1000, 0), 0.0);  // another type
  text_var(1002, {2}, "hi");
  EXPECT_STREQ(var_get_string(1002, 1), "hi");
  // A text element's capacity is its length plus one: "hi" needs 3.
  EXPECT_EQ(var_record(1002)->capacities[1], 3);
  EXPECT_EQ(var_get_string(1002, 2), nullptr);
  EXPECT_EQ(var_get_string(1000, 0), nullptr);
  EXPECT_EQ(var_get_int(9999, 0), 0);  // outside the table
}

// 2000 x 2000 = 4,000,000 elements is accepted, while 2001 x 2000 = 4,002,000 is refused with
// kErrTooManyElements. A refused allocation leaves the earlier count and contents in place.
TEST_F(VarsTest, ElementCountLimits) {
  declare(1000, {2000, 2000});
  EXPECT_EQ(var_alloc_int(1000, 0), 0);
  EXPECT_EQ(var_record(1000)->count, 4000000);
  int_var(1001, {3}, 5);
  declare(1001, {2001, 2000});
  reset_error_report_log();
  EXPECT_EQ(var_alloc_int(1001, 0), -1);
  EXPECT_EQ(g_error_report_log.last_number, kErrTooManyElements);
  // The variable keeps its old storage and count.
  EXPECT_EQ(var_record(1001)->count, 3);
  EXPECT_EQ(var_record(1001)->ints[2], 5);
  // Three dimensions of 0xFFFFFFFF must be refused even though their product would wrap in 64
  // bits.
  declare(1001, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});  // no overflow on the way
  EXPECT_EQ(var_alloc_int(1001, 0), -1);
  EXPECT_EQ(g_error_report_log.last_number, kErrTooManyElements);
  // A zero dimension gives kErrNoElements, and the variable keeps its integer type.
  declare(1001, {5, 0});
  EXPECT_EQ(var_alloc_double(1001, 0), -1);
  EXPECT_EQ(g_error_report_log.last_number, kErrNoElements);
  EXPECT_EQ(var_record(1001)->type, kVarInt);
}

// The capacity grows to length + 1 (11 for 10 characters, 100 for 99), and a shorter text reuses
// the same buffer without shrinking it. A 70000-character text is refused and leaves the element's
// old text in place.
TEST_F(VarsTest, TextElements) {
  text_var(1000, {2}, "0123456789");
  EXPECT_EQ(var_record(1000)->capacities[0], 11);
  std::string hundred(99, 'x');
  ASSERT_EQ(store_string_element(1000, 0, hundred.c_str(), 99), 0);
  EXPECT_EQ(var_record(1000)->capacities[0], 100);
  char* buffer = var_record(1000)->texts[0];
  ASSERT_EQ(store_string_element(1000, 0, "short", 5), 0);
  EXPECT_EQ(var_record(1000)->texts[0], buffer);  // the buffer is reused
  EXPECT_EQ(var_record(1000)->capacities[0], 100);
  EXPECT_STREQ(var_get_string(1000, 0), "short");
  EXPECT_EQ(store_string_element(1000, 2, "x", 1), -1);
  reset_error_report_log();
  std::string huge(70000, 'h');
  EXPECT_EQ(store_string_element(1000, 1, huge.c_str(), 70000), -1);
  EXPECT_EQ(g_error_report_log.last_number, kErrTextTooLong);
  EXPECT_STREQ(var_get_string(1000, 1), "0123456789");
  std::string max(kMaxElementText, 'm');
  EXPECT_EQ(store_string_element(1000, 1, max.c_str(), kMaxElementText), 0);
  // Storing exactly kMaxElementText characters is accepted and sets the capacity to 65535.
  EXPECT_EQ(var_record(1000)->capacities[1], 65535);
  EXPECT_EQ(var_alloc_string(1000, huge.c_str(), 70000), -1);
}

// The slots used here are 0 assign, 1 add, 2 subtract, 3 multiply, 4 divide, 5 remainder, 6 and, 7
// or and 8 xor. Dividing by 0 or taking a remainder by 0 leaves the value unchanged. INT64_MIN /
// -1 stays INT64_MIN and INT64_MIN % -1 gives 0. Add and multiply wrap: INT64_MAX + 1 becomes
// INT64_MIN and INT64_MAX * 2 becomes -2.
TEST_F(VarsTest, IntegerOperators) {
  struct Case {
    u32 slot;
    i64 start, value, result;
  } cases[] = {
      {0, 7, 3, 3},   {1, 7, 3, 10},  {2, 7, 3, 4},  {3, 7, 3, 21}, {4, 7, 2, 3},  {4, 7, 0, 7},
      {5, 7, 3, 1},   {5, 7, 0, 7},   {6, 12, 10, 8}, {7, 12, 10, 14}, {8, 12, 10, 6},
      {4, INT64_MIN, -1, INT64_MIN}, {5, INT64_MIN, -1, 0}, {1, INT64_MAX, 1, INT64_MIN},
      {3, INT64_MAX, 2, -2},
  };
  int_var(1000, {2}, 0);
  for (const Case& c : cases) {
    var_record(1000)->ints[1] = c.start;
    g_var_ops.int_ops[c.slot](1000, 1, c.value);
    EXPECT_EQ(var_record(1000)->ints[1], c.result) << c.slot;
  }
  // Writes outside the array, and a float operator on an integer variable, change nothing: element
  // 1 stays 5 and element 0 stays 0.
  var_record(1000)->ints[1] = 5;
  g_var_ops.int_ops[1](1000, 2, 1);   // outside: nothing
  g_var_ops.int_ops[1](1000, -1, 1);
  g_var_ops.float_ops[1](1000, 1, 1.0);  // an integer element through a float slot
  EXPECT_EQ(var_record(1000)->ints[1], 5);
  EXPECT_EQ(var_record(1000)->ints[0], 0);
}

// Float slots 9-17 sit at float_ops[slot - 9]. Remainder and the bit operators work on the values
// truncated to integers: 7.5 % 2.0 is 7 % 2 = 1, and 12.9 & 10.2 is 12 & 10 = 8. A 0.5 divisor
// truncates to 0, so the value is kept. 1e300 saturates to INT64_MAX, and NaN becomes 0.
TEST_F(VarsTest, FloatOperators) {
  struct Case {
    u32 slot;  // 9-17
    double start, value, result;
  } cases[] = {
      {9, 7.5, 2.0, 2.0},   {10, 7.5, 2.0, 9.5},  {11, 7.5, 2.0, 5.5}, {12, 7.5, 2.0, 15.0},
      {13, 7.5, 2.0, 3.75}, {13, 7.5, 0.0, 7.5},  {14, 7.5, 2.0, 1.0}, {14, 7.5, 0.5, 7.5},
      {15, 12.9, 10.2, 8.0}, {16, 12.9, 10.2, 14.0}, {17, 12.9, 10.2, 6.0},
      {14, 1e300, 3.0, static_cast<double>(INT64_MAX % 3)},  // huge values saturate, no UB
      {15, NAN, 7.0, 0.0},
  };
  float_var(1000, {}, 0.0);
  for (const Case& c : cases) {
    var_record(1000)->floats[0] = c.start;
    g_var_ops.float_ops[c.slot - 9](1000, 0, c.value);
    EXPECT_DOUBLE_EQ(var_record(1000)->floats[0], c.result) << c.slot;
  }
}

TEST_F(VarsTest, SystemVariables) {
  EXPECT_EQ(sysvar_int(49, 0), 999);
  EXPECT_EQ(sysvar_int(108, 0), 554);
  EXPECT_DOUBLE_EQ(sysvar_float(10, 0), 3.141592653589793);
  i32 w = 0, h = 0;
  // 115 and 116 read the same logical size that current_logical_screen_size reports.
  current_logical_screen_size(&w, &h);
  EXPECT_EQ(sysvar_int(115, 0), w);
  EXPECT_EQ(sysvar_int(116, 0), h);
  EXPECT_EQ(sysvar_int(999, 0), 0);
  // Byte 0xFF of the switches reads as -1.
  g_sysvar_store.switches_117[1] = 0xFF;
  EXPECT_EQ(sysvar_int(118, 0), -1);
  g_sysvar_store.switches_117[1] = 0;
  g_start_time = local_time_at(12 * 3600, 789);  // 1 January 1970 at noon UTC, a Thursday
  EXPECT_EQ(sysvar_int(0, 8), 1970);
  EXPECT_EQ(sysvar_int(0, 9), 1);
  EXPECT_EQ(sysvar_int(0, 10), 1);
  EXPECT_EQ(sysvar_int(0, 11), 4);
  EXPECT_EQ(sysvar_int(0, 15), 789);
  // Elements 16 and -1 fall outside the date fields and read 0.
  EXPECT_EQ(sysvar_int(0, 16), 0);
  EXPECT_EQ(sysvar_int(0, -1), 0);
  // Elements that select table entries are bounded, whatever the script gives
  // (with no key held: earlier tests of this program may have left some).
  reset_input_state();
  // Covers in-range, past-the-end, negative and 64-bit extreme elements. The integer reads must
  // give 0 with no key held, and the text reads must only stay within buf.
  for (i64 e : {i64{-1}, i64{0}, i64{17}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(sysvar_int(53, e), 0);
    EXPECT_EQ(sysvar_int(67, e), 0);
    EXPECT_EQ(sysvar_int(144, e), 0);
    EXPECT_EQ(sysvar_int(276, e), 0);
    EXPECT_EQ(sysvar_int(280, e), 0);
    EXPECT_EQ(sysvar_int(414, e), 0);
    char buf[kExprTextSize];
    expr_read_system_value(12, buf, e);
    expr_read_system_value(55, buf, e);
    expr_read_system_value(69, buf, e);
  }
  // Rows that run past the last joystick row give -1 rather than an entry outside the counters.
  EXPECT_EQ(key_counter_entry(0, 0), 384);
  EXPECT_EQ(key_counter_entry(3, 1), 384 + 36 + 3);
  EXPECT_EQ(key_counter_entry(4, 33), 388 + 36 + 1);
  EXPECT_EQ(key_counter_entry(0, 16), -1);  // past the last joystick row
  EXPECT_EQ(key_counter_entry(4, 16 * 32), -1);
}

// An argument index at or past g_args.count reads as empty, even when args holds a string there,
// as args[2] does here.
TEST_F(VarsTest, TextSystemVariables) {
  char buf[kExprTextSize];
  g_args.count = 2;
  g_args.args[0] = "prog";
  g_args.args[1] = "-x";
  g_args.args[2] = "never";
  expr_read_system_value(12, buf, 1);
  EXPECT_STREQ(buf, "-x");
  expr_read_system_value(12, buf, 3);
  EXPECT_STREQ(buf, "");
  g_args = ArgTable{};
  // With the system objects made, 128, 129 and 131 read the three trees' base paths, and 126
  // counts the single system task.
  ASSERT_EQ(create_system_objects(), 0);
  expr_read_system_value(128, buf, 0);
  EXPECT_STREQ(buf, "W0");
  expr_read_system_value(129, buf, 0);
  EXPECT_STREQ(buf, "S0");
  expr_read_system_value(131, buf, 0);
  EXPECT_STREQ(buf, "M0");
  EXPECT_EQ(sysvar_int(126, 0), 1);  // "SYSTEM"
  destroy_system_objects();
  // A text system variable is read from a scratch buffer, never stored into
  // its record, whatever type and size the record was declared with.
  int_var(128, {}, 5);
  ASSERT_EQ(create_system_objects(), 0);
  EXPECT_STREQ(var_get_string(128, 0), "W0");
  EXPECT_EQ(var_record(128)->ints[0], 5);
  destroy_system_objects();
}

// Two fixed outputs: the 10000th value after seeding with 5489, and the first value after
// seed_script_random(1), which must seed the same way as mt_seed.
TEST(ScriptRandom, MatchesTheStandardGenerator) {
  mt_seed(5489);
  u32 v = 0;
  for (int i = 0; i < 10000; ++i) v = mt_next();
  EXPECT_EQ(v, 4123659995u);
  // Seeding follows the standard initialisation: the first output for seed 1.
  seed_script_random(1);
  EXPECT_EQ(mt_next(), 1791095845u);
}

}  // namespace
