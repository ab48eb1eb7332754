// Locks that only this user's own jobs can hold, on Linux.
//
// An flock of a folder can be taken by anyone who may open the folder, so
// any user able to read a shared output could hold every job on it for as
// long as they liked. These locks are instead flocks of files of the user's
// own (mode 0600) in a folder only the user may write: the runtime folder
// ($XDG_RUNTIME_DIR, else /run/user/UID), else a folder of the user's own
// below $TMPDIR or /tmp, refused when another user made it first. A lock is
// named after the identity (device and inode numbers) of what it guards, so
// every job of the user on one output folder meets the same lock however it
// names the folder; the last to let go of it removes its file. Jobs of
// other users on the same output are not held up, nor hold anyone up.
#pragma once

#include <atomic>

#include "path_text.h"

// How a wait for a lock ends early and says it waits: `stopRequest` raised
// ends it; `onWaiting(context)`, when set, is called once when the lock is
// not had within about a second.
struct UserLockWait {
    const std::atomic<bool>* stopRequest = nullptr;
    void (*onWaiting)(void* context) = nullptr;
    void* context = nullptr;
};

enum class UserLockResult { kTaken, kStopped, kUnavailable };

struct UserLock {
    int file = -1;
    char path[kPathTextSize] = "";
};

// Takes the lock `kind` ("folders", "jobs", ...) of the open folder `folder`,
// exclusive or shared; `wait` null waits as long as it takes. On kTaken
// `lock` holds it until ReleaseUserLock; otherwise it holds nothing. kUnavailable when no lock file of
// the user's own can be had (no folder to keep it in, or the folder's
// identity unknown).
UserLockResult TakeUserLock(int folder, const char* kind, bool shared, const UserLockWait* wait,
                            UserLock& lock);

void ReleaseUserLock(UserLock& lock);
