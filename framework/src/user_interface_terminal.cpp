// The updater's messages on the terminal, for sessions without a display: the message on
// standard error, and for an offer the question on standard input when that is a terminal.
// Without a terminal nobody can answer, so the offer is declined (Later).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "framework/src/user_interface.h"

namespace tavrel::update {
namespace {

void write_text(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// True when the line answers Install: "i" or "install" in any case, blanks around ignored.
bool answers_install(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t')) {
        line.pop_back();
    }
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) {
        ++start;
    }
    std::string word;
    for (std::size_t i = start; i < line.size(); ++i) {
        const char c = line[i];
        word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return word == "i" || word == "install";
}

bool ask_install()
{
    if (!isatty(STDIN_FILENO)) {
        write_text("Install or Later? Standard input is not a terminal: Later.\n");
        return false;
    }
    write_text("Install or Later? [i/L] ");
    std::fflush(stderr);
    std::string line;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            break;
        }
    }
    return answers_install(line);
}

}  // namespace

bool show_message_terminal(const Message& message)
{
    write_text(message.primary + "\n");
    if (!message.secondary.empty()) {
        write_text(message.secondary + "\n");
    }
    const bool install = message.offers_install && ask_install();
    std::fflush(stderr);
    return install;
}

}  // namespace tavrel::update
