// Runs the real vellorin-sort program for the tests: with its standard
// output and error in files, or on a pseudo-terminal of its own.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ProgramOutput {
    int exitCode = -1;       // 128 + the signal number when a signal ended it
    std::string out;
    std::string err;
};

// Runs vellorin-sort with `arguments` to its end; `scratch` is a folder for
// the two output files.
ProgramOutput RunSort(const std::vector<std::string>& arguments, const std::string& scratch);

// A vellorin-sort that runs while the test acts on it.
class SortProcess {
public:
    SortProcess() = default;
    ~SortProcess();
    SortProcess(const SortProcess&) = delete;
    SortProcess& operator=(const SortProcess&) = delete;

    // Standard output and error go to files in `scratch`.
    bool Start(const std::vector<std::string>& arguments, const std::string& scratch);
    // Standard input, output and error are one pseudo-terminal, read with
    // ReadTerminal.
    bool StartOnTerminal(const std::vector<std::string>& arguments);

    pid_t pid() const { return pid_; }
    // Waits up to `seconds` until some thread of the program is blocked
    // opening a FIFO, which is how the tests hold a job at a known point.
    bool WaitUntilBlockedOnFifo(double seconds) const;
    // Reads the terminal until its output holds `fragment` (true), or until
    // `seconds` pass or the program closes it (false).
    bool ReadTerminalUntil(const std::string& fragment, double seconds);
    // Waits for the end, reading the terminal to its close.
    ProgramOutput Finish();
    // What the program printed so far (to the terminal, or its error file).
    std::string OutputSoFar() const;

private:
    friend bool CanSeeFifoWaits(const std::string& scratch);
    bool ReadTerminalOnce(int timeoutMs);

    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string outFile_;
    std::string errFile_;
    std::string terminalText_;
};

// Whether this system shows that a thread waits to open a FIFO
// (/proc/PID/task/TID/wchan); tried on a child of the test's own in `scratch`.
bool CanSeeFifoWaits(const std::string& scratch);
