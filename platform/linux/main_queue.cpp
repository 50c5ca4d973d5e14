// The main dispatch queue: work items appended to the main thread's run loop (run_loop.cpp), run
// there in submission order. async_and_wait keeps its item on the caller's stack and blocks the
// caller until the main thread has run it.
#include "platform/main_queue.h"

#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/linux/run_loop_queue.h"
#include "platform/run_loop.h"

namespace tavrel::platform {
namespace {

struct WaitedItem {
    WaitedItem(WorkFunction w, void* c) : work(w), context(c) {}

    WorkFunction work;
    void* context;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

void run_waited_item(void* item_pointer)
{
    auto* item = static_cast<WaitedItem*>(item_pointer);
    item->work(item->context);
    // Notifying with the lock held: the waiter cannot see `done`, return and end the item's
    // lifetime on its stack before this thread has released the lock and touches it no more.
    std::lock_guard lock(item->mutex);
    item->done = true;
    item->finished.notify_one();
}

}  // namespace

bool is_main_thread()
{
    // The kernel gives the first thread of a process the process's own id.
    return gettid() == getpid();
}

void main_queue_async(WorkFunction work, void* context)
{
    run_loop_enqueue(main_run_loop(), work, context);
}

void main_queue_async_and_wait(WorkFunction work, void* context)
{
    if (is_main_thread()) {
        work(context);
        return;
    }
    WaitedItem item(work, context);
    run_loop_enqueue(main_run_loop(), run_waited_item, &item);
    std::unique_lock lock(item.mutex);
    item.finished.wait(lock, [&item] { return item.done; });
}

}  // namespace tavrel::platform
