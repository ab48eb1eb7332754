/*
 * Runs sorting jobs over small folder trees while chosen system calls fail, and checks what the
 * job reports and what it leaves on disk. CheckFaultCases sets up a fresh tree for each case,
 * SortFailing arms the faults and confirms they struck, and SortWith runs the job on a worker and
 * gathers its reports. Faults must be armed before the job starts, and their counts are read while
 * the FaultScope is still alive.
 */
#include "fault_table.h"

#include <cstring>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <unistd.h>

#include "copy_file.h"
#include "id3v1.h"
#include "platform.h"

FolderBelow::FolderBelow(const fs::path& base)
{
    static int count = 0;
    root_ = base / ("vellorin-fault-test-" + std::to_string(getpid()) + "-" + std::to_string(count++));
    // The process id keeps programs running at once apart, and the counter separates folders
    // within one process. An id can come round again, so a leftover under the same name is cleared
    // first.
    fs::remove_all(root_);
    fs::create_directories(root_);
}

FolderBelow::~FolderBelow()
{
    // With an error code the removal does not throw on a file system error, which would end the
    // program from a destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

namespace {

// The hooks are plain function pointers, so their lambdas capture nothing and reach this state
// through the context pointer. Since hooks.context points at the Job itself, it must stay in place
// until the sort has ended.
struct Job {
    JobSettings settings = {};
    SortJobHooks hooks;
    FileQueue* queue = nullptr;
    Reports reports;
    void (*onEntryStart)(void*, const char*) = nullptr;
    void* context = nullptr;
    bool sorted = false;
};

} // namespace

Reports SortWith(const fs::path& input, const fs::path& output, const JobRun& run,
                 void (*onEntryStart)(void*, const char*), void* context)
{
    fs::create_directories(output);
    QueueHost host;
    Job job;
    std::strcpy(job.settings.inputFolder, input.string().c_str());
    std::strcpy(job.settings.outputFolder, output.string().c_str());
    job.settings.moveFiles = run.move;
    job.queue = &host.queue();
    job.onEntryStart = onEntryStart;
    job.context = context;
    job.hooks.readTagsOfFile = ReadId3v1FieldsOfFile;
    job.hooks.readTagsOfBytes = ReadId3v1FieldsFromMemory;
    job.hooks.scanInNameOrder = true;
    job.hooks.flushInBatches = run.batched;
    job.hooks.replaceEarlier = run.replacing;
    job.hooks.context = &job;
    job.hooks.onEntry = [](void* context, const EntryReport& report) {
        // Keyed by file name alone: of two entries with one name in different subfolders, only the
        // later report would remain.
        static_cast<Job*>(context)->reports[FileNameOf(report.source)] = { report.outcome, report.error };
    };
    // Set only when the caller gave a function, since the lambda calls it without a null check.
    if (onEntryStart) {
        job.hooks.onEntryStart = [](void* context, const char* source) {
            Job* job = static_cast<Job*>(context);
            job->onEntryStart(job->context, source);
        };
    }
    host.RunOnWorker([](void* context) {
        Job* job = static_cast<Job*>(context);
        job->sorted = SortFiles(job->settings, *job->queue, job->hooks);
    }, &job);
    EXPECT_TRUE(job.sorted);
    return job.reports;
}

Reports SortFailing(const fs::path& input, const fs::path& output, const JobRun& run,
                    const std::vector<Fault>& faults, const std::vector<Fault>& unchecked,
                    void (*onEntryStart)(void*, const char*), void* context, Counted counted)
{
    FaultScope scope;
    for (const std::vector<Fault>* list : { &unchecked, &faults })
        for (const Fault& fault : *list)
            FailCall(fault.call, fault.nth, fault.error);
    Reports reports = SortWith(input, output, run, onEntryStart, context);
    // A fault that never struck would let a case pass untested. Those in unchecked may go unmet.
    for (const Fault& fault : faults)
        EXPECT_GE(CallsFailed(fault.call), 1) << NameOfCall(fault.call) << " was never failed";
    if (counted.made)
        *counted.made = CallsMade(counted.call);
    return reports;
}

std::string SystemText(int code)
{
    char text[256];
    DescribeSystemError(code, text, sizeof text);
    return text;
}

const std::map<std::string, std::string>& JobFiles()
{
    // Sizes and name order decide which file the nth call meets. b.mp3 is one block and 5000 bytes
    // more, so the second write is b.mp3's in the Windows table, but c.mp3's in the Linux one,
    // where copy_file_range takes b.mp3.
    static const std::map<std::string, std::string> files = {
        { "a.mp3", PatternBytes(3000, 1) },
        { "b.mp3", PatternBytes(kTransferBlockSize + 5000, 2) },
        { "c.mp3", PatternBytes(4000, 3) },
    };
    return files;
}

namespace {

const char kEarlier[] = "an earlier file of the output";

} // namespace

void CheckFaultCases(const FaultCase* cases, std::size_t count, const fs::path& base,
                     std::string (*reason)(int code), const std::vector<Fault>& always)
{
    for (const FaultCase* c = cases; c != cases + count; ++c) {
        SCOPED_TRACE(c->name);
        FolderBelow root(base);
        const fs::path in = root.root() / "in", out = root.root() / "out";
        fs::create_directories(in);
        fs::create_directories(out);
        for (const auto& file : JobFiles())
            std::ofstream(in / file.first, std::ios::binary) << file.second;
        if (c->run.replacing) {
            std::ofstream(out / "a.mp3", std::ios::binary) << kEarlier;
            // Sets the earlier file's time apart from the job's start, which the job reads from
            // the output's clock.
            WaitUntilFileClockMoves(out);
        }

        Reports reports = SortFailing(in, out, c->run, c->faults, always);

        // Built up as the files are checked. If b.mp3 fails in a move, the input must hold only
        // b.mp3 and the output a.mp3 and c.mp3; in a copy the input keeps all three.
        std::set<std::string> inputAfter, outputAfter;
        for (const auto& file : JobFiles()) {
            const std::string& name = file.first;
            SCOPED_TRACE(name);
            // Ends the whole function on failure, later cases included; the lookup below would
            // otherwise insert an empty report.
            ASSERT_EQ(reports.count(name), 1u);
            const Said& said = reports[name];
            // A null left means that the job recovers and every file is filed.
            if (c->left && name == c->left) {
                EXPECT_EQ(said.outcome, EntryOutcome::kLeftWriteFailed) << DescribeOutcome(said.outcome);
                EXPECT_EQ(said.error, c->error) << SystemText(said.error);
                EXPECT_EQ(SystemText(said.error), reason(c->error));
                EXPECT_HOLDS(in / name, file.second);
                inputAfter.insert(name);
                if (c->run.replacing && name == "a.mp3") {
                    EXPECT_EQ(ReadWhole(out / name), kEarlier);
                    outputAfter.insert(name);
                }
                continue;
            }
            EXPECT_TRUE(IsFiled(said.outcome)) << DescribeOutcome(said.outcome) << ": " << SystemText(said.error);
            EXPECT_HOLDS(out / name, file.second);
            outputAfter.insert(name);
            if (!c->run.move)
                inputAfter.insert(name);
        }
        // Nothing else anywhere: no hidden copy, no half file.
        EXPECT_EQ(FilesBelow(in), inputAfter);
        EXPECT_EQ(FilesBelow(out), outputAfter);
    }
}
