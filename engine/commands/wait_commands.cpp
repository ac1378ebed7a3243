// Command 104: waits by frames or by milliseconds. The scheduler resumes the
// task when the wait is over.
#include <cstdint>

#include "engine/vm/command_args.h"
#include "engine/commands/command_table.h"
#include "engine/vm/scheduler.h"
#include "engine/vm/script_context.h"

u32 cmd_wait() {
  constexpr u32 kTurnEnds = static_cast<u32>(-1);
  if (decode_command_args(104) != 0) return kTurnEnds;
  ScriptContext* c = g_scheduler.current_context;
  if (!c) return 0;
  i64 frames = arg_value(0);
  if (frames != 0) {
    // A negative count only ends the turn: the task goes on next frame.
    c->wait_frames = frames > 0 ? static_cast<u32>(frames) : 0;
    return kTurnEnds;
  }
  i64 ms = arg_value(1);
  if (ms != 0) {
    // The wake time is compared as a signed distance on the wrapping clock:
    // a wait is at most 2^31 - 1 ms (24.8 days), a negative one ends the
    // turn only.
    set_task_timed_wait(c, static_cast<u32>(ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : ms));
    return kTurnEnds;
  }
  return 0;
}
