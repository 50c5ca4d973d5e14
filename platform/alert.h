// The modal alert: a GTK 3 message dialog with one button when a display is reachable and GTK
// can be loaded; otherwise both texts on standard error. Returns once it has been dismissed.
#pragma once

namespace tavrel::platform {

// Must run on the main thread. Text that is not valid UTF-8 is repaired, never dropped.
void run_modal_alert(const char* message_text, const char* informative_text);

}  // namespace tavrel::platform
