// The texts of the updater's interface, made fit for display, and the choice between the
// host's dialog and a log line when the host can show none. Feed text is made printable
// before it reaches a dialog, a terminal or the log.
#include "framework/src/user_interface.h"

#include <utility>

#include "framework/src/display_text.h"
#include "framework/src/installer.h"
#include "framework/src/release_notes.h"

namespace tavrel::update {
namespace {

// Turns the outcome of a check or an install into a dialog request, with an English log line as
// its substitute. The functions that build a request hand it to show, which cleans the texts,
// tries the host's dialog and otherwise logs. The user's answer comes back as one of the response
// numbers below: the offer maps it to an OfferChoice, while the other messages ignore it and just
// report that they are done. When no dialog opens, that report comes before the call returns.
constexpr int response_later = 1;
constexpr int response_install = 2;
constexpr int response_quit = 3;
constexpr int response_skip = 4;
constexpr int response_install_at_quit = 5;
// Given to the answer when no dialog could be shown; never a response of a shown dialog.
constexpr int response_not_shown = -2;

using messages::Text;
using messages::text;

std::string title_for(const std::string& app_name)
{
    return text(Text::update_title, {app_name});
}

// Shows the dialog, or logs `log_text` when the host can show none; `answered` gets the
// response, response_not_shown when nothing was shown.
void show(const Host& host, DialogRequest request, const std::string& log_text,
          std::function<void(int)> answered)
{
    // Cleaning the texts here covers every dialog, so the functions below can put names, versions
    // and error texts into a request as they came.
    request.title = printable(request.title);
    request.primary = printable(request.primary);
    request.secondary = printable(request.secondary);
    request.details = printable(request.details);
    // The answer is shared, so that it is called once, either way.
    auto shared = std::make_shared<std::function<void(int)>>(std::move(answered));
    // The callback holds its own reference to the answer, which keeps it alive after this function
    // has returned. Moving the answer into the callback instead would leave nothing to call below
    // when the host shows no dialog.
    if (open_dialog(host, request, [shared](int response) { (*shared)(response); })) {
        return;
    }
    // An empty text means that the caller's failure is logged elsewhere; the answer is still
    // given.
    if (!log_text.empty()) {
        log_line(host, printable(log_text));
    }
    (*shared)(response_not_shown);
}

// What `version` adds to `short_version`: "8" for 2.1 and 2.1.8, else the whole version.
std::string revision_of(const std::string& short_version, const std::string& version)
{
    // The dot belongs to the prefix, so that 2.1 is not taken for the start of 2.10.3, which would
    // otherwise give "0.3".
    const std::string prefix = short_version + ".";
    // The version must be longer than the prefix: "2.1." would leave an empty revision, and so is
    // given whole.
    if (version.size() > prefix.size() && version.starts_with(prefix)) {
        return version.substr(prefix.size());
    }
    // A version that does not build on the short one, such as 817 for 2.1, is shown as "2.1
    // (817)".
    return version;
}

}  // namespace

std::pair<std::string, std::string> versions_as_shown(const std::string& current_short,
                                                      const std::string& current_version,
                                                      const std::string& offered_short,
                                                      const std::string& offered_version)
{
    // The revisions are added only where they tell the two apart. The comparison is of plain
    // strings, so 2.1 and 2.1.0 count as different short versions and are shown bare.
    if (current_short != offered_short || current_version == offered_version) {
        return {current_short, offered_short};
    }
    return {current_short + " (" + revision_of(current_short, current_version) + ")",
            offered_short + " (" + revision_of(offered_short, offered_version) + ")"};
}

// The secondary text grows in a fixed order: the versions, then what happened with this version
// before, then either the question that fits the buttons or the reason why it cannot be installed.
void show_update_offer(const Host& host, const UpdateOffer& offer,
                       std::function<void(OfferChoice)> done)
{
    const bool asks = !offer.install_problem.present();
    DialogRequest request;
    request.title = title_for(offer.app_name);
    // Critical wins over ready in the headline; the line with the versions still says that a
    // critical update is ready.
    request.primary = text(offer.critical ? Text::offer_important
                           : offer.ready  ? Text::offer_ready
                                          : Text::offer_available,
                           {offer.app_name});
    request.secondary = text(offer.ready ? Text::offer_versions_ready : Text::offer_versions_available,
                             {offer.app_name, offer.new_version, offer.current_version});
    if (offer.failed_to_start_before) {
        request.secondary += " " + text(Text::offer_failed_before);
    }
    if (offer.skipped_before) {
        request.secondary += " " + text(Text::offer_skipped_before);
    }
    // Each set of buttons below contains Install, so the default names a real button whenever the
    // offer asks.
    request.default_response = response_install;
    // Forced is tested before critical, so an offer that is both gets Quit and Install, without
    // Later.
    if (asks && offer.forced) {
        request.secondary += " " + text(Text::offer_question_forced, {offer.app_name});
        request.buttons = {{text(Text::button_quit), response_quit},
                           {text(Text::button_install), response_install}};
    } else if (asks && offer.critical) {
        request.secondary += " " + text(Text::offer_question_important);
        request.buttons = {{text(Text::button_later), response_later},
                           {text(Text::button_install), response_install}};
    } else if (asks) {
        request.secondary += " " + text(Text::offer_question);
        request.buttons = {{text(Text::button_skip), response_skip},
                           {text(Text::button_later), response_later},
                           {text(Text::button_install), response_install}};
    }
    // Skip, Later, Install becomes Skip, Later, Install at quit, Install. The position before the
    // end exists because an offer that asks has at least two buttons. A forced offer is left out,
    // since its application has not started yet.
    if (asks && offer.ready && !offer.forced) {
        // Beside Install, which stays the last button and the default.
        request.buttons.insert(request.buttons.end() - 1,
                               {text(Text::button_install_at_quit), response_install_at_quit});
    }
    if (!asks) {
        request.secondary +=
            "\n" + replace_problem_text(offer.install_problem, messages::shown_language());
        if (!offer.download_url.empty()) {
            request.secondary +=
                "\n" + text(Text::offer_download_by_hand, {visible_url(offer.download_url)});
        }
    }
    // The plain text is built from the spans, not from the notes a second time, so both come from
    // one reading of the notes.
    request.detail_spans = note_spans(offer.release_notes);
    request.details = note_text(request.detail_spans);
    std::string log_text = offer.app_name + " " + offer.new_version +
                           (offer.ready ? " is ready to install; this is " : " is available; this is ") +
                           offer.current_version + ".";
    if (offer.failed_to_start_before) {
        log_text += " This version failed to start when it was installed last time, so the "
                    "version you have was restored.";
    }
    if (!offer.download_url.empty()) {
        log_text += " Download: " + visible_url(offer.download_url);
    }
    // Closing a forced offer is its Quit; an offer that asks nothing (install_problem) only
    // informs, and its end lets the application start.
    const bool closing_quits = offer.forced && asks;
    // The answer may come after the caller's offer is gone, so the callback keeps closing_quits by
    // value and no reference to the offer.
    show(host, std::move(request), log_text, [done = std::move(done), closing_quits](int response) {
        // Whatever is not named here counts as Later. That includes closing an ordinary offer and
        // response_not_shown, so a forced offer that could not be shown gives Later, not Quit.
        done(response == response_install ? OfferChoice::install
             : response == response_skip  ? OfferChoice::skip
             : response == response_install_at_quit ? OfferChoice::install_at_quit
             : response == response_quit || (closing_quits && response == TAVREL_DIALOG_CLOSED)
                 ? OfferChoice::quit
                 : OfferChoice::later);
    });
}

void show_not_installable(const Host& host, const UpdateOffer& offer, const messages::Message& reason,
                          std::function<void()> done)
{
    DialogRequest request;
    request.title = title_for(offer.app_name);
    request.primary = text(Text::not_installable);
    // The reason comes first, then a line that gives the download address, or a text without one
    // when the offer has none.
    request.secondary = text(reason) + "\n" +
                        (offer.download_url.empty()
                             ? text(Text::not_installable_no_download, {offer.app_name, offer.new_version})
                             : text(Text::not_installable_download,
                                    {offer.app_name, offer.new_version, visible_url(offer.download_url)}));
    // The same reason is used twice: in the user's language in the dialog, in English in the log.
    show(host, request, "This update cannot be installed here. " + messages::english(reason),
         [done = std::move(done)](int) { done(); });
}

void show_install_error(const Host& host, const std::string& app_name, const std::string& error,
                        std::function<void()> done)
{
    DialogRequest request;
    request.kind = TAVREL_DIALOG_ERROR;
    request.title = title_for(app_name);
    request.primary = text(Text::install_failed);
    request.secondary = error;
    // The install logs its failure itself, shown or not.
    show(host, request, "", [done = std::move(done)](int) { done(); });
}

void show_up_to_date(const Host& host, const std::string& app_name,
                     const std::string& current_version, std::function<void()> done)
{
    DialogRequest request;
    request.title = title_for(app_name);
    request.primary = text(Text::up_to_date);
    request.secondary = text(Text::up_to_date_details, {app_name, current_version});
    show(host, request, app_name + " " + current_version + " is currently the newest version available.",
         [done = std::move(done)](int) { done(); });
}

void show_check_error(const Host& host, const std::string& app_name, const std::string& error,
                      const std::string& shown_error,
                      std::function<void()> done)
{
    DialogRequest request;
    request.kind = TAVREL_DIALOG_ERROR;
    request.title = title_for(app_name);
    request.primary = text(Text::check_failed);
    // Only the dialog takes the translated error; the log line below keeps the original.
    request.secondary = shown_error.empty() ? error : shown_error;
    show(host, request, "The update check failed: " + error, [done = std::move(done)](int) { done(); });
}

}  // namespace tavrel::update
