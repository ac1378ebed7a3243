// A fake of the "atl.dll" stand-in for tests: the same exports and the same
// Flash control answers, with no player. The movie's frame count and rate
// come from its header; it plays from Play() on, and its current frame is
// the time played (advanced by the test) at the movie's rate, looping.
#pragma once
#include <cstdint>

#include "platform/dynlib.h"

// Registers the fake under "atl.dll" with kFakeDynLib and forgets every
// control made before.
void fake_flash_register();
// Time passing for every playing fake control.
void fake_flash_advance(double seconds);
// The child area was destroyed (as the real control goes with its view).
void fake_flash_child_gone(std::uint32_t child_area);
// Controls not yet gone.
int fake_flash_live_controls();
