// The standard descriptors made safe to rely on.
#include "cli/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

namespace {

bool Closed[3] = {false, false, false};

} // namespace

bool open_std_streams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is the one closed: open() takes it.
        const int null = open("/dev/null", O_RDWR | O_NOCTTY);
        if (null < 0) return false;
        if (null != fd) {
            close(null);
            errno = EBADF;
            return false;
        }
        Closed[fd] = true;
    }
    return true;
}

bool std_stream_was_closed(int fd) {
    return fd >= 0 && fd < 3 && Closed[fd];
}

} // namespace cli
