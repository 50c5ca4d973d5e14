/* The C interface of libtavrel-update.so, the feed-based update framework that a bundle ships in
 * Contents/Frameworks. This header is the library's only public surface; no C++ exception
 * crosses it. The framework links no platform services of its own: the host hands it its log,
 * its main queue, its dialogs and its URL session here, so a process has one of each. */
#ifndef TAVREL_UPDATE_H
#define TAVREL_UPDATE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVREL_UPDATE_API __attribute__((visibility("default")))

/* The version of this interface. A host and a framework work together only when both speak the
 * same version: the host compares it with tavrel_update_interface_version() before it starts a
 * controller, and the framework compares the host's `interface_version` and `size`. New host
 * services are appended to TavrelUpdateHost; the framework reads none past the host's `size`.
 * (The first version's entry point, tavrel_updater_controller_create, is not exported, so a host
 * of that version finds no framework and runs without updates instead of passing a structure of
 * another shape.) */
#define TAVREL_UPDATE_INTERFACE_VERSION 2

typedef struct TavrelUpdaterController TavrelUpdaterController;

/* ---- Dialogs, shown by the host ----------------------------------------------------------
 * A dialog never blocks: dialog_open shows it and returns at once, and the host calls
 * `answered` later, once, on the main thread, when the user has chosen a button or closed the
 * window. The main queue keeps being served all the while. */

typedef struct TavrelDialog TavrelDialog; /* the host's handle of an open dialog */

enum {
    TAVREL_DIALOG_INFORMATION = 0,
    TAVREL_DIALOG_ERROR = 1,
    /* A progress line or bar with the buttons given (Cancel): dialog_set_progress updates it,
     * dialog_close takes it down without an answer. */
    TAVREL_DIALOG_PROGRESS = 2
};

/* The response of a window closed without a button (Escape, the window's close button). */
#define TAVREL_DIALOG_CLOSED (-1)

typedef struct TavrelDialogButton {
    const char* label;
    int response; /* passed to `answered`; not negative */
} TavrelDialogButton;

/* A run of formatted text in a dialog's details (release notes). */
enum {
    TAVREL_TEXT_BOLD = 1,
    TAVREL_TEXT_ITALIC = 2,
    TAVREL_TEXT_CODE = 4,
    TAVREL_TEXT_HEADING = 8
};

typedef struct TavrelTextSpan {
    const char* text; /* UTF-8; line breaks are "\n" */
    int style;        /* TAVREL_TEXT_* bits */
    /* An http, https or mailto URL that a click hands to the desktop's URL handler, or null.
     * The host never fetches it itself. */
    const char* link;
} TavrelTextSpan;

typedef struct TavrelDialogSpec {
    size_t size; /* sizeof(TavrelDialogSpec) as the framework was built */
    int kind;    /* TAVREL_DIALOG_* */
    const char* title;
    const char* primary;   /* the message */
    const char* secondary; /* the explanation under it; may be null */
    const char* details;   /* long text (release notes), shown in a scrolling area; may be null */
    /* The buttons from left to right. None: one OK button, whose response is 0. */
    const TavrelDialogButton* buttons;
    size_t button_count;
    /* Without a display, the dialog may ask on the terminal (standard error, answer on standard
     * input) instead: set only while no application runs that owns the terminal. */
    int may_ask_on_terminal;
    void (*answered)(void* context, int response);
    void* context;
    /* Appended: the button that Enter chooses in the window and an empty line on the terminal;
     * a response that no button has (TAVREL_DIALOG_CLOSED) means the first button. A host reads
     * it only when `size` covers it. */
    int default_response;
    /* Appended: `details` as formatted runs, for a host that can show formatting; `details`
     * stays their plain text (with each link's URL) for one that cannot. May be null. */
    const TavrelTextSpan* detail_spans;
    size_t detail_span_count;
} TavrelDialogSpec;

/* ---- The URL session, run by the host -------------------------------------------------- */

typedef struct TavrelUrlRequest {
    size_t size; /* sizeof(TavrelUrlRequest) as the framework was built */
    const char* url;
    int bypass_caches;
    double timeout_seconds;       /* idle: connecting, or a transfer that stalls */
    double total_timeout_seconds; /* the whole request; 0 for no bound beyond the idle one */
    size_t max_body_bytes;        /* a larger body fails the request */
} TavrelUrlRequest;

/* What a finished request gives; valid during the completion call only. */
typedef struct TavrelUrlResult {
    int has_body;
    const char* body;
    size_t body_size;
    int has_response;
    int is_http;
    long status_code;
    int has_error;
    const char* error_domain;
    long error_code;
    const char* error_description;
} TavrelUrlResult;

/* A download into a file, for installs: the bytes already in the file are kept and only the
 * rest is asked for (a range request); the whole file is bounded by `length`. */
typedef struct TavrelFileDownload {
    size_t size; /* sizeof(TavrelFileDownload) as the framework was built */
    const char* url;  /* https, or http to a loopback address */
    const char* path; /* made with mode 0600 when missing */
    unsigned long long length;
    double timeout_seconds; /* idle: connecting, or a transfer that stalls */
    /* Bytes so far and the whole length, on the downloading thread; return 0 to cancel. */
    int (*progress)(void* context, unsigned long long received, unsigned long long total);
    void* context;
} TavrelFileDownload;

/* ---- The host --------------------------------------------------------------------------- */

typedef struct TavrelUpdateHost {
    size_t size;           /* sizeof(TavrelUpdateHost) as the host was built */
    int interface_version; /* TAVREL_UPDATE_INTERFACE_VERSION as the host was built */
    const char* info_plist_path;
    /* A console application: the framework shows it no dialog and only logs what it finds. */
    int console_app;
    /* Dialogs of this controller may ask on the terminal (see TavrelDialogSpec): set by a host
     * that creates the controller before any application runs, to offer an update at once. */
    int may_ask_on_terminal;
    /* One line to the host's log (no line break); any thread. */
    void (*log)(const char* line);
    /* Runs `work` on the main thread, later, in submission order; any thread. */
    void (*run_on_main_queue)(void (*work)(void* context), void* context);
    /* Main thread. Shows the dialog and returns at once; null when no dialog can be shown here
     * (no display and no terminal to ask on), and `answered` is then never called. Copies
     * everything it keeps of the dialog's description. */
    TavrelDialog* (*dialog_open)(const TavrelDialogSpec* spec);
    /* Main thread. Sets the progress of a TAVREL_DIALOG_PROGRESS dialog: `fraction` from 0 to 1,
     * or negative when unknown, and a line of text (may be null). May be null. */
    void (*dialog_set_progress)(TavrelDialog* dialog, double fraction, const char* text);
    /* Main thread. Takes an open dialog down; `answered` is not called after this. The handle is
     * invalid after this call or after `answered` has run. */
    void (*dialog_close)(TavrelDialog* dialog);
    /* Starts the request and returns at once; `completion` runs once, on a worker thread (at
     * once, with an error, when the request cannot start). */
    void (*url_data_task)(const TavrelUrlRequest* request,
                          void (*completion)(void* context, const TavrelUrlResult* result),
                          void* context);
    /* Main thread: the user has closed the interface of a check session that
     * tavrel_updater_controller_check_for_updates started. May be null. */
    void (*check_session_ended)(void);
    /* Called on the main thread once an update is installed: asks the application to quit
     * through its ordinary exit path (its own listeners and shutdown hooks run), or ends the
     * process when no application runs yet. The process then becomes the new version. May be
     * null: the process then ends with exit(0). */
    void (*quit_application)(void);
    /* Runs the download on the calling thread (a worker of the framework) and calls `completion`
     * before it returns, with no body; its error is set unless the file is complete. May be
     * null: updates can then be offered but not installed. */
    void (*url_download_file)(const TavrelFileDownload* request,
                              void (*completion)(void* context, const TavrelUrlResult* result),
                              void* context);
    /* Set only on the controller that a host creates before any application runs because the
     * update must come first (aggressive mode): the offer's buttons are then Install and Quit,
     * and Quit (or closing the offer) calls this, which ends the process with status 0 before an
     * application starts. Null on every other controller, whose offers say Later. */
    void (*quit_before_application)(void);
    /* Set with quit_before_application: the newer version that the host read, unsigned, beside
     * the feed and that made it check before the application. A check of this controller that
     * finds the running version up to date records it as shown wrong, so that the host's next
     * starts do not wait for the same claim again. Null otherwise; copied at start. */
    const char* forced_by_version;
} TavrelUpdateHost;

/* The updater delegate. Both callbacks are optional (null) and run on the main thread. */
typedef struct TavrelUpdaterDelegate {
    void* context;
    /* The appcast has been downloaded and parsed. `appcast` is valid during the call only. */
    void (*did_finish_loading_appcast)(void* context, void* updater, void* appcast);
    /* The next automatic check will run after `delay` seconds. */
    void (*will_schedule_update_check_after_delay)(void* context, void* updater, double delay);
} TavrelUpdaterDelegate;

/* TAVREL_UPDATE_INTERFACE_VERSION as this framework was built. */
TAVREL_UPDATE_API int tavrel_update_interface_version(void);

/* Creates the standard updater controller and starts its updater: automatic checks on the
 * schedule of the Info.plist key TavrelCheckInterval (seconds, default 86400) against the feed at
 * TavrelFeedURL. Copies `host` and `delegate`. Call on the main thread. Never returns null; a
 * host of another interface version gets a controller that does nothing (one log line says so
 * when its log can be reached). */
TAVREL_UPDATE_API TavrelUpdaterController* tavrel_updater_controller_start(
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
