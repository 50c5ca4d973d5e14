// Fuzz target: release notes as the offer formats them, and Markdown as publish turns it into
// notes. Every span is printable UTF-8 with a link that is empty or http(s)/mailto, no two
// neighbours share style and link, the notes stay within their bound, and Markdown always
// gives notes that parse the same way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/src/display_text.h"
#include "framework/src/release_notes.h"
#include "tests/fuzz/fuzz_check.h"
#include "tools/pack/markdown.h"

namespace {

using tavrel::fuzz::check;

void check_spans(std::string_view notes)
{
    const auto spans = tavrel::update::note_spans(notes);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto& span = spans[i];
        check(tavrel::update::printable(span.text) == span.text, "span text is printable");
        std::string scheme = span.link.substr(0, 8);
        for (char& c : scheme)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        check(span.link.empty() || scheme.starts_with("http://") || scheme.starts_with("https://") ||
                  scheme.starts_with("mailto:"),
              "a link is http, https or mailto");
        check(i == 0 || spans[i - 1].style != span.style || spans[i - 1].link != span.link,
              "neighbouring spans differ");
        bytes += span.text.size();
    }
    check(bytes <= 4 * tavrel::update::max_note_characters + 200, "notes stay within their bound");
    (void)tavrel::update::note_text(spans);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = tavrel::fuzz::as_text(data, size);
    check_spans(text);
    check_spans(tavrel::markdown_to_html(text));
    return 0;
}
