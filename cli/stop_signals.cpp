/*
 * Turns the first stop signal into a flag the job can poll and a number for StopSignal, both
 * lock-free atomics shared with the handler.
 */
#include "stop_signals.h"

#include <csignal>
#include <pthread.h>

namespace {

// Written by the handler, read by the job. Only lock-free atomic stores are
// safe inside a handler.
std::atomic<bool> g_stopRequest{false};
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag must be lock-free");
static_assert(std::atomic<int>::is_always_lock_free, "the signal number must be lock-free");

constexpr int kStopSignals[] = { SIGINT, SIGTERM, SIGHUP };

extern "C" void RequestStop(int signal)
{
    // The exchange tests and raises the flag in one step. If it was already up, even through
    // RequestStopWithoutSignal, the default action is restored and the signal raised again; being
    // blocked while its handler runs, it takes effect on return.
    if (g_stopRequest.exchange(true)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_stopSignal.store(signal);
}

} // namespace

const std::atomic<bool>* InstallStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    // A read or write the handler interrupts is restarted instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
    return &g_stopRequest;
}

void RequestStopWithoutSignal()
{
    g_stopRequest.store(true);
}

int StopSignal()
{
    return g_stopSignal.load();
}

void BlockStopSignals(sigset_t& previous)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : kStopSignals)
        sigaddset(&stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
}

void RestoreSignals(const sigset_t& previous)
{
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
