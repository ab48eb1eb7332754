/*
 * Starts a child process, follows it and collects its output and exit code. Whether terminal_ is
 * open decides where the text comes from: terminalText_, which grows as the terminal is read, or
 * the two output files, read back from disk. A start comes first, then any waiting or reading,
 * then Finish, which reaps the child. An object destroyed before Finish kills its child instead.
 */
#include "sort_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The pointers borrow from `arguments`, which must outlive the exec or spawn call. The closing
// null marks the end of the list.
std::vector<char*> ArgumentVector(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VELLORIN_SORT_PROGRAM));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// A file that cannot be opened gives an empty string, not an error.
std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A child killed by SIGKILL (9) gives 128 + 9 = 137.
int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

ProgramOutput RunSort(const std::vector<std::string>& arguments, const std::string& scratch)
{
    SortProcess process;
    if (!process.Start(arguments, scratch))
        return ProgramOutput();
    return process.Finish();
}

SortProcess::~SortProcess()
{
    // The check matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
    if (terminal_ >= 0)
        close(terminal_);
}

bool SortProcess::Start(const std::vector<std::string>& arguments, const std::string& scratch)
{
    outFile_ = scratch + "/stdout.txt";
    errFile_ = scratch + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A read from standard input meets end of file at once instead of waiting on the tester's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = ArgumentVector(arguments);
    int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // After a failed spawn the pid is unspecified, so it is reset before the destructor or Finish
    // can use it.
    if (failed)
        pid_ = -1;
    return !failed;
}

bool SortProcess::StartOnTerminal(const std::vector<std::string>& arguments)
{
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    // Built before the fork, so the child has nothing left to do but exec.
    std::vector<char*> argv = ArgumentVector(arguments);
    pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test. A failed exec
        // therefore shows as exit code 127 from Finish, while this method still returns true.
        _exit(127);
    }
    return pid_ > 0;
}

// Polls the kernel function each thread sleeps in; wait_for_partner is where Linux holds a FIFO
// open that lacks its other end. A task folder that cannot be opened counts as not blocked, so
// polling goes on to the deadline.
bool SortProcess::WaitUntilBlockedOnFifo(double seconds) const
{
    std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        DIR* folder = opendir(tasks.c_str());
        bool blocked = false;
        while (struct dirent* task = folder ? readdir(folder) : nullptr) {
            if (task->d_name[0] != '.')
                blocked = blocked || FirstLine(tasks + "/" + task->d_name + "/wchan") == "wait_for_partner";
        }
        if (folder)
            closedir(folder);
        if (blocked)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// False means the terminal has closed. A timeout also returns true, so callers must keep their own
// deadline.
bool SortProcess::ReadTerminalOnce(int timeoutMs)
{
    struct pollfd ready = { terminal_, POLLIN, 0 };
    if (poll(&ready, 1, timeoutMs) <= 0)
        return true;
    char buffer[4096];
    ssize_t got = read(terminal_, buffer, sizeof buffer);
    if (got <= 0)
        return false;   // Linux reports the closed terminal as EIO
    terminalText_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// Searches all text read since the start, so a fragment that arrived earlier matches at once.
// Reading in 50 ms slices keeps the deadline checked while the program is silent.
bool SortProcess::ReadTerminalUntil(const std::string& fragment, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (terminalText_.find(fragment) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || !ReadTerminalOnce(50))
            return terminalText_.find(fragment) != std::string::npos;
    }
    return true;
}

ProgramOutput SortProcess::Finish()
{
    ProgramOutput output;
    if (terminal_ >= 0) {
        // The terminal is drained before waitpid, since a child blocked on a full terminal buffer
        // would never exit.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ReadTerminalOnce(100) && std::chrono::steady_clock::now() < deadline) {
        }
        output.out = terminalText_;
    }
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_)
        output.exitCode = ExitCodeOf(status);
    // The pid is reaped and may be reused, so the destructor must not signal it.
    pid_ = -1;
    if (terminal_ < 0) {
        output.out = FileText(outFile_);
        output.err = FileText(errFile_);
    }
    return output;
}

// On a terminal this holds only what earlier reads collected; it does no reading itself.
std::string SortProcess::OutputSoFar() const
{
    return terminal_ >= 0 ? terminalText_ : FileText(errFile_);
}

bool CanSeeFifoWaits(const std::string& scratch)
{
    std::string fifo = scratch + "/probe.fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        int fd = open(fifo.c_str(), O_WRONLY);
        _exit(fd >= 0 ? 0 : 1);
    }
    // The probe takes over the child, so Finish reaps it like any other.
    SortProcess probe;
    probe.pid_ = child;
    bool seen = probe.WaitUntilBlockedOnFifo(2);
    // A non-blocking read open succeeds without a writer, and it releases the child waiting in its
    // write open.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0)
        close(reader);
    probe.Finish();
    // A FIFO left behind would make mkfifo fail on the next call with the same folder.
    unlink(fifo.c_str());
    return seen;
}
