// The standard descriptors made safe to rely on.
#include "cli/std_streams.h"

#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

bool same_open_file(int a, int b) {
    if (a == b) return true;
    struct stat sa {
    }, sb{};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
    if (!S_ISREG(sa.st_mode)) return true;
    const pid_t self = getpid();
    const long same = syscall(SYS_kcmp, self, self, KCMP_FILE, a, b);
    return same <= 0; // 0: the same file; -1: cannot tell, so taken for it
}

} // namespace cli
