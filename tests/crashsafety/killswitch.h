#pragma once

#include <QString>

// A process that dies between any two of its steps on the file system, the way a killed process
// or a lost machine stops. A victim program built with killswitch.cpp has that file's versions of
// the C library's calls that change files or their names (open, write, sync, truncate, chmod,
// link, rename, unlink, close) in place of the library's own, whoever makes the call: each
// counts, then does what the library's own does.
namespace crashsafety {

// From now on the process raises SIGKILL on itself just before its n-th such call, after naming
// that call on standard error; 0 stops counting.
void killBeforeCall(int n);

// While on, the process names each such call on standard error before it makes it, as a line
// "<call>\t<file>\t<path>\t<new name, for a link or rename>", where <file> is the inode of the
// open file or of what stands at the path (0: nothing).
void traceCalls(bool on);

// The call number of a victim's first argument: "none" gives 0 (it lives), a number from 1 up
// gives itself, anything else -1.
int callArgument(const QString& text);

}  // namespace crashsafety
