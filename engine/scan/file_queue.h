// The file queue: the ordered list of the paths that a scan found.
//
// On Windows the entries live in the main window's hidden list control, and
// the operations reach it by synchronous messages, a batch of appends or of
// reads at a time, so a worker thread's requests are carried out on the
// user-interface thread one at a time. Elsewhere the entries live in memory
// behind a lock.
//
// Entries hold at most kMaxPathLength characters; the scan never appends a
// longer one.
#pragma once

class FileQueue {
public:
    FileQueue();
    ~FileQueue();
    FileQueue(const FileQueue&) = delete;
    FileQueue& operator=(const FileQueue&) = delete;

    // Windows: `dialog` is the window holding list control `controlId`.
    // Elsewhere there is nothing to attach and the call only resets the queue.
    void Attach(void* dialog, int controlId);

    void Append(const char* path);
    int Count();
    // The entry's text, in a buffer the queue owns, valid until the next
    // queue operation (in memory: the same thread's next one): copy it at
    // once. Empty text for an index out of range.
    const char* At(int index);
    void Clear();

private:
    struct Store;
    Store* store_;
};
