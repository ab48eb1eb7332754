// The fault tests' jobs and their table, written once for both platforms:
// each platform's test names its own calls, errors and the system's texts
// for them (fault_job_test.cpp, fault_job_win32_test.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fault_calls.h"
#include "sort_job.h"
#include "test_support.h"

// A fresh folder below `base`, removed with everything in it at the end.
class FolderBelow {
public:
    explicit FolderBelow(const fs::path& base);
    ~FolderBelow();
    FolderBelow(const FolderBelow&) = delete;
    FolderBelow& operator=(const FolderBelow&) = delete;
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// What the job said of each file, by its name.
struct Said {
    EntryOutcome outcome;
    int error;
};
using Reports = std::map<std::string, Said>;

struct JobRun {
    bool move = false;
    bool batched = false;     // copies flushed a batch at a time, as both programs file them
    bool replacing = false;   // earlier files with other bytes may be replaced
};

// Runs one job of `input` into `output` as the programs run it: each file
// opened once, a small one read whole, the scan in name order, on a worker
// with the queue hosted as the program hosts it.
Reports SortWith(const fs::path& input, const fs::path& output, const JobRun& run,
                 void (*onEntryStart)(void*, const char*) = nullptr, void* context = nullptr);

struct Fault {
    FaultCall call;
    int nth;   // 0: every call
    int error;
};

// How many calls of a kind a job made, asked for after it.
struct Counted {
    FaultCall call;
    int* made;
};

// SortWith with `faults` failing the calls they name; each must have failed
// a call at least once, or the job was not the one meant. `unchecked` fail
// too, but need not be met: a refusal the engine remembers is asked for
// once a file system, not once a job.
Reports SortFailing(const fs::path& input, const fs::path& output, const JobRun& run,
                    const std::vector<Fault>& faults, const std::vector<Fault>& unchecked = {},
                    void (*onEntryStart)(void*, const char*) = nullptr, void* context = nullptr,
                    Counted counted = Counted());

// The engine's text for the system's code (DescribeSystemError).
std::string SystemText(int code);

// The job's files, none tagged: all go into the output folder itself. The
// big one is copied in blocks (Linux: by copy_file_range), the small ones
// each by one write.
const std::map<std::string, std::string>& JobFiles();

struct FaultCase {
    const char* name;
    JobRun run;
    std::vector<Fault> faults;
    const char* left;   // the file the failure leaves where it is; null: none
    int error;          // the system's code it is left with (kLeftWriteFailed)
};

// Runs every case in a fresh folder below `base`, with the faults `always`
// besides its own, and checks what must hold: the file the failure meets is
// left whole where it was, with the code and `reason`, the system's own text
// for it as the test asks the system; no copy of it is left under its name
// or a hidden one; every other file is filed.
void CheckFaultCases(const FaultCase* cases, std::size_t count, const fs::path& base,
                     std::string (*reason)(int code), const std::vector<Fault>& always = {});

template <std::size_t N>
void CheckFaultCases(const FaultCase (&cases)[N], const fs::path& base, std::string (*reason)(int code),
                     const std::vector<Fault>& always = {})
{
    CheckFaultCases(cases, N, base, reason, always);
}
