// Standard input, output and error as the command line found them. A
// descriptor among them that was closed is opened on /dev/null before
// anything else is opened, so that no file the run opens takes its number
// and is read or written as a standard stream; the run then knows it was
// closed and refuses to use it.
#pragma once

namespace cli {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null. False
// (errno set) when /dev/null cannot be opened for one of them.
bool open_std_streams();

// Whether descriptor fd (0, 1 or 2) was closed when the run started.
bool std_stream_was_closed(int fd);

// Whether reading one descriptor takes bytes from the other: one number,
// one open file (kcmp tells; without it, one inode), or one pipe or device.
bool same_open_file(int a, int b);

} // namespace cli
