// The launcher's fatal-error path and its one modal alert. Neither hands an error back: a fatal
// condition ends the process where it is found.
#include "launcher/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <cstdlib>

#include "platform/alert.h"
#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"

namespace tavrel {
namespace {

struct AlertTexts {
    const char* message_text;
    const char* informative_text;
};

void run_alert_steps(void* context)
{
    auto* texts = static_cast<AlertTexts*>(context);
    // The application's delegate must not react to notifications while the alert is up.
    platform::notification_center_remove_observer(platform::application_delegate());
    platform::run_modal_alert(texts->message_text, texts->informative_text);
}

}  // namespace

void bail(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    std::vfprintf(stderr, format, values);
    va_end(values);
    std::fputc('\n', stderr);
    std::exit(1);
}

void bail(messages::Text text, std::initializer_list<std::string_view> arguments)
{
    const std::string line = messages::text(text, arguments) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::exit(1);
}

void show_alert(const char* message_text, const char* informative_text)
{
    AlertTexts texts{message_text, informative_text};
    // The work item lives on this stack; async_and_wait returns only after it has run. On the
    // main thread (a launch that runs there) it runs the steps at once, without the run loop.
    platform::main_queue_async_and_wait(run_alert_steps, &texts);
}

}  // namespace tavrel

extern "C" void* JLI_MemAlloc(std::size_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr) {
        std::perror("malloc");
        std::exit(1);
    }
    return block;
}
