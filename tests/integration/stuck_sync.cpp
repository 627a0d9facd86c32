// Stands in for a network folder that stopped answering. Preloaded into a
// program (LD_PRELOAD), it makes fsync and fdatasync of every file in the
// folder named by STUCK_FOLDER (a resolved path) block for good, as a hung
// mount does; every other file is synced as usual.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool inStuckFolder(int fd) {
    const char* folder = std::getenv("STUCK_FOLDER");
    if (folder == nullptr || *folder == '\0') return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n < 0) return false;
    path[n] = '\0';
    const std::size_t length = std::strlen(folder);
    return std::strncmp(path, folder, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

[[noreturn]] void hang() {
    for (;;) ::pause();
}

using SyncCall = int (*)(int);

int forward(const char* name, int fd) {
    const auto real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
    return real(fd);
}

}  // namespace

extern "C" int fsync(int fd) {
    if (inStuckFolder(fd)) hang();
    return forward("fsync", fd);
}

extern "C" int fdatasync(int fd) {
    if (inStuckFolder(fd)) hang();
    return forward("fdatasync", fd);
}
