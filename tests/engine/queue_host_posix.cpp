// Off Windows the queue lives in memory: the worker is a plain thread.
#include "test_support.h"

#include <thread>

QueueHost::QueueHost() {}

QueueHost::~QueueHost() {}

void QueueHost::RunOnWorker(void (*work)(void*), void* context)
{
    std::thread worker(work, context);
    worker.join();
}
