// Writes the end-to-end runs' Flash movie: write_swf FILE [FRAMES RATE].
// Prints the movie's frame count, frame rate and the square's start and
// step (stage pixels) for the run's checks.
#include <cstdio>
#include <cstdlib>

#include "tests/support/swf_writer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: write_swf FILE [FRAMES RATE]\n");
    return 2;
  }
  SwfMovie movie;
  if (argc >= 4) {
    movie.frames = std::atoi(argv[2]);
    movie.frame_rate = std::atoi(argv[3]);
  }
  if (!write_swf_file(argv[1], movie)) {
    std::fprintf(stderr, "write_swf: %s could not be written\n", argv[1]);
    return 1;
  }
  std::printf("%d %d %d %d\n", movie.frames, movie.frame_rate, movie.start_x, movie.step_x);
  return 0;
}
