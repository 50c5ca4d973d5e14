package quenmar.tavrel.updater;

/**
 * Online update checks of an application started by its native launcher. The launcher binds the
 * native method when it starts the virtual machine; the check itself runs in the launcher.
 */
public final class OnlineUpdater {
    private static volatile boolean reportedUnavailable;

    private OnlineUpdater() {
    }

    private static native void nCheckForUpdates();

    /**
     * Asks for an update check with user interface and returns at once, from any thread. When
     * the application was not started by its native launcher (under a plain {@code java}
     * command, say), checks are not available: one line on standard error, and nothing else.
     */
    public static void checkForUpdates() {
        try {
            nCheckForUpdates();
        } catch (UnsatisfiedLinkError e) {
            if (!reportedUnavailable) {
                reportedUnavailable = true;
                System.err.println("Online update checks are not available: the application was not started by its native launcher.");
            }
        }
    }
}
