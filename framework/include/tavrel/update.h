/* The C interface of libtavrel-update.so, the feed-based update framework that a bundle ships in
 * Contents/Frameworks. This header is the library's only public surface; no C++ exception
 * crosses it. Controllers and their callbacks live on the host's main thread. */
#ifndef TAVREL_UPDATE_H
#define TAVREL_UPDATE_H

#ifdef __cplusplus
extern "C" {
#endif

#define TAVREL_UPDATE_API __attribute__((visibility("default")))

typedef struct TavrelUpdaterController TavrelUpdaterController;

/* What the host gives the framework: where the bundle's Info.plist is, a way to run work on
 * the main thread (the host's main queue), and a hook for the end of a check session. */
typedef struct TavrelUpdateHost {
    const char* info_plist_path;
    void (*run_on_main_queue)(void (*work)(void* context), void* context);
    /* Called on the main thread when the user closes the interface of a check session that
     * tavrel_updater_controller_check_for_updates started. May be null. */
    void (*check_session_ended)(void);
} TavrelUpdateHost;

/* The updater delegate. Both callbacks are optional (null) and run on the main thread. */
typedef struct TavrelUpdaterDelegate {
    void* context;
    /* The appcast has been downloaded and parsed. `appcast` is valid during the call only. */
    void (*did_finish_loading_appcast)(void* context, void* updater, void* appcast);
    /* The next automatic check will run after `delay` seconds. */
    void (*will_schedule_update_check_after_delay)(void* context, void* updater, double delay);
} TavrelUpdaterDelegate;

/* Creates the standard updater controller and starts its updater: automatic checks on the
 * schedule of the Info.plist key TavrelCheckInterval (seconds, default 86400) against the feed at
 * TavrelFeedURL. Copies `host` and `delegate`. Call on the main thread. Never returns null. */
TAVREL_UPDATE_API TavrelUpdaterController* tavrel_updater_controller_create(
    const TavrelUpdateHost* host, const TavrelUpdaterDelegate* delegate);

/* The check-for-updates action: checks the feed now and shows the outcome with user interface
 * (the newer version with Install / Later, "up to date", or the error). Main thread. */
TAVREL_UPDATE_API void tavrel_updater_controller_check_for_updates(
    TavrelUpdaterController* controller, void* sender);

/* The default version comparator: -1 when `a` is older than `b`, 0 same, 1 newer. */
TAVREL_UPDATE_API int tavrel_update_compare_versions(const char* a, const char* b);

#ifdef __cplusplus
}
#endif

#endif
