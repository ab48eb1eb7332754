// Jobs and undos of one user on one output folder, kept from each other's
// way: every job holds the output's lock shared while it runs, and an undo
// holds it alone while it removes the folders its job made, so it never
// takes away an empty folder that a running job is about to file into. The
// lock is one only the user's own jobs can take (user_lock.h).
#pragma once

#include <atomic>
#include <string>

#include "user_lock.h"

// Takes the lock of the folder `output` (shared, or `alone`), waiting
// without end but for a stop; `onWaiting(context)` is called once when
// about a second has passed. False only when a stop came first. Where the
// folder or a lock of the user's own cannot be had, true with `lock` holding nothing:
// the job runs as it would have without the lock.
bool HoldOutputFolder(const std::string& output, bool alone, const std::atomic<bool>* stopRequest,
                      void (*onWaiting)(void* context), void* context, UserLock& lock);

void LetGoOfOutputFolder(UserLock& lock);

// What the program says when it waits.
std::string WaitingLine(const std::string& output);
