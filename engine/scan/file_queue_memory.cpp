// The file queue kept in memory, for platforms without the list control.
// A lock serialises the operations, as the control's messages do on Windows.
// The paths lie end to end in one block, each once, so a queued file costs
// its path, a terminator and the offset where it starts.
#include "file_queue.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "path_text.h"

struct FileQueue::Store {
    std::mutex lock;
    std::vector<char> text;            // every path, each ending in a zero byte
    std::vector<std::size_t> starts;   // where each path begins in `text`
};

namespace {

// Each thread's copy of the entry it asked for last, so several workers can
// read the queue at once.
thread_local char t_entry[kPathTextSize];

} // namespace

FileQueue::FileQueue() : store_(new Store) {}

FileQueue::~FileQueue()
{
    delete store_;
}

void FileQueue::Attach(void*, int)
{
    Clear();
}

void FileQueue::Append(const char* path)
{
    std::lock_guard<std::mutex> hold(store_->lock);
    store_->starts.push_back(store_->text.size());
    store_->text.insert(store_->text.end(), path, path + std::strlen(path) + 1);
}

int FileQueue::Count()
{
    std::lock_guard<std::mutex> hold(store_->lock);
    return static_cast<int>(store_->starts.size());
}

const char* FileQueue::At(int index)
{
    std::lock_guard<std::mutex> hold(store_->lock);
    t_entry[0] = '\0';
    if (index >= 0 && index < static_cast<int>(store_->starts.size())) {
        const char* path = &store_->text[store_->starts[static_cast<std::size_t>(index)]];
        std::size_t length = std::strlen(path);
        length = length < sizeof t_entry ? length : sizeof t_entry - 1;
        std::memcpy(t_entry, path, length);
        t_entry[length] = '\0';
    }
    return t_entry;
}

void FileQueue::Clear()
{
    std::lock_guard<std::mutex> hold(store_->lock);
    std::vector<char>().swap(store_->text);
    std::vector<std::size_t>().swap(store_->starts);
}
