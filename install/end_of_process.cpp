// The exit handlers of end_of_process.h. glibc hands each thread that calls exit the next
// handler in turn, so a second thread could run the remaining ones, down to the early end's
// _exit, while the first is still in the work: a gate registered just below the work holds that
// thread until the work is done. Nothing here has an exit-time destructor.
#include "install/end_of_process.h"

#include <stdlib.h>

#include <atomic>
#include <stdexcept>
#include <utility>

#include "install/install_steps.h"

namespace tavrel::install {
namespace {

// Process lifetime, never freed; read by whichever thread calls exit.
std::atomic<std::function<void()>*> pending{nullptr};
std::atomic<bool> armed{false};     // work was given: the gate waits for it
std::atomic<bool> finished{false};  // the work has run
bool handlers_registered = false;   // main thread only

void run_pending(int, void*)
{
    std::function<void()>* work = pending.exchange(nullptr);
    if (work == nullptr)
        return;
    install_step("end-work-started");
    (*work)();
    finished = true;
    finished.notify_all();
}

// Registered just before run_pending, so it is handed out just after it: the thread that gets
// it waits for the thread that got the work.
void await_pending(int, void*)
{
    if (!armed.load())
        return;
    finished.wait(false);
}

}  // namespace

void run_at_process_end(std::function<void()> work)
{
    auto* owned = new std::function<void()>(std::move(work));
    if (!handlers_registered) {
        if (on_exit(await_pending, nullptr) != 0 || on_exit(run_pending, nullptr) != 0) {
            delete owned;
            throw std::runtime_error("the work at the application's end cannot be arranged");
        }
        handlers_registered = true;
    }
    armed = true;
    delete pending.exchange(owned);
}

}  // namespace tavrel::install
