// Failures no real disk makes on demand, for the engine's tests: a second
// engine test program (engine_fault_tests) sends the engine's system calls
// of the kinds its platform counts (fault_kinds_linux.h, fault_kinds_win32.h)
// through wrappers, where each is counted by its kind and the chosen one
// fails with the chosen error (errno on Linux, a Win32 error on Windows), as
// a full disk, a network file system or an old kernel would answer. Every
// other call is the system's own.
#pragma once

// The kinds of call counted, each from 1 since the last ClearFaults; each
// platform's header names its own.
enum class FaultCall : int;
constexpr int kMaxFaultCalls = 16;

const char* NameOfCall(FaultCall call);

// The `nth` call of `call` from now on fails with `error`; 0: every call
// from now on does. A failed call changes nothing, but a close: the file is
// closed and then the failure reported, as both systems do.
void FailCall(FaultCall call, int nth, int error);

// Forgets every failure asked for and starts the counts again.
void ClearFaults();

// The calls of `call` made, and those failed, since the last ClearFaults.
int CallsMade(FaultCall call);
int CallsFailed(FaultCall call);

// For the wrappers: counts a call of `call`; true, with the error it is to
// fail with in `error`, when it is to fail.
bool CallFails(FaultCall call, int& error);

// Clears the faults when made and when it ends, so none outlives a test
// that stops half way.
class FaultScope {
public:
    FaultScope() { ClearFaults(); }
    ~FaultScope() { ClearFaults(); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};
