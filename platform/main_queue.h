// The main dispatch queue: work items that any thread hands to the main thread. They run on the
// main thread, in submission order, while it runs its run loop (run_loop.h).
#pragma once

namespace tavrel::platform {

using WorkFunction = void (*)(void* context);

// Queues the item and returns at once.
void main_queue_async(WorkFunction work, void* context);

// Queues the item and returns only after it has run on the main thread. Called on the main
// thread itself it would wait for itself; it runs the item directly instead.
void main_queue_async_and_wait(WorkFunction work, void* context);

bool is_main_thread();

}  // namespace tavrel::platform
