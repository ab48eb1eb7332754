// The file queue as a job uses it: entries appended from the worker thread
// come back whole and in their order, however many there are.
#include "file_queue.h"

#include <string>

#include <gtest/gtest.h>

#include "path_text.h"
#include "test_support.h"

namespace {

// A distinct entry for each index, its length running through every length
// the queue carries, the longest included.
std::string Entry(int index)
{
    std::string text = "entry " + std::to_string(index) + " ";
    std::size_t length = 1 + (static_cast<std::size_t>(index) * 37) % kMaxPathLength;
    if (text.size() < length)
        text.append(length - text.size(), static_cast<char>('a' + index % 26));
    return text;
}

struct AppendWork {
    FileQueue* queue;
    int first;
    int count;
};

void AppendEntries(QueueHost& host, int first, int count)
{
    AppendWork work = { &host.queue(), first, count };
    host.RunOnWorker([](void* context) {
        AppendWork* w = static_cast<AppendWork*>(context);
        for (int index = w->first; index < w->first + w->count; ++index)
            w->queue->Append(Entry(index).c_str());
    }, &work);
}

// The index of the first entry that does not come back as `first + index`
// was appended, or -1 when all do.
int FirstWrongEntry(FileQueue& queue, int first)
{
    for (int index = 0; index < queue.Count(); ++index) {
        if (queue.At(index) != Entry(first + index))
            return index;
    }
    return -1;
}

TEST(FileQueue, ManyAppendsFromTheWorkerComeBackWholeAndInOrder)
{
    QueueHost host;
    const int kEntries = 3000;

    AppendEntries(host, 0, kEntries);

    ASSERT_EQ(host.queue().Count(), kEntries);
    EXPECT_EQ(FirstWrongEntry(host.queue(), 0), -1);
    EXPECT_EQ(std::string(host.queue().At(kEntries)), "");
}

TEST(FileQueue, AfterClearAppendsStartAgainAtTheFront)
{
    QueueHost host;
    AppendEntries(host, 0, 500);

    host.queue().Clear();
    AppendEntries(host, 1000, 20);

    ASSERT_EQ(host.queue().Count(), 20);
    EXPECT_EQ(FirstWrongEntry(host.queue(), 1000), -1);
}

} // namespace
