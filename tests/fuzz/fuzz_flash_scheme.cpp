// Fuzz target of what the Flash control reads from outside data: the path
// of a request to its URI scheme, and the header of a movie file. A path
// that names a player file must stay a plain name in the player's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugins/atl/flash_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  std::string file;
  const flash_files::Target target = flash_files::parse_request_path(path, &file);
  if (target == flash_files::Target::kPlayerFile) {
    if (file.empty() || file[0] == '.' || file.find('/') != std::string::npos ||
        file.find('\\') != std::string::npos || file.find('\0') != std::string::npos)
      std::abort();
    (void)flash_files::content_type_of(file);
  } else if (!file.empty()) {
    std::abort();
  }
  flash_files::SwfHeader header;
  if (flash_files::read_swf_header(data, size, &header)) {
    if (header.frame_count < 0 || header.frame_count > 65535 || header.frame_rate < 0 || header.frame_rate >= 256)
      std::abort();
  }
  return 0;
}
