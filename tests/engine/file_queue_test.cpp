// The file queue as a job uses it: entries appended from the worker thread
// come back whole and in their order, however many there are.
#include "file_queue.h"

#include <string>
#include <thread>
#include <vector>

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

// Entries read in any order, and appends after reads, come back whole; and
// workers that count the queue at once while the scan's last entries wait
// to go in find each of them there once.
TEST(FileQueue, ReadsInAnyOrderAndCountsAtOnceSeeEveryEntryOnce)
{
    QueueHost host;
    AppendEntries(host, 0, 600);
    for (int index : { 599, 0, 300, 301, 42 })
        EXPECT_EQ(std::string(host.queue().At(index)), Entry(index)) << index;
    AppendEntries(host, 600, 10);
    EXPECT_EQ(std::string(host.queue().At(605)), Entry(605));

    // Each round's last entries wait; eight workers then count at once.
    struct Counts { FileQueue* queue; int seen[8]; int wrong; } counts = { &host.queue(), {}, 0 };
    host.RunOnWorker([](void* context) {
        Counts* c = static_cast<Counts*>(context);
        for (int round = 0; round < 20; ++round) {
            for (int index = 610 + round * 10; index < 620 + round * 10; ++index)
                c->queue->Append(Entry(index).c_str());
            std::vector<std::thread> workers;
            for (int& seen : c->seen)
                workers.emplace_back([c, &seen]() { seen = c->queue->Count(); });
            for (std::thread& worker : workers)
                worker.join();
            for (int seen : c->seen)
                c->wrong += seen != 620 + round * 10;
        }
    }, &counts);
    EXPECT_EQ(counts.wrong, 0);
    EXPECT_EQ(host.queue().Count(), 810);
    EXPECT_EQ(FirstWrongEntry(host.queue(), 0), -1);
}

} // namespace
