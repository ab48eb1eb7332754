// The stop request a front end may raise while a job runs: a lock-free flag,
// so a signal handler may set it. A null pointer means no stop can come.
#pragma once

#include <atomic>

inline bool StopRequested(const std::atomic<bool>* stopRequest)
{
    return stopRequest && stopRequest->load();
}
