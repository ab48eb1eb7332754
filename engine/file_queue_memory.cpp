// The file queue kept in memory, for platforms without the list control.
// A lock serialises the operations, as the control's messages do on Windows.
#include "file_queue.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "path_text.h"

struct FileQueue::Store {
    std::mutex lock;
    std::vector<std::string> entries;
    char text[kMaxPathLength + 1] = {};
};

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
    store_->entries.emplace_back(path);
}

int FileQueue::Count()
{
    std::lock_guard<std::mutex> hold(store_->lock);
    return static_cast<int>(store_->entries.size());
}

const char* FileQueue::At(int index)
{
    std::lock_guard<std::mutex> hold(store_->lock);
    std::memset(store_->text, 0, sizeof store_->text);
    if (index >= 0 && index < static_cast<int>(store_->entries.size()))
        std::strncpy(store_->text, store_->entries[index].c_str(), kMaxPathLength);
    return store_->text;
}

void FileQueue::Clear()
{
    std::lock_guard<std::mutex> hold(store_->lock);
    store_->entries.clear();
}
