// Switches of the engine that the scripts set and read: the per-command
// error switches and the small bytes of the settings commands.
#pragma once
#include "engine/frame/types.h"

// One byte per command id, all 1 after start-up; a handler that consults
// its switch skips some reports while it is 0.
constexpr u32 kErrorSwitchCount = 128;
extern u8 g_error_switches[kErrorSwitchCount];

struct EngineSwitches {
  // The engine frame's byte that the settings command (93, parameter 0)
  // sets and the script-list query (94, selector 3) and the system command
  // (20021) read back.
  u8 switch_byte = 0;
  u8 modal_box_open = 0;      // a script's message box is open
  u8 draw_during_movie = 0;   // keep drawing the windows every frame while a movie shows
};
extern EngineSwitches g_engine_switches;
