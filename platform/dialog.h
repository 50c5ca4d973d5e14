// Dialogs that never stop the main queue: a dialog is shown and the call returns at once; the
// answer comes later, on the main thread, as a main-queue item. A GTK dialog when a display is
// reachable and GTK loads; otherwise, when the caller allows it and standard input is a
// terminal, a question on the terminal, read by a thread of its own; otherwise none.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::platform {

enum class DialogKind { information, error, progress };

// The response of a dialog closed without a button (Escape, the window's close button, the end
// of standard input).
inline constexpr int dialog_closed = -1;

// A run of formatted details text: style bits as TAVREL_TEXT_* say (bold 1, italic 2, code 4,
// heading 8), and an http(s) or mailto link that a click opens with the desktop's URL handler.
struct TextSpan {
    std::string text;
    int style = 0;
    std::string link;
};

struct DialogContent {
    DialogKind kind = DialogKind::information;
    std::string title;
    std::string primary;
    std::string secondary;  // may be empty
    std::string details;    // long text shown in a scrolling area of bounded height; may be empty
    std::vector<TextSpan> detail_spans;  // the details formatted, for GTK; may be empty
    // Left to right; none: one OK button with response 0. A '_' in a label marks its access key
    // (GTK's mnemonic), which is also its answer letter on a terminal.
    std::vector<std::pair<std::string, int>> buttons;
    // The button that Enter chooses (an empty line on the terminal); a response that no button
    // has means the first one.
    int default_response = dialog_closed;
    // Without a display, ask on the terminal; only while no application owns the terminal.
    bool may_ask_on_terminal = false;
};

struct Dialog;

// Main thread. Shows the dialog and returns at once; `answered` runs once, later, on the main
// thread, with the chosen button's response or dialog_closed. Null when no dialog can be shown
// here; `answered` is then never called. Texts must be valid UTF-8.
Dialog* dialog_open(DialogContent content, std::function<void(int response)> answered);

// Main thread. A progress dialog's bar (or line, on a terminal): `fraction` from 0 to 1, or
// negative when unknown; `text` may be empty. A progress dialog's one button cancels it: on a
// terminal the dialog says "Press Enter to cancel." (in the user's language) and Enter answers
// with that button.
void dialog_set_progress(Dialog* dialog, double fraction, const std::string& text);

// Main thread. From now on no dialog asks on the terminal, whatever its caller allows: the
// application runs, and standard input is its own. Called once the forced update check before
// the application's start has ended; the controller made for it lives on and offers later.
void dialogs_leave_terminal_to_application();

// Main thread. Takes the dialog down without calling its answer; the handle is then invalid, as
// it is once the answer has run.
void dialog_close(Dialog* dialog);

}  // namespace tavrel::platform
