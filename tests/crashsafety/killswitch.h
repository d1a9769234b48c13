#pragma once

#include <QString>

// A process that dies between any two of its steps on the file system, the way a killed process
// or a lost machine stops. A victim program built with killswitch.cpp has that file's versions of
// the C library's calls that change files or their names (open, write, sync, truncate, chmod,
// link, rename, unlink, mkdir, rmdir, close) in place of the library's own, whoever makes the
// call: each counts, then does what the library's own does, or fails as the disk or the file
// system would.
namespace crashsafety {

// From now on the process raises SIGKILL on itself just before its n-th such call, after naming
// that call on standard error; 0 stops counting.
void killBeforeCall(int n);

// While on, the process names each such call on standard error before it makes it, as a line
// "<call>\t<file>\t<path>\t<new name, for a link or rename>", where <file> is the inode of the
// open file or of what stands at the path (0: nothing).
void traceCalls(bool on);

// From now on each sync named `call` ("fsync", "syncfs") of an open folder (`folders`) or of
// anything fails with `error` instead of being made, as on a failing disk; an empty `call` stops
// that.
void failSyncs(const char* call, bool folders, int error);

// While on, every open of an unnamed file (O_TMPFILE) fails with EOPNOTSUPP, as on a file system
// that makes none (a network drive).
void refuseUnnamedFiles(bool on);

// Reads "fail-<call>[-folder]-<EIO|EINVAL|ENOTSUP|ENOSYS>" (e.g. "fail-fsync-folder-EIO") into
// failSyncs(); false for another text.
bool failSyncsAsNamed(const QString& text);

// The call number of a victim's first argument: "none" gives 0 (it lives), a number from 1 up
// gives itself, anything else -1.
int callArgument(const QString& text);

}  // namespace crashsafety
