// Frame pacing on the test clock: sleep advances the clock, "work" is a
// clock advance between two pacings.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "engine/frame/engine_state.h"
#include "engine/frame/main_loop.h"
#include "platform/clock.h"

namespace {
struct Pacer {
  explicit Pacer(i32 rate, u32 start = 0, u8 skip_allowed = 1) {
    g_pacing = FramePacing{};
    g_pacing.frame_rate = rate;
    g_pacing.frame_skip_allowed = skip_allowed;
    g_pacing.frame_start = start;
    g_pacing.pacing_clock = start;
    g_pacing.second_stamp = start;
    fake_clock_set(start);
  }
  // Runs one frame of work ms and returns (frame length, skip).
  std::pair<u32, int> frame(u32 work) {
    u32 before = fake_clock_now_for_test();
    fake_clock_advance(work);
    int skip = pace_frame();
    return {fake_clock_now_for_test() - before, skip};
  }
  static u32 fake_clock_now_for_test() { return kFakeClock.now_ms(); }
};

std::vector<u32> lengths(i32 rate, int frames, u32 start = 0) {
  Pacer p(rate, start);
  std::vector<u32> out;
  for (int i = 0; i < frames; ++i) out.push_back(p.frame(0).first);
  return out;
}

u32 sum(const std::vector<u32>& v, int from, int count) {
  return std::accumulate(v.begin() + from, v.begin() + from + count, 0u);
}
}  // namespace

TEST(Pacing, FrameLengthsCarryTheFraction) {
  struct Case {
    i32 rate;
    u32 first_second, second_second, short_len, long_len;
  } cases[] = {{60, 999, 1000, 16, 17}, {30, 999, 1000, 33, 34}, {50, 1000, 1000, 20, 20}, {120, 999, 1000, 8, 9}};
  for (const Case& c : cases) {
    auto v = lengths(c.rate, 2 * c.rate);
    EXPECT_EQ(sum(v, 0, c.rate), c.first_second) << c.rate;
    EXPECT_EQ(sum(v, c.rate, c.rate), c.second_second) << c.rate;
    for (u32 len : v) EXPECT_TRUE(len == c.short_len || len == c.long_len) << c.rate << " " << len;
  }
  auto v = lengths(60, 6);
  EXPECT_EQ(v, (std::vector<u32>{16, 17, 16, 17, 17, 16}));
}

TEST(Pacing, SameLengthsAcrossTheClockWrap) {
  auto plain = lengths(60, 120);
  auto wrapped = lengths(60, 120, 0xFFFFFF00u);
  EXPECT_EQ(plain, wrapped);
}

TEST(Pacing, ALateFrameIsNotCaughtUpByTheNext) {
  Pacer p(50);  // 20 ms frames
  auto late = p.frame(30);  // 10 ms late: no sleep
  EXPECT_EQ(late.first, 30u);
  EXPECT_EQ(late.second, 0);
  // The next frame is measured from the end of the late one: a whole frame,
  // so lateness never adds up from frame to frame.
  auto next = p.frame(0);
  EXPECT_EQ(next.first, 20u);
  auto after = p.frame(5);
  EXPECT_EQ(after.first, 20u);
}

namespace {
// The frame loop under a steady load: every frame runs the scripts for
// `script` ms, and a frame that is drawn spends `draw` ms more; the skip
// answer of one pacing decides the next frame's draw, as in run_frame.
struct LoadRun {
  u32 drawn = 0, frames = 0, ms = 0;
};
LoadRun run_under_load(i32 rate, u8 skip_allowed, u32 script, u32 draw, u32 seconds, u32 stall_frame = 0,
                       u32 stall_ms = 0) {
  Pacer p(rate, 5000, skip_allowed);
  LoadRun r;
  int skip_this = 0;
  const u32 start = kFakeClock.now_ms();
  for (u32 frame = 1; kFakeClock.now_ms() - start < seconds * 1000u; ++frame) {
    u32 work = script;
    if (!skip_this) {
      work += draw;
      r.drawn += 1;
    }
    if (frame == stall_frame) work += stall_ms;
    skip_this = p.frame(work).second;
    r.frames += 1;
  }
  r.ms = kFakeClock.now_ms() - start;
  return r;
}
}  // namespace

// A frame skips the next draw only when it is itself three frame lengths
// late. So a load that fills the frame, scripts and draw together, slows the
// frames down but draws every one of them; a frame that is three lengths
// late by itself draws every second frame with frame skip on.
TEST(Pacing, SteadyLoadDrawsWhatEachFrameAllows) {
  for (i32 rate : {30, 60}) {
    const double len = 1000.0 / rate;
    for (u8 skip_allowed : {u8{1}, u8{0}}) {
      for (u32 script : {5u, 10u, 15u, 17u, 20u, 25u, 30u, 40u}) {
        for (u32 draw : {3u, 10u, 30u}) {
          const u32 drawn_frame = script + draw;
          // A drawn frame's lateness against the frame lengths of the carry
          // (16 or 17 ms at 60 fps): all below three lengths or all above.
          const u32 short_len = 1000u / static_cast<u32>(rate);
          const bool late3 = drawn_frame >= 4 * (short_len + 1);
          ASSERT_TRUE(late3 || drawn_frame < 4 * short_len) << "a case on the edge of the rule";
          double per_second;  // drawn frames a second by the rule
          double run_per_second;
          if (late3 && skip_allowed) {
            const double pair = drawn_frame + std::max(len, static_cast<double>(script));
            per_second = 1000.0 / pair;
            run_per_second = 2000.0 / pair;
          } else {
            per_second = 1000.0 / std::max(len, static_cast<double>(drawn_frame));
            run_per_second = per_second;
          }
          const LoadRun r = run_under_load(rate, skip_allowed, script, draw, 20);
          const double drawn = r.drawn * 1000.0 / r.ms, frames = r.frames * 1000.0 / r.ms;
          SCOPED_TRACE(::testing::Message() << rate << " fps, frame skip " << int(skip_allowed) << ", script "
                                            << script << " ms + draw " << draw << " ms: drawn " << drawn
                                            << "/s of " << frames << "/s");
          EXPECT_GE(drawn, per_second - 0.1);
          EXPECT_GE(frames, run_per_second - 0.1);
          // Frames never run faster than the rate.
          EXPECT_LE(frames, rate + 0.1);
        }
      }
    }
  }
}

// One frame stalled by 3 or more frame lengths (under the 250 ms a stall is
// forgotten at) skips the next draw and no other; frame skip off skips none,
// and neither does a longer stall.
TEST(Pacing, ASingleStallSkipsOneDraw) {
  struct Case {
    i32 rate;
    u32 script, draw, stall;
    u8 skip_allowed;
    u32 skipped;
  } cases[] = {
      {60, 5, 3, 60, 1, 1},   {60, 10, 10, 100, 1, 1}, {60, 17, 3, 150, 1, 1}, {60, 30, 5, 200, 1, 1},
      {30, 5, 3, 130, 1, 1},  {30, 20, 10, 150, 1, 1}, {30, 40, 10, 200, 1, 1}, {60, 10, 10, 100, 0, 0},
      {30, 20, 10, 150, 0, 0}, {60, 10, 5, 300, 1, 0},  {30, 20, 5, 400, 1, 0},  {60, 10, 5, 20, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " fps, script " << c.script << " + draw " << c.draw
                                      << ", stall " << c.stall << ", frame skip " << int(c.skip_allowed));
    const LoadRun steady = run_under_load(c.rate, c.skip_allowed, c.script, c.draw, 5);
    ASSERT_EQ(steady.drawn, steady.frames) << "the steady load alone skips nothing";
    // The same number of frames with one of them stalled.
    Pacer p(c.rate, 5000, c.skip_allowed);
    u32 skipped = 0;
    int skip_this = 0;
    for (u32 frame = 1; frame <= steady.frames; ++frame) {
      u32 work = c.script + (skip_this ? 0 : c.draw) + (frame == 10 ? c.stall : 0);
      if (skip_this) skipped += 1;
      skip_this = p.frame(work).second;
      if (frame == 10) {
        EXPECT_EQ(skip_this, c.skipped ? 1 : 0);
      }
    }
    EXPECT_EQ(skipped, c.skipped);
  }
}

TEST(Pacing, SkipRule) {
  struct Case {
    u32 work;
    u8 skip_allowed;
    int skip;
  } cases[] = {
      {20 + 59, 1, 0},   // 59 ms late: under three frames
      {20 + 60, 1, 1},   // three frames late
      {20 + 200, 1, 1},  // ten frames late, under the stall limit
      {20 + 200, 0, 0},  // frame skip off never skips
      {20 + 250, 1, 0},  // a stall is forgotten and skips nothing
      {20 + 5000, 1, 0},
  };
  for (const Case& c : cases) {
    Pacer p(50, 0, c.skip_allowed);
    EXPECT_EQ(p.frame(c.work).second, c.skip) << c.work;
  }
  // A stall is not caught up: the next frame is a whole frame.
  Pacer p(50);
  p.frame(20 + 400);
  EXPECT_EQ(p.frame(0).first, 20u);
}

TEST(Pacing, ZeroOrNegativeRateRunsAtTheDefault) {
  for (i32 rate : {0, -5}) {
    auto v = lengths(rate, 60);
    EXPECT_EQ(sum(v, 0, 60), 999u) << rate;
  }
}

TEST(Pacing, PerSecondCounters) {
  Pacer p(50);
  // Frames end at 20, 40, ... ms; every second frame is drawn.
  for (int i = 1; i <= 100; ++i) {
    if (i % 2 == 0) count_drawn_frame();
    p.frame(0);
  }
  // The frame that ends at 2000 ms closes the second [1000, 2000).
  EXPECT_EQ(g_pacing.paced_rate, 50u);
  EXPECT_EQ(g_pacing.drawn_rate, 25u);
  EXPECT_EQ(g_pacing.paced_frames, 1u);
}

TEST(RunFrame, SuspendedAndQuitReturnAtOnce) {
  Pacer p(60);
  g_quit_requested = 0;
  g_frame_step_suspended = 1;
  u64 frames = g_pacing.frame_counter;
  EXPECT_EQ(run_frame(), 0);
  EXPECT_EQ(kFakeClock.now_ms(), 0u);  // nothing paced
  EXPECT_EQ(g_pacing.frame_counter, frames + 1);
  g_frame_step_suspended = 0;
  g_quit_requested = 1;
  EXPECT_EQ(run_frame(), 1);
  EXPECT_EQ(kFakeClock.now_ms(), 0u);
  g_quit_requested = 0;
  EXPECT_EQ(run_frame(), 0);
  EXPECT_EQ(kFakeClock.now_ms(), 16u);  // one paced frame
  EXPECT_EQ(g_pacing.first_frame_done, 1);
}
