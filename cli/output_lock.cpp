/*
 * Takes and releases the user's lock on an output folder, and treats a folder or lock that cannot
 * be had as no reason to hold up the job.
 */
#include "output_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include "terminal_text.h"
#include "user_lock.h"

bool HoldOutputFolder(const std::string& output, bool alone, const std::atomic<bool>* stopRequest,
                      void (*onWaiting)(void* context), void* context, UserLock& lock)
{
    int folder = open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return true;
    UserLockWait wait;
    wait.stopRequest = stopRequest;
    wait.onWaiting = onWaiting;
    wait.context = context;
    UserLockResult taken = TakeUserLock(folder, "jobs", !alone, &wait, lock);
    // The descriptor serves the call alone; what was taken is kept in `lock` until
    // LetGoOfOutputFolder.
    close(folder);
    return taken != UserLockResult::kStopped;
}

void LetGoOfOutputFolder(UserLock& lock)
{
    ReleaseUserLock(lock);
}

std::string WaitingLine(const std::string& output)
{
    return "vellorin-sort: waiting for another job on " + TerminalText(output);
}
