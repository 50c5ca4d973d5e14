// Lets GoogleTest print a run loop's result by name in a failure message.
#pragma once

#include <ostream>

#include "platform/run_loop.h"

namespace tavrel::platform {

inline void PrintTo(RunResult result, std::ostream* out)
{
    switch (result) {
    case RunResult::finished: *out << "finished"; return;
    case RunResult::stopped: *out << "stopped"; return;
    case RunResult::timed_out: *out << "timed_out"; return;
    case RunResult::handled_source: *out << "handled_source"; return;
    }
    *out << "RunResult(" << static_cast<int>(result) << ")";
}

}  // namespace tavrel::platform
