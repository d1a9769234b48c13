/*
 * Lets a victim process be killed, traced or given failing syncs at its calls that change files.
 * Each exported wrapper first reports its call through reach or reachFile, which may print a trace
 * line and then take one step off a shared countdown. Only after that does it look up the
 * library's own definition with dlsym(RTLD_NEXT) and forward to it. The open variants can be made
 * to refuse O_TMPFILE, and fsync and syncfs can be made to fail with a chosen errno. The
 * crashsafety functions at the end only set the file-scope state that the wrappers read; two of
 * them turn a victim's command-line argument into that state.
 */
#include "killswitch.h"

#include <QStringList>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Counts down the calls still allowed. killBeforeCall(3) lets calls 1 and 2 through, since they
// take 3 and 2, and kills before call 3, which takes 1.
std::atomic<int> callsLeft{0};  // 0: not counting
std::atomic<bool> tracing{false};
// These three are plain variables, unlike the atomics around them, and failSyncs writes all three
// together.
const char* failingSync = "";  // set before the calls it concerns, on the same thread
bool failingOnFolders = false;
int failingError = 0;
std::atomic<bool> refusingUnnamed{false};

// Whether an open with `flags` asks for an unnamed file that is to be refused; sets errno then.
bool unnamedRefused(int flags) {
    // O_TMPFILE spans more than one flag bit, including O_DIRECTORY, so the whole mask is
    // compared. This way a plain O_DIRECTORY open is not refused.
    if (!refusingUnnamed || (flags & O_TMPFILE) != O_TMPFILE) {
        return false;
    }
    errno = EOPNOTSUPP;
    return true;
}

// Whether the sync `call` of `fd` is to fail; sets errno then.
bool syncFails(const char* call, int fd) {
    if (std::strcmp(call, failingSync) != 0) {
        return false;
    }
    struct stat info {};
    // With folders set, a descriptor that fstat cannot read, or that is not a directory, syncs as
    // usual. Without it, every descriptor fails.
    if (failingOnFolders && !(::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))) {
        return false;
    }
    errno = failingError;
    return true;
}

void count(const char* call) {
    int left = callsLeft.load();
    // On failure, compare_exchange_weak reloads left, so concurrent callers each take a distinct
    // value. The loop stops at 0, so a disabled or spent counter stays 0 and never goes negative.
    while (left > 0 && !callsLeft.compare_exchange_weak(left, left - 1)) {
    }
    // Only the caller that took the value 1 dies; a value of 0 means counting is off.
    if (left == 1) {
        // stdio writes through the library's own entry, not through the one interposed here.
        std::fprintf(stderr, "killed before %s\n", call);
        // SIGKILL cannot be caught, so no destructor, atexit handler or stdio flush runs. stderr
        // is unbuffered, so the line above is already out.
        std::raise(SIGKILL);
    }
}

// `call` is about to be made on `path` (and `other`, the new name of a link or rename).
void reach(const char* call, const char* path = "", const char* other = "") {
    if (tracing) {
        struct stat info {};
        // lstat rather than stat, so a symbolic link reports its own inode. An empty path or a
        // missing file gives 0.
        const ino_t file = *path != '\0' && ::lstat(path, &info) == 0 ? info.st_ino : 0;
        std::fprintf(stderr, "%s\t%llu\t%s\t%s\n", call, static_cast<unsigned long long>(file),
                     path, other);
    }
    count(call);
}

// `call` is about to be made on the open file `fd`.
void reachFile(const char* call, int fd) {
    if (tracing) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char path[4096];
        // readlink does not terminate its result and returns -1 on failure. The size-1 leaves room
        // for the terminator, and a failure leaves an empty path.
        const ssize_t size = ::readlink(link, path, sizeof path - 1);
        path[size > 0 ? size : 0] = '\0';
        struct stat info {};
        const ino_t file = ::fstat(fd, &info) == 0 ? info.st_ino : 0;
        std::fprintf(stderr, "%s\t%llu\t%s\t\n", call, static_cast<unsigned long long>(file), path);
    }
    count(call);
}

template <typename F>
F next(const char* name) {
    // RTLD_NEXT skips this object and finds the next definition, the library's own, so a wrapper
    // never calls itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list args) {
    // The mode argument exists only with O_CREAT or O_TMPFILE. Reading it otherwise would take an
    // argument that was never passed, so 0 is forwarded instead.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

// The interposed calls: each counts, then does what the library's own does.
extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    // The open is counted and traced before any refusal, so a refused open still uses up its call
    // number.
    reach("open", path);
    // As a function-local static, the lookup is made once, on the first call.
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return unnamedRefused(flags) ? -1 : real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    reach("open", path);
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    return unnamedRefused(flags) ? -1 : real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    reach("openat", path);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return unnamedRefused(flags) ? -1 : real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    reach("openat", path);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return unnamedRefused(flags) ? -1 : real(dir, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
    reachFile("write", fd);
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, data, size);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    reachFile("pwrite", fd);
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    return real(fd, data, size, offset);
}

int ftruncate(int fd, off_t length) noexcept {
    reachFile("ftruncate", fd);
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    return real(fd, length);
}

int ftruncate64(int fd, off_t length) noexcept {
    reachFile("ftruncate", fd);
    static const auto real = next<int (*)(int, off_t)>("ftruncate64");
    return real(fd, length);
}

int fsync(int fd) {
    reachFile("fsync", fd);
    static const auto real = next<int (*)(int)>("fsync");
    // The sync is counted and traced even when it then fails, and the real sync is skipped in that
    // case.
    return syncFails("fsync", fd) ? -1 : real(fd);
}

int fdatasync(int fd) {
    reachFile("fdatasync", fd);
    static const auto real = next<int (*)(int)>("fdatasync");
    // fdatasync is counted but is never made to fail.
    return real(fd);
}

int syncfs(int fd) noexcept {
    reachFile("syncfs", fd);
    static const auto real = next<int (*)(int)>("syncfs");
    return syncFails("syncfs", fd) ? -1 : real(fd);
}

int fchmod(int fd, mode_t mode) noexcept {
    reachFile("fchmod", fd);
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    return real(fd, mode);
}

int link(const char* from, const char* to) noexcept {
    reach("link", from, to);
    static const auto real = next<int (*)(const char*, const char*)>("link");
    return real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
    reach("linkat", from, to);
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return real(fromDir, from, toDir, to, flags);
}

int rename(const char* from, const char* to) noexcept {
    reach("rename", from, to);
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    reach("renameat", from, to);
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
    reach("renameat2", from, to);
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) noexcept {
    reach("unlink", path);
    static const auto real = next<int (*)(const char*)>("unlink");
    return real(path);
}

int mkdir(const char* path, mode_t mode) noexcept {
    reach("mkdir", path);
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}

int rmdir(const char* path) noexcept {
    reach("rmdir", path);
    static const auto real = next<int (*)(const char*)>("rmdir");
    return real(path);
}

int close(int fd) {
    reachFile("close", fd);
    static const auto real = next<int (*)(int)>("close");
    return real(fd);
}

}  // extern "C"

namespace crashsafety {

void killBeforeCall(int n) {
    // Storing n restarts the countdown. 0 disables it and does not undo the calls already counted.
    callsLeft = n;
}

void traceCalls(bool on) {
    tracing = on;
}

void failSyncs(const char* call, bool folders, int error) {
    // Only the pointer is stored, so `call` must outlive its use. failSyncsAsNamed passes entries
    // of its static table.
    failingSync = call;
    failingOnFolders = folders;
    failingError = error;
}

void refuseUnnamedFiles(bool on) {
    refusingUnnamed = on;
}

bool failSyncsAsNamed(const QString& text) {
    static const char* const calls[] = {"fsync", "syncfs"};
    static const std::pair<const char*, int> errors[] = {
        {"EIO", EIO}, {"EINVAL", EINVAL}, {"ENOTSUP", ENOTSUP}, {"ENOSYS", ENOSYS}};
    QStringList parts = text.split(QLatin1Char('-'));
    // "fail-fsync-EIO" splits into 3 parts and "fail-fsync-folder-EIO" into 4. Once "fail" is
    // taken off, 2 or 3 remain.
    if (parts.size() < 3 || parts.size() > 4 || parts.takeFirst() != QLatin1String("fail")) {
        return false;
    }
    // With three left, the middle one must be "folder", so "fail-fsync-disk-EIO" is rejected.
    const bool folders = parts.size() == 3 && parts[1] == QLatin1String("folder");
    if (parts.size() == 3 && !folders) {
        return false;
    }
    // The first part must name a call in the table and the last an error in the table.
    // "fail-syncfs-ENOSYS", for instance, becomes failSyncs("syncfs", false, ENOSYS).
    for (const char* call : calls) {
        for (const auto& [name, error] : errors) {
            if (parts.first() == QLatin1String(call) && parts.last() == QLatin1String(name)) {
                failSyncs(call, folders, error);
                return true;
            }
        }
    }
    return false;
}

int callArgument(const QString& text) {
    if (text == QLatin1String("none")) {
        return 0;
    }
    bool numbered = false;
    const int n = text.toInt(&numbered);
    // Text that is not a number fails toInt. "0" and negative numbers do parse but give -1, so 0
    // can come only from "none".
    return numbered && n >= 1 ? n : -1;
}

}  // namespace crashsafety
