// The stop signals of vellorin-sort: Ctrl-C (SIGINT), SIGTERM and SIGHUP (a
// closed terminal). The first raises the stop request, which the job checks
// between files and blocks; a second ends the program at once, by that
// signal's own default action.
#pragma once

#include <atomic>
#include <signal.h>

// Installs the handlers; returns the stop request they raise.
const std::atomic<bool>* InstallStopSignals();

// Raises the stop request without a signal (the log could not be
// written): the job stops as if one had come, and the program ends normally.
void RequestStopWithoutSignal();

// The signal that raised the stop request; 0 when none came.
int StopSignal();

// Blocks the stop signals on this thread (so a thread started meanwhile has
// them blocked and never sees a system call cut short); `previous` gives
// them back.
void BlockStopSignals(sigset_t& previous);
void RestoreSignals(const sigset_t& previous);
