// Writer of small Flash movies for the tests: an uncompressed ("FWS") file
// whose frames show one solid square moving across a solid background.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SwfMovie {
  int version = 8;
  int width = 320, height = 240;  // stage, pixels
  int frame_rate = 12;            // frames per second (whole)
  int frames = 24;
  std::uint8_t background[3] = {0, 0, 200};
  std::uint8_t square_colour[3] = {255, 0, 0};
  int square = 40;             // side, pixels
  int start_x = 20, y = 100;   // the square's place in frame 0, pixels
  int step_x = 10;             // its move at each frame, pixels
  // When set, frame 0 asks the player for this address (an AVM1 getURL
  // into level 1, which loads a movie from it).
  std::string get_url;
};

std::vector<std::uint8_t> write_swf(const SwfMovie& movie);
// The square's left edge in stage pixels in frame f (from 0).
int swf_square_x(const SwfMovie& movie, int frame);
bool write_swf_file(const std::string& path, const SwfMovie& movie);
