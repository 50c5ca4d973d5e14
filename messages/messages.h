// The one catalogue of the texts a user reads: the update offers, the progress dialog, the
// update's error dialogs, the terminal's questions, the launcher's alert around an application
// that failed and the roll-back message. A row per text, in English, German, French and
// Spanish; {1} to {9} stand for the arguments, so that a translation may put them in its own
// order. Log lines are not here: they stay English. Looking a text up reads the environment
// once, at the first text shown, never at a normal start.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "messages/language.h"

namespace tavrel::messages {

enum class Text : unsigned short {
    // The update offer
    update_title,
    offer_available,
    offer_ready,
    offer_important,
    offer_versions_available,
    offer_versions_ready,
    offer_failed_before,
    offer_skipped_before,
    offer_question_forced,
    offer_question_important,
    offer_question,
    offer_download_by_hand,
    button_install,
    button_later,
    button_skip,
    button_install_at_quit,
    button_quit,
    button_cancel,
    button_ok,
    // Release notes
    notes_image,
    notes_image_described,
    notes_cut,
    // Why an update cannot be installed here
    not_installable,
    not_installable_no_download,
    not_installable_download,
    reason_no_update_key,
    reason_invalid_update_key,
    reason_no_download,
    reason_host_cannot_download,
    reason_folder_missing,
    reason_other_owner,
    reason_parent_not_writable,
    reason_replace_yourself,
    // Outcomes of a check and an install
    install_failed,
    install_not_downloaded,
    up_to_date,
    up_to_date_details,
    check_failed,
    feed_not_downloaded,
    feed_http_status,
    feed_http_status_for,
    feed_no_data,
    feed_no_item_with_version,
    check_no_feed_url,
    check_no_bundle_version,
    check_not_started,
    feed_refused,
    feed_cannot_be_checked,
    feed_not_read,
    feed_no_signature_line,
    feed_signature_not_base64,
    feed_rotation_not_base64,
    feed_rotation_not_trusted,
    feed_not_signed_by_trusted_key,
    feed_no_bundle_identifier,
    feed_no_sequence,
    feed_no_expiry,
    feed_expired,
    feed_for_other_application,
    feed_older_than_accepted,
    feed_not_xml,
    feed_declares_entities,
    feed_no_channel,
    url_timed_out,
    url_cannot_find_host,
    url_cannot_connect,
    url_connection_lost,
    url_secure_connection_failed,
    url_not_found,
    url_unknown_error,
    url_bad_url,
    url_unsupported_url,
    url_too_many_redirects,
    url_exceeds_maximum_size,
    install_address_not_secure,
    install_no_digest,
    install_no_length,
    install_cannot_verify,
    install_cannot_download_here,
    install_cannot_download_into,
    install_not_installed,
    room_needed,
    room_cannot_unpack,
    room_too_few_files,
    room_after,
    room_beyond_declared,
    room_beyond_free,
    room_free_some,
    megabytes,
    installing,
    megabytes_of,
    decimal_separator,
    // The terminal
    terminal_or,
    terminal_question,
    terminal_press_enter_to_cancel,
    // The launcher
    internal_error,
    unknown_error,
    the_application,
    rolled_back,
    rolled_back_details,
    restored_cannot_start,
    replaced_cannot_start,
    // The launcher's fatal lines
    launch_configuration_damaged,
    java_thread_not_started,
    jvm_not_created,
    executable_path_too_long,
    path_holds_colon,
    no_main_method,
    updater_natives_missing,
    count
};

// A text with its arguments, kept so that it can be shown in the user's language and logged in
// English. An empty message (`present` false) says nothing.
struct Message {
    Text id = Text::count;
    std::vector<std::string> arguments;
    bool present() const { return id != Text::count; }
};

// The catalogue's text of `id` in `language`, its {N} not filled; empty for no row.
std::string_view pattern(Text id, Language language);

// The text with each {N} replaced by the Nth argument (none given: empty).
std::string text_in(Language language, Text id, std::initializer_list<std::string_view> arguments = {});
std::string text_in(Language language, const Message& message);
// In the language of shown texts (shown_language()).
std::string text(Text id, std::initializer_list<std::string_view> arguments = {});
std::string text(const Message& message);
// In English, for the log line that repeats what a dialog says.
std::string english(const Message& message);

// A button's label marks its access key with '_' before it, as GTK reads a label; a terminal
// takes the same letter as the answer. The key in lower case ASCII, 0 when the label has none.
char access_key(std::string_view label);
// The label as it reads, without the mark.
std::string without_access_mark(std::string_view label);

}  // namespace tavrel::messages
