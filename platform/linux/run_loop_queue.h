// The one way into a run loop's queue of work items, shared by the run loop and the main
// dispatch queue that appends to the main thread's loop. Not part of the layer's interface.
#pragma once

#include "platform/main_queue.h"
#include "platform/run_loop.h"

namespace tavrel::platform {

// Appends one item to the loop's queue and wakes the loop; callable from any thread.
void run_loop_enqueue(RunLoop* loop, WorkFunction work, void* context);

}  // namespace tavrel::platform
