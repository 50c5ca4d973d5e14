// Fatal errors, modal alerts and the allocation hook that the JVM's launcher interface expects.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "messages/messages.h"

namespace tavrel {

// Writes the formatted message and one newline to standard error, then exits with status 1.
// It allocates nothing, so that it can say that memory ran out.
[[noreturn]] void bail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with a text of the message catalogue, in the user's language.
[[noreturn]] void bail(messages::Text text, std::initializer_list<std::string_view> arguments = {});

// Shows a modal alert on the main thread, whichever thread calls it, and returns once the user
// has dismissed it. Both texts are UTF-8 (the JVM's modified UTF-8 is repaired for display).
// Called on the main thread itself (a launch that runs there), it shows the alert at once,
// without the run loop.
void show_alert(const char* message_text, const char* informative_text);

}  // namespace tavrel

// malloc that never returns null: on failure, perror("malloc") and exit status 1.
extern "C" void* JLI_MemAlloc(std::size_t size);
