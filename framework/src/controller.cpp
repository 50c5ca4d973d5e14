// The framework's C interface: the standard updater controller, its check-for-updates action and
// the default version comparator. Every entry point and every piece of work handed to the host's
// main queue catches all exceptions and logs them through the host. The controller is only
// touched on the main thread; workers download and parse, the scheduler thread only posts.
#include "tavrel/update.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "framework/src/background_download.h"
#include "framework/src/feed_check.h"
#include "framework/src/host.h"
#include "framework/src/install_session.h"
#include "framework/src/installer.h"
#include "framework/src/scheduler.h"
#include "framework/src/settings.h"
#include "framework/src/user_interface.h"
#include "install/install_steps.h"
#include "messages/language.h"
#include "messages/messages.h"
#include "update_format/notes_language.h"
#include "update_format/version_compare.h"
#include "install/state_file.h"

using tavrel::update::CheckOutcome;

// Lives until the process ends: workers and the scheduler thread keep its address.
struct TavrelUpdaterController {
    std::optional<tavrel::update::Host> host;  // none: the controller does nothing
    TavrelUpdaterDelegate delegate{};
    tavrel::update::UpdateSettings settings;
    tavrel::update::FeedTrust trust;  // from the settings, what every feed is checked against
    std::filesystem::path bundle;     // the bundle folder that holds the Info.plist
    bool installing = false;          // main thread only: an install runs; nothing more is offered
    // Main thread only: an offer of an automatic check waits for its answer. Later automatic
    // checks open no other one meanwhile, so that a user who is away does not come back to a
    // pile of identical offers, one per check interval.
    bool automatic_offer_open = false;
    // Main thread only: the download in the background of an update an automatic check found,
    // while it runs. No offer of an automatic check opens meanwhile; one follows the download.
    std::shared_ptr<tavrel::update::BackgroundDownload> background;
    tavrel::update::CheckScheduler* scheduler = nullptr;  // created with the first schedule
    // Main thread only: user checks not yet ended, and user checks ever started.
    int open_user_sessions = 0;
    unsigned long user_checks_started = 0;
};

namespace {

using tavrel::update::current_exception_text;

enum class CheckKind { automatic, user };

void report(const TavrelUpdaterController& controller, const std::string& line)
{
    if (controller.host) {
        tavrel::update::log_line(*controller.host, line);
    }
}

void report_exception(const TavrelUpdaterController& controller, const char* where)
{
    report(controller, std::string(where) + " failed: " + current_exception_text());
}

// Ends a user check session when the last step of showing its outcome lets go of it: the
// answer to its last dialog, or at once when nothing could be shown.
struct UserSessionEnd {
    explicit UserSessionEnd(TavrelUpdaterController* ended) : controller(ended) {}
    UserSessionEnd(const UserSessionEnd&) = delete;
    UserSessionEnd& operator=(const UserSessionEnd&) = delete;
    TavrelUpdaterController* controller;
    ~UserSessionEnd()
    {
        --controller->open_user_sessions;
        if (controller->host->services.check_session_ended) {
            controller->host->services.check_session_ended();
        }
    }
};
using Session = std::shared_ptr<UserSessionEnd>;

tavrel::update::UpdateOffer offer_for(const TavrelUpdaterController& controller,
                                      const tavrel::update::AppcastItem& item)
{
    const auto [current, offered] = tavrel::update::versions_as_shown(
        controller.settings.display_version, controller.settings.bundle_version.value_or(""),
        item.short_version, item.version);
    return tavrel::update::UpdateOffer{
        controller.settings.app_name, current, offered,
        tavrel::update::notes_in_language(item, tavrel::messages::user_language()),
        item.enclosure ? item.enclosure->url : std::string(), {}};
}

// The install of the outcome's update into this bundle, without its end.
tavrel::update::InstallSession install_session(const TavrelUpdaterController& controller,
                                               const CheckOutcome& outcome)
{
    tavrel::update::InstallSession install;
    install.host = *controller.host;
    install.bundle = controller.bundle;
    install.app_name = controller.settings.app_name;
    install.identifier = controller.settings.bundle_identifier;
    install.running_version = controller.settings.bundle_version.value_or("");
    install.item = *outcome.update;
    install.archive_key = *outcome.archive_key;
    return install;
}

// Whether the outcome's update can be installed here, once the user may replace the bundle.
bool is_installable(const TavrelUpdaterController& controller, const CheckOutcome& outcome)
{
    return outcome.archive_key && outcome.update->enclosure &&
           tavrel::update::can_download_files(*controller.host);
}

void install(TavrelUpdaterController* controller, const CheckOutcome& outcome, Session session)
{
    controller->installing = true;
    tavrel::install::install_step("install-chosen");
    tavrel::update::InstallSession install = install_session(*controller, outcome);
    // A download in the background writes the files this install reads: it stops first.
    if (const std::shared_ptr<tavrel::update::BackgroundDownload> background = controller->background) {
        install.before_install = [background] { background->cancel_and_wait(); };
    }
    install.ended = [controller, session]() mutable {
        controller->installing = false;
        session.reset();
    };
    tavrel::update::start_install(std::move(install));
}

// Install when I quit: the application's end installs the update, which is downloaded already;
// until then nothing more is offered.
void install_at_quit(TavrelUpdaterController* controller, const CheckOutcome& outcome)
{
    const std::string& app = controller->settings.app_name;
    const std::string what = app + " " + offer_for(*controller, *outcome.update).new_version;
    try {
        tavrel::update::install_at_process_end(install_session(*controller, outcome));
    } catch (const std::exception& e) {
        report(*controller, what + " cannot be installed when " + app + " quits (" + e.what() +
                                "); choose Install in its next offer instead.");
        return;
    }
    controller->installing = true;
    report(*controller, what + " is installed when " + app + " quits.");
}

// Skip This Version: automatic checks stop offering `version` (and older ones); a newer version,
// or a check the user asks for, offers it again.
void skip_version(const TavrelUpdaterController& controller, const tavrel::update::UpdateOffer& offer,
                  const std::string& version)
{
    const std::optional<std::filesystem::path> record =
        tavrel::update::skipped_version_path(controller.settings.bundle_identifier);
    try {
        if (!record) {
            throw std::invalid_argument("the bundle identifier \"" +
                                        controller.settings.bundle_identifier +
                                        "\" cannot name a state folder");
        }
        tavrel::install::remember_state_value(*record, "version", version);
        report(controller, offer.app_name + " " + offer.new_version +
                               " was skipped: automatic checks will not offer it again.");
    } catch (const std::exception& e) {
        report(controller, "Skipping " + offer.app_name + " " + offer.new_version +
                               " could not be recorded, so it may be offered again: " + e.what());
    }
}

// Offers the update, and installs it when the user chooses Install. A bundle the user may not
// replace is said in the offer itself, which then asks nothing; a copy that cannot install at
// all (no update key, so no verified feed) says so after Install. `session` (none for an
// automatic check) stays open until the user has answered, or the install has ended.
void offer_update(TavrelUpdaterController* controller, const CheckOutcome& outcome, Session session,
                  bool ready = false)
{
    if (controller->installing) {
        return;
    }
    const tavrel::update::Host& host = *controller->host;
    const tavrel::update::AppcastItem& item = *outcome.update;
    tavrel::update::UpdateOffer offer = offer_for(*controller, item);
    offer.failed_to_start_before = outcome.update_failed_to_start;
    offer.forced = host.services.quit_before_application != nullptr;
    offer.skipped_before = outcome.update_skipped;
    offer.critical = item.critical;
    offer.ready = ready;
    const bool installable = is_installable(*controller, outcome);
    if (installable) {
        offer.install_problem = tavrel::update::replace_problem(controller->bundle);
    }
    const bool automatic = !session;
    if (automatic) {
        controller->automatic_offer_open = true;
    }
    tavrel::update::show_update_offer(
        host, offer,
        [controller, &host, offer, outcome, session, installable,
         automatic](tavrel::update::OfferChoice choice) {
            if (automatic) {
                controller->automatic_offer_open = false;
            }
            if (choice == tavrel::update::OfferChoice::quit) {
                report(*controller, "Quit was chosen in the offer of " + offer.app_name + " " +
                                        offer.new_version + ", which is needed before it starts; "
                                        "the application does not start.");
                host.services.quit_before_application();
                return;
            }
            if (choice == tavrel::update::OfferChoice::skip) {
                skip_version(*controller, offer, outcome.update->version);
                return;
            }
            // An offer answered after Install was chosen in another one (an automatic offer
            // and a user's can both be open) starts no second install beside the first.
            if (choice == tavrel::update::OfferChoice::install_at_quit && installable &&
                !controller->installing) {
                install_at_quit(controller, outcome);
                return;
            }
            if (choice != tavrel::update::OfferChoice::install || controller->installing) {
                return;
            }
            if (installable) {
                install(controller, outcome, session);
                return;
            }
            using tavrel::messages::Text;
            const tavrel::messages::Message reason =
                !outcome.archive_key        ? outcome.not_installable
                : !outcome.update->enclosure ? tavrel::messages::Message{Text::reason_no_download, {}}
                                             : tavrel::messages::Message{Text::reason_host_cannot_download, {}};
            tavrel::update::show_not_installable(host, offer, reason, [session] {});
        });
}

void start_check(TavrelUpdaterController* controller, CheckKind kind);

// On the main thread once the download in the background has ended: a download that failed
// is one log line (the next automatic check tries again); one that is kept is offered as
// ready, unless an install runs or another offer is open (the next automatic check then finds
// it downloaded and offers it).
void background_ended(TavrelUpdaterController* controller, const CheckOutcome& outcome,
                      const tavrel::update::InstallOutcome& download)
{
    controller->background.reset();
    // Cancelled: an install the user chose took the download over.
    if (controller->installing || download.cancelled) {
        return;
    }
    const std::string what =
        controller->settings.app_name + " " + offer_for(*controller, *outcome.update).new_version;
    if (!download.prepared) {
        report(*controller, "The update to " + what + " was not downloaded in the background: " +
                                download.error + " The next automatic check tries again.");
        return;
    }
    if (controller->open_user_sessions == 0 && !controller->automatic_offer_open) {
        offer_update(controller, outcome, nullptr, true);
    }
}

// An update found by an automatic check: downloaded in the background first when the
// Info.plist asks for it and this copy can install it, else offered at once.
void offer_or_download(TavrelUpdaterController* controller, const CheckOutcome& outcome)
{
    const bool forced = controller->host->services.quit_before_application != nullptr;
    if (!controller->settings.download_in_background || forced ||
        !is_installable(*controller, outcome) ||
        tavrel::update::replace_problem(controller->bundle).present()) {
        offer_update(controller, outcome, nullptr);
        return;
    }
    controller->background = tavrel::update::start_background_download(
        install_session(*controller, outcome),
        [controller, outcome](const tavrel::update::InstallOutcome& download) {
            background_ended(controller, outcome, download);
        });
}

// Makes the next automatic check due after `delay` seconds and reports it to the delegate.
void schedule_check_after(TavrelUpdaterController* controller, double delay)
{
    if (!controller->scheduler) {
        controller->scheduler = new tavrel::update::CheckScheduler(
            [controller] {
                tavrel::update::post_to_main(*controller->host, [controller] {
                    start_check(controller, CheckKind::automatic);
                });
            },
            [controller](const std::string& line) { report(*controller, line); });
    }
    // The delegate is told the delay that is waited, which is bounded, not the one asked for.
    const double waited = controller->scheduler->schedule_after(delay);
    if (controller->delegate.will_schedule_update_check_after_delay) {
        controller->delegate.will_schedule_update_check_after_delay(controller->delegate.context,
                                                                    controller, waited);
    }
}

void schedule_next_check(TavrelUpdaterController* controller)
{
    schedule_check_after(controller, controller->settings.check_interval);
}

// On the main thread, once the worker has finished. An automatic check shows its offer only
// when no user check is open or was started while it ran (the host's forced path asks for one
// at once), and no offer of an earlier automatic check is still unanswered: that check or
// offer shows the outcome itself, and one offer is enough.
// `user_checks_before` is the count of user checks started when this check started.
void finish_check(TavrelUpdaterController* controller, CheckKind kind, CheckOutcome& outcome,
                  unsigned long user_checks_before)
{
    Session session;
    if (kind == CheckKind::user) {
        session = std::make_shared<UserSessionEnd>(controller);
    }
    if (!outcome.notice.empty()) {
        report(*controller, outcome.notice);
    }
    if (!outcome.warning.empty()) {
        report(*controller, outcome.warning);
    }
    // An automatic check reports every failure below; a user check shows it, and a refused
    // feed is worth a line in the log as well.
    if (kind == CheckKind::user && outcome.verification_failed) {
        report(*controller, outcome.error);
    }
    if (outcome.appcast) {
        for (const std::string& warning : outcome.appcast->warnings) {
            report(*controller, warning);
        }
        if (controller->delegate.did_finish_loading_appcast) {
            controller->delegate.did_finish_loading_appcast(controller->delegate.context,
                                                            controller, &*outcome.appcast);
        }
    }
    const auto& settings = controller->settings;
    const tavrel::update::Host& host = *controller->host;
    if (kind == CheckKind::automatic) {
        if (!outcome.held_back.empty()) {
            std::string versions;
            for (const std::string& version : outcome.held_back) {
                versions += (versions.empty() ? "" : ", ") + version;
            }
            report(*controller, "Not offered to this installation yet (another channel, or a "
                                "staged rollout that has not reached it): " + versions + ".");
        }
        if (outcome.result == CheckOutcome::Result::failed) {
            report(*controller, "The automatic update check failed: " + outcome.error);
        } else if (outcome.result == CheckOutcome::Result::update_available &&
                   outcome.update_failed_to_start) {
            // Offered again and again, it would install, fail and roll back in a loop; the
            // user may still ask for it.
            report(*controller, settings.app_name + " " + offer_for(*controller, *outcome.update).new_version +
                                    " is not offered: it failed to start when it was installed "
                                    "last time. Check for updates to install it all the same.");
        } else if (outcome.result == CheckOutcome::Result::update_available &&
                   outcome.update_skipped) {
            report(*controller, settings.app_name + " " + offer_for(*controller, *outcome.update).new_version +
                                    " is not offered: it was skipped. Check for updates to see it "
                                    "all the same.");
        } else if (outcome.result == CheckOutcome::Result::update_available &&
                   controller->open_user_sessions == 0 &&
                   controller->user_checks_started == user_checks_before &&
                   !controller->automatic_offer_open && !controller->background) {
            offer_or_download(controller, outcome);
        }
        schedule_next_check(controller);
        return;
    }
    switch (outcome.result) {
    case CheckOutcome::Result::update_available:
        offer_update(controller, outcome, session);
        break;
    case CheckOutcome::Result::up_to_date:
        tavrel::update::show_up_to_date(host, settings.app_name, settings.display_version,
                                        [session] {});
        break;
    case CheckOutcome::Result::failed:
        tavrel::update::show_check_error(host, settings.app_name, outcome.error,
                                         outcome.shown_error ? outcome.shown_error() : std::string(),
                                         [session] {});
        break;
    }
}

// On the download's worker: the outcome goes to the main thread to be finished there.
void hand_to_main(TavrelUpdaterController* controller, CheckKind kind,
                  unsigned long user_checks_before, CheckOutcome outcome)
{
    tavrel::update::post_to_main(*controller->host, [controller, kind, user_checks_before,
                                                     outcome = std::move(outcome)]() mutable {
        finish_check(controller, kind, outcome, user_checks_before);
    });
}

void start_check(TavrelUpdaterController* controller, CheckKind kind)
{
    if (kind == CheckKind::user) {
        ++controller->open_user_sessions;
        ++controller->user_checks_started;
    }
    const unsigned long user_checks_before = controller->user_checks_started;
    const auto& settings = controller->settings;
    if (!settings.feed_url || !settings.bundle_version) {
        // A packaging fault, yet what a user who asked for a check reads.
        const tavrel::messages::Text missing = !settings.feed_url
                                                   ? tavrel::messages::Text::check_no_feed_url
                                                   : tavrel::messages::Text::check_no_bundle_version;
        CheckOutcome outcome;
        outcome.error = tavrel::messages::text_in(tavrel::messages::Language::en, missing);
        outcome.shown_error = [missing] { return tavrel::messages::text(missing); };
        finish_check(controller, kind, outcome, user_checks_before);
        return;
    }
    try {
        tavrel::update::check_feed(*controller->host, *settings.feed_url, *settings.bundle_version,
                                   controller->trust, kind == CheckKind::user, settings.channels, [controller, kind, user_checks_before](CheckOutcome outcome) {
                                       hand_to_main(controller, kind, user_checks_before,
                                                    std::move(outcome));
                                   });
    } catch (...) {
        CheckOutcome outcome;
        outcome.error = "The update check could not start: " + current_exception_text();
        outcome.shown_error = [what = current_exception_text()] {
            return tavrel::messages::text(tavrel::messages::Text::check_not_started, {what});
        };
        finish_check(controller, kind, outcome, user_checks_before);
    }
}

// What feeds are checked against, from the Info.plist's identifier and key.
tavrel::update::FeedTrust feed_trust(const tavrel::update::UpdateSettings& settings)
{
    tavrel::update::FeedTrust trust;
    trust.bundle_identifier = settings.bundle_identifier;
    if (settings.public_key) {
        trust.bundle_key = tavrel::trust::public_key_from_base64(*settings.public_key);
        if (!trust.bundle_key) {
            trust.key_problem = {tavrel::messages::Text::reason_invalid_update_key, {}};
        }
    }
    return trust;
}

// A controller that does nothing, for when not even a controller can be allocated, so that the
// result is never null. Built in static storage without allocating, and never destroyed.
TavrelUpdaterController* inert_controller()
{
    alignas(TavrelUpdaterController) static unsigned char storage[sizeof(TavrelUpdaterController)];
    static TavrelUpdaterController* const controller = new (storage) TavrelUpdaterController();
    return controller;
}

void log_to(void (*log)(const char*), const std::string& line)
{
    if (log) {
        log(line.c_str());
    }
}

// The log of the host that started the last controller, for the comparator, which has no host
// of its own; null before any start.
std::atomic<void (*)(const char*)> comparator_log{nullptr};

}  // namespace

int tavrel_update_interface_version(void)
{
    return TAVREL_UPDATE_INTERFACE_VERSION;
}

TavrelUpdaterController* tavrel_updater_controller_start(const TavrelUpdateHost* host,
                                                         const TavrelUpdaterDelegate* delegate)
{
    void (*log)(const char*) = nullptr;
    try {
        std::string problem;
        std::optional<tavrel::update::Host> accepted =
            tavrel::update::accept_host(host, problem, &log);
        if (!accepted) {
            log_to(log, problem);
            return inert_controller();
        }
        comparator_log = log;
        auto* controller = new TavrelUpdaterController();
        if (delegate) {
            controller->delegate = *delegate;
        }
        controller->host = std::move(accepted);
        controller->settings = tavrel::update::read_update_settings(host->info_plist_path);
        if (host->info_plist_path) {
            controller->bundle =
                std::filesystem::path(host->info_plist_path).parent_path().parent_path();
        }
        controller->trust = feed_trust(controller->settings);
        if (controller->trust.key_problem.present()) {
            report(*controller, tavrel::messages::english(controller->trust.key_problem));
        }
        for (const std::string& problem_line : controller->settings.problems) {
            report(*controller, problem_line);
        }
        // The first automatic check waits (ten seconds unless the Info.plist says otherwise),
        // so that loading the network library does not slow the application's own start; a
        // check that the application or the user asks for is served at once all the same.
        if (controller->settings.feed_url && controller->settings.bundle_version) {
            if (controller->settings.first_check_delay > 0.0) {
                schedule_check_after(controller, controller->settings.first_check_delay);
            } else {
                start_check(controller, CheckKind::automatic);
            }
        }
        return controller;
    } catch (...) {
        try {
            log_to(log, "Starting the updater controller failed: " + current_exception_text());
        } catch (...) {
        }
        return inert_controller();
    }
}

void tavrel_updater_controller_check_for_updates(TavrelUpdaterController* controller, void*)
{
    if (!controller) {
        return;
    }
    try {
        if (!controller->host) {
            return;  // the inert controller; its start said why
        }
        // The open session will show its outcome; a request made meanwhile (a second click,
        // or a program asking in a loop) joins it rather than opening a dialog of its own.
        if (controller->open_user_sessions > 0) {
            return;
        }
        start_check(controller, CheckKind::user);
    } catch (...) {
        try {
            report_exception(*controller, "The check for updates");
        } catch (...) {
        }
    }
}

int tavrel_update_compare_versions(const char* a, const char* b)
{
    try {
        return tavrel::update::compare_versions(a ? a : "", b ? b : "");
    } catch (...) {
        // Said where the host can see it (on standard error before any controller started),
        // and the versions counted as equal, which neither offers nor refuses anything.
        try {
            const std::string line = "Comparing the versions " + std::string(a ? a : "") + " and " +
                                     std::string(b ? b : "") + " failed (" +
                                     tavrel::update::current_exception_text() +
                                     "); they count as equal.";
            if (void (*log)(const char*) = comparator_log.load()) {
                log(line.c_str());
            } else {
                std::fprintf(stderr, "tavrel-update: %s\n", line.c_str());
            }
        } catch (...) {
            std::fputs("tavrel-update: comparing two versions failed; they count as equal.\n", stderr);
        }
        return 0;
    }
}
