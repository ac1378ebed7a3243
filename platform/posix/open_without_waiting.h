// Opening a file by its real path without ever waiting: a FIFO put under a
// file's name would hold a plain open for ever (for reading, until a writer
// comes). Every file the programs read is opened through here.
#pragma once

// open(2) of path with flags (O_RDONLY, O_WRONLY or O_RDWR and the creation
// flags) and O_NONBLOCK | O_CLOEXEC; once open, the descriptor blocks as
// usual again (O_APPEND is kept). With regular_only, what is not a regular
// file (a FIFO, a device, a folder) is refused. The descriptor, or -1 with
// errno set.
int open_without_waiting(const char* path, int flags, bool regular_only);

// The whole of a regular file into *out. 0, or -1 (missing, not a regular
// file, unreadable).
#include <string>
int read_regular_file(const char* path, std::string* out);
