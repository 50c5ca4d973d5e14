// Dialogs that return at once and answer later on the main thread: GTK message dialogs whose
// "response" signal the main run loop delivers (it serves GTK's main context), or a question on
// the terminal that a thread of its own reads, so that no main-queue item ever waits for a user.
#include "platform/dialog.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "messages/messages.h"
#include "platform/bundle.h"
#include "platform/gtk.h"
#include "platform/main_queue.h"

namespace tavrel::platform {

struct Dialog {
    DialogKind kind = DialogKind::information;
    std::function<void(int)> answered;
    std::shared_ptr<Dialog> self;  // the handle's reference; dropped by the answer or the close
    bool done = false;             // answered or closed: the answer is not called again
    // GTK
    void* window = nullptr;
    void* progress_bar = nullptr;
    void* progress_label = nullptr;  // the progress text, in the theme's normal text colour
    // Terminal: the write end of the pipe that stops the reading thread.
    int stop_reading = -1;
    bool progress_line_open = false;
};

namespace {

// The height of the scrolling details area: room for about a dozen lines, whatever the text.
constexpr int details_width = 480;
constexpr int details_height = 200;

void write_stderr(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Main thread: the answer, once, unless the dialog was closed first.
void finish(const std::shared_ptr<Dialog>& dialog, int response)
{
    if (dialog->done)
        return;
    dialog->done = true;
    std::function<void(int)> answered = std::move(dialog->answered);
    dialog->self.reset();
    if (dialog->stop_reading >= 0) {
        close(dialog->stop_reading);
        dialog->stop_reading = -1;
    }
    answered(response);
}

// Hands the answer to the main queue, so that it runs as a main-queue item of its own.
void post_answer(std::shared_ptr<Dialog> dialog, int response)
{
    struct Answer {
        std::shared_ptr<Dialog> dialog;
        int response;
    };
    auto* answer = new Answer{std::move(dialog), response};
    main_queue_async(
        [](void* context) {
            std::unique_ptr<Answer> a(static_cast<Answer*>(context));
            finish(a->dialog, a->response);
        },
        answer);
}

// The response of the button that Enter and an empty line choose: the default one when a
// button has it, else the first.
int default_response_of(const DialogContent& content)
{
    for (const auto& button : content.buttons) {
        if (button.second == content.default_response)
            return button.second;
    }
    return content.buttons.front().second;
}

// ---- GTK ----

void on_response(void*, int response, void* data)
{
    auto* dialog = static_cast<Dialog*>(data);
    const Gtk* g = gtk();
    if (dialog->window != nullptr && g != nullptr) {
        g->widget_destroy(dialog->window);
        dialog->window = nullptr;
    }
    // GTK's own responses are negative: the OK of a one-button dialog, or a closed window.
    const int answer = response == gtk_response_ok ? 0 : response < 0 ? dialog_closed : response;
    if (dialog->self)
        post_answer(dialog->self, answer);
}

// Text made safe for Pango markup: the five characters that markup gives a meaning.
std::string markup_escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// The formatted details as Pango markup. A link becomes <a href>, which GTK's label opens on
// the user's click with the desktop's URL handler (gtk_show_uri_on_window, an argument, never
// a shell); nothing is fetched to show it.
std::string details_markup(const std::vector<TextSpan>& spans)
{
    std::string markup;
    for (const TextSpan& span : spans) {
        std::string open;
        std::string close;
        auto wrap = [&](const char* start, const char* end) {
            open += start;
            close = end + close;
        };
        if (!span.link.empty())
            wrap(("<a href=\"" + markup_escaped(span.link) + "\">").c_str(), "</a>");
        if ((span.style & 8) != 0)
            wrap("<span size=\"large\" weight=\"bold\">", "</span>");
        if ((span.style & 1) != 0)
            wrap("<b>", "</b>");
        if ((span.style & 2) != 0)
            wrap("<i>", "</i>");
        if ((span.style & 4) != 0)
            wrap("<tt>", "</tt>");
        markup += open + markup_escaped(span.text) + close;
    }
    return markup;
}

void* details_area(const Gtk& g, const std::string& text, const std::vector<TextSpan>& spans)
{
    void* scrolled = g.scrolled_window_new(nullptr, nullptr);
    g.scrolled_window_set_policy(scrolled, gtk_policy_never, gtk_policy_automatic);
    g.widget_set_size_request(scrolled, details_width, details_height);
    if (!spans.empty()) {
        void* label = g.label_new(nullptr);
        g.label_set_markup(label, details_markup(spans).c_str());
        g.label_set_line_wrap(label, 1);
        g.label_set_selectable(label, 1);
        g.label_set_xalign(label, 0.0f);
        g.label_set_yalign(label, 0.0f);
        g.widget_set_size_request(label, details_width - 24, -1);
        g.container_add(scrolled, label);
        return scrolled;
    }
    void* view = g.text_view_new();
    g.text_view_set_editable(view, 0);
    g.text_view_set_cursor_visible(view, 0);
    g.text_view_set_wrap_mode(view, gtk_wrap_word_char);
    g.text_buffer_set_text(g.text_view_get_buffer(view), text.c_str(),
                           static_cast<int>(text.size()));
    g.container_add(scrolled, view);
    return scrolled;
}

bool open_gtk(const Gtk& g, const DialogContent& content, Dialog& dialog)
{
    const int type = content.kind == DialogKind::error ? gtk_message_error : gtk_message_info;
    // The texts are data: they go through "%s", never as a format of their own.
    void* window =
        g.message_dialog_new(nullptr, 0, type, gtk_buttons_none, "%s", content.primary.c_str());
    if (window == nullptr)
        return false;
    if (!content.secondary.empty())
        g.message_dialog_format_secondary_text(window, "%s", content.secondary.c_str());
    g.window_set_title(window, content.title.c_str());
    g.window_set_position(window, gtk_win_pos_center);
    if (std::string icon = main_bundle_icon_path(); !icon.empty()) {
        g.window_set_icon_from_file(window, icon.c_str(), nullptr);  // no icon is no failure
        // The application's icon in the dialog itself, in place of the generic one.
        if (void* pixbuf = g.pixbuf_new_from_file_at_scale(icon.c_str(), 64, 64, 1, nullptr)) {
            void* image = g.image_new_from_pixbuf(pixbuf);
            g.object_unref(pixbuf);
            g.message_dialog_set_image(window, image);
        }
    }
    void* default_button = nullptr;
    if (content.buttons.empty()) {
        // GTK's own OK would stay English: it translates nothing while the locale stays C.
        default_button = g.dialog_add_button(
            window, messages::text(messages::Text::button_ok).c_str(), gtk_response_ok);
    }
    const int default_response = content.buttons.empty() ? 0 : default_response_of(content);
    for (const auto& [label, response] : content.buttons) {
        void* button = g.dialog_add_button(window, label.c_str(), response);
        if (response == default_response && default_button == nullptr)
            default_button = button;
    }
    void* area = g.message_dialog_get_message_area(window);
    if (!content.details.empty())
        g.box_pack_start(area, details_area(g, content.details, content.detail_spans), 1, 1, 0);
    if (content.kind == DialogKind::progress) {
        // The text stands in a label of its own: a progress bar draws its text dimmed.
        dialog.progress_label = g.label_new("");
        g.label_set_xalign(dialog.progress_label, 0.0f);
        g.box_pack_start(area, dialog.progress_label, 0, 1, 0);
        dialog.progress_bar = g.progress_bar_new();
        g.box_pack_start(area, dialog.progress_bar, 0, 1, 0);
    }
    using Handler = void (*)();
    g.signal_connect_data(window, "response", reinterpret_cast<Handler>(on_response), &dialog,
                          nullptr, 0);
    g.widget_show_all(window);
    // The keyboard starts on the default button, not in the notes: Enter chooses it, Tab
    // reaches the other choices, and Escape closes the dialog (Later, or the forced offer's
    // Quit).
    if (default_button != nullptr)
        g.widget_grab_focus(default_button);
    dialog.window = window;
    return true;
}

// ---- Terminal ----

// The letter that answers for a button: its label's access key (the catalogue's labels mark one
// that no other button of a dialog shares), else the label's first letter, lower case.
char answer_letter(const std::string& label)
{
    if (const char key = messages::access_key(label); key != 0)
        return key;
    const char first = label.empty() ? '?' : label[0];
    return first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : first;
}

// The response that a typed line names: a button's label or its answer letter, in any case;
// the default button for an empty line; an unknown line closes the dialog, as Escape does,
// rather than guess.
int response_for_line(const DialogContent& content, std::string line)
{
    auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    const std::string blanks = " \t\r\n";
    line.erase(0, line.find_first_not_of(blanks));
    line.erase(line.find_last_not_of(blanks) + 1);
    line = lower(line);
    for (const auto& [label, response] : content.buttons) {
        const std::string name = lower(messages::without_access_mark(label));
        if (!line.empty() && (line == name || (line.size() == 1 && line[0] == answer_letter(label))))
            return response;
    }
    return line.empty() ? default_response_of(content) : dialog_closed;
}

// "Install or Later? [I/l] ": the buttons from right to left, the default one's letter capital
// as the answer to an empty line, in the words of the message catalogue.
std::string question_for(const DialogContent& content)
{
    std::string names;
    std::string letters;
    for (std::size_t i = content.buttons.size(); i-- > 0;) {
        const std::string label = messages::without_access_mark(content.buttons[i].first);
        names = names.empty() ? label : messages::text(messages::Text::terminal_or, {names, label});
        char letter = answer_letter(content.buttons[i].first);
        if (content.buttons[i].second == default_response_of(content) && letter >= 'a' && letter <= 'z')
            letter = static_cast<char>(letter - 'a' + 'A');
        letters += (letters.empty() ? "" : "/") + std::string(1, letter);
    }
    return messages::text(messages::Text::terminal_question, {names, letters});
}

// On the reading thread: one line from standard input, or none when it ends or reading stops.
std::optional<std::string> read_line(int stop_fd)
{
    std::string line;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (fds[1].revents != 0)
            return std::nullopt;
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n')
            return line;
        line += c;
    }
}

// Set once the application runs (main thread only): standard input is the application's then.
bool terminal_left_to_application = false;

bool open_terminal(const DialogContent& content, const std::shared_ptr<Dialog>& dialog)
{
    if (!content.may_ask_on_terminal || terminal_left_to_application || !isatty(STDIN_FILENO))
        return false;
    std::string text = content.primary + "\n";
    if (!content.secondary.empty())
        text += content.secondary + "\n";
    if (!content.details.empty())
        text += "\n" + content.details + "\n";
    const bool progress = content.kind == DialogKind::progress;
    if (content.buttons.empty()) {
        write_stderr(text);
        if (!progress)
            post_answer(dialog, 0);
        return true;
    }
    int stop[2];
    if (pipe(stop) != 0)
        return false;
    // A progress dialog's one button cancels it and answers any line: the user presses Enter.
    const std::string ask =
        progress ? messages::text(messages::Text::terminal_press_enter_to_cancel) + "\n"
                 : question_for(content);
    write_stderr(text + ask);
    dialog->stop_reading = stop[1];
    std::thread([dialog, content, progress, read_end = stop[0]] {
        const std::optional<std::string> line = read_line(read_end);
        close(read_end);
        if (line)
            post_answer(dialog, progress ? content.buttons.front().second : response_for_line(content, *line));
        else if (!progress)
            post_answer(dialog, dialog_closed);
    }).detach();
    return true;
}

}  // namespace

Dialog* dialog_open(DialogContent content, std::function<void(int response)> answered)
{
    auto dialog = std::make_shared<Dialog>();
    dialog->kind = content.kind;
    dialog->answered = std::move(answered);
    dialog->self = dialog;
    if (const Gtk* g = gtk()) {
        if (open_gtk(*g, content, *dialog))
            return dialog.get();
    }
    if (open_terminal(content, dialog))
        return dialog.get();
    dialog->self.reset();
    return nullptr;
}

void dialog_set_progress(Dialog* dialog, double fraction, const std::string& text)
{
    if (dialog == nullptr || dialog->done || dialog->kind != DialogKind::progress)
        return;
    const bool known = fraction >= 0 && std::isfinite(fraction);
    const double bounded = known ? std::fmin(fraction, 1.0) : 0.0;
    if (dialog->progress_bar != nullptr) {
        if (const Gtk* g = gtk()) {
            if (known)
                g->progress_bar_set_fraction(dialog->progress_bar, bounded);
            else
                g->progress_bar_pulse(dialog->progress_bar);
            std::string shown = text;
            if (known)
                shown += (text.empty() ? "" : " (") + std::to_string(static_cast<int>(bounded * 100)) + "%" +
                         (text.empty() ? "" : ")");
            g->label_set_text(dialog->progress_label, shown.c_str());
        }
        return;
    }
    std::string line = "\r" + text;
    if (known)
        line += (text.empty() ? "" : " ") + std::to_string(static_cast<int>(bounded * 100)) + "%";
    write_stderr(line);
    dialog->progress_line_open = true;
}

void dialogs_leave_terminal_to_application()
{
    terminal_left_to_application = true;
}

void dialog_close(Dialog* dialog)
{
    if (dialog == nullptr || dialog->done)
        return;
    dialog->done = true;
    const std::shared_ptr<Dialog> keep = dialog->self;
    dialog->self.reset();
    if (dialog->window != nullptr) {
        if (const Gtk* g = gtk())
            g->widget_destroy(dialog->window);
        dialog->window = nullptr;
    }
    if (dialog->progress_line_open)
        write_stderr("\n");
    if (dialog->stop_reading >= 0) {
        close(dialog->stop_reading);  // the reading thread sees its pipe end and stops
        dialog->stop_reading = -1;
    }
}

}  // namespace tavrel::platform
