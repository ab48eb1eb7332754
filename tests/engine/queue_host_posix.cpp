// Off Windows the queue lives in memory: the worker is a plain thread.
#include "test_support.h"

#include <system_error>
#include <thread>

QueueHost::QueueHost() {}

QueueHost::~QueueHost() {}

void QueueHost::RunOnWorker(void (*work)(void*), void* context)
{
    std::thread worker(work, context);
    // Joining before returning lets `context` point at the caller's locals and makes the worker's
    // writes visible to the caller.
    worker.join();
}

bool MakeSystemLink(const fs::path& target, const fs::path& link, const fs::path& aside)
{
    std::error_code error;
    if (!aside.empty())
        fs::rename(link, aside, error);
    // `error` starts clear, so an empty `aside` goes straight to the link; a failed rename skips
    // it and gives false.
    if (!error)
        fs::create_symlink(target, link, error);
    return !error;
}

bool RenameInTheSystem(const fs::path& file, const std::string& name)
{
    std::error_code error;
    // As POSIX rename does, this replaces a file already under the new name.
    fs::rename(file, file.parent_path() / name, error);
    return !error;
}
