// What the Flash control reads from outside data without WebKit: the paths
// its own URI scheme is asked for, and the header of a movie file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace flash_files {

// The one host name of the control's scheme, and its pages' addresses.
constexpr const char* kScheme = "klflash";
constexpr const char* kPageUri = "klflash://player/index.html";

enum class Target { kRefused, kPage, kMovie, kPlayerFile };

// What a request's path (the part after the host, as the view passes it:
// "/index.html", "/movie.swf", "/ruffle/<file>") asks for. Only those three
// forms are served; a player file is a plain name in the player's folder
// (letters, digits, '.', '-', '_', not starting with '.', at most 128
// bytes), so that no path leaves that folder. *file receives that name.
Target parse_request_path(std::string_view path, std::string* file);

// The content type served for a file name, by its extension.
const char* content_type_of(std::string_view name);

struct SwfHeader {
  int version = 0;
  int width_twips = 0, height_twips = 0;
  double frame_rate = 0;  // frames per second
  int frame_count = 0;
};

// Reads the header of a movie file's first bytes: "FWS" (plain) or "CWS"
// (the rest zlib-packed). "ZWS" movies and anything shorter than its header
// answer false, as does a header whose stage rectangle runs past the data.
bool read_swf_header(const std::uint8_t* data, std::size_t size, SwfHeader* out);

// The real path of a Shift-JIS path with '\' or '/' separators, found as
// the engine finds files: component by component, ASCII letters compared
// without case. False when the path has no UTF-8 form or is not there.
bool real_path_of(const char* sjis_path, std::string* real);

}  // namespace flash_files
