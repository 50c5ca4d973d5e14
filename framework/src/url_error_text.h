// The URL session's errors as the user reads them: its own texts (English in errors and logs)
// in the user's language, for the dialogs that say why a check or an install failed.
#pragma once

#include <string>

#include "messages/messages.h"
#include "platform/url_session.h"

namespace tavrel::update {

// The error's text in the user's language where the catalogue has the session's text for its
// code; the detail after that text (in parentheses) stays as it came. Any other error's text is
// given as it came.
std::string url_error_as_shown(const platform::UrlError& error,
                               messages::Language language = messages::shown_language());

}  // namespace tavrel::update
