// The lock that lets one process at a time talk to the scanner: the data
// source in any host application, or an outside monitor of the panel keys
// (GetQZButtonStatus). Exported with C linkage.
//
// The lock is a file named as the lock in the shared lock folder
// (Kez/KezPaths.h: used only when owned by root or the user, and sticky
// when others may write there), opened relative to the folder without
// following a link, read-write, else read-only; it must be a regular file
// with one link. A missing file is made (never an existing one truncated or
// changed by path) and, through its descriptor, given the group "scanner"
// with mode 0664 where that group exists and may be given, else mode 0644.
// Names containing '/', empty or over 64 bytes give no lock.
//
// Holding the lock is an exclusive flock() of the file, from LockObject to
// UnlockObject or the object's destruction; the kernel drops the lock of a
// process that dies. The first 12 bytes of the file are a record,
//   0  locked flag (1 byte, 3 padding)   4  owner's process id
//   8  yield request in milliseconds, left by a process that found the
//      lock busy,
// written under a guard that the kernel also drops with its holder (an
// open-file-description lock of those bytes), with a mutex for the threads
// of one object. The record is only advice: a waiter's yield makes the
// owner sleep at most 2000 ms after unlocking, and only when the record
// still names the owner. A process that may not write the file leaves no
// yield, and is asked for none.
#pragma once

#include <cstdint>

extern "C" {

struct ExclusiveLock;

ExclusiveLock* CreateExclusiveLockObject(const char* name);
void DestroyExclusiveLockObject(ExclusiveLock* lock);
// Takes the lock. `wait`: block for the guard, else one try. False when
// the lock is held (the yield is then left in the record), on a busy guard
// without `wait`, or for a null lock.
bool LockObject(ExclusiveLock* lock, bool wait, int yieldMilliseconds);
// Releases a lock this object holds, then sleeps out a waiter's yield;
// anything else is left alone.
void UnlockObject(ExclusiveLock* lock);

// The panel keys and paper of the first scanner, through the scanner
// bundles, when the lock "halvo" is free (see ButtonStatus.cpp):
// 0 success, -1 no scanner found, -2 lock not available, -3 communication
// failed.
int GetQZButtonStatus(std::uint64_t* status, char* device);

}  // extern "C"

namespace HalvoLock {

inline constexpr const char* kScannerLockName = "halvo";
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr int kMaxYieldMilliseconds = 2000;
inline constexpr std::size_t kRecordBytes = 12;

}  // namespace HalvoLock
