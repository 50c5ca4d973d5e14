package quenmar.tavrel.updater;

import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/**
 * Online updates of an application started by its native launcher: update checks on request, and
 * the quit before an installed update takes the application's place. The launcher binds the
 * native method when it starts the virtual machine; the check itself runs in the launcher.
 */
public final class OnlineUpdater {
    private static volatile boolean reportedUnavailable;
    private static final List<QuitListener> quitListeners = new CopyOnWriteArrayList<QuitListener>();

    /** Told, before the application quits so that an installed update can start in its place. */
    public interface QuitListener {
        /**
         * Called on a thread of its own before the application quits for an update; save the
         * user's work here. Shutdown hooks run afterwards, as on every {@code System.exit}.
         */
        void applicationWillQuitForUpdate();
    }

    private OnlineUpdater() {
    }

    private static native void nCheckForUpdates();

    private static native void nSetChannels(String names);

    /**
     * Chooses the update channels this installation sees besides the default one (for example
     * {@code setChannels("beta")}; none to see the default channel only), and remembers the
     * choice for later starts; it replaces the channels the bundle was packed with. A channel
     * name is 1 to 64 of a-z, 0-9, '.', '_' and '-', starting with a letter or digit.
     *
     * @throws IllegalArgumentException when a name is not a channel name
     * @throws IllegalStateException when the choice cannot be remembered
     * @throws UnsupportedOperationException when the application was not started by its native
     *     launcher
     */
    public static void setChannels(String... channels) {
        StringBuilder names = new StringBuilder();
        for (String channel : channels) {
            if (channel == null || channel.isEmpty() || channel.indexOf(',') >= 0
                    || channel.trim().length() != channel.length()) {
                throw new IllegalArgumentException("\"" + channel + "\" is not a channel name");
            }
            names.append(names.length() == 0 ? "" : ",").append(channel);
        }
        try {
            nSetChannels(names.toString());
        } catch (UnsatisfiedLinkError e) {
            throw new UnsupportedOperationException(
                    "Update channels are not available: the application was not started by its native launcher.");
        }
    }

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

    /** Adds a listener that is told before the application quits for an installed update. */
    public static void addQuitListener(QuitListener listener) {
        if (listener == null) {
            throw new NullPointerException("listener");
        }
        quitListeners.add(listener);
    }

    /** Removes a listener added with {@link #addQuitListener}. */
    public static void removeQuitListener(QuitListener listener) {
        quitListeners.remove(listener);
    }

    /**
     * Called by the native launcher once an update is installed: tells the listeners, in the
     * order they were added, then ends the application with {@code System.exit(0)}, on a thread
     * of its own (never a daemon) so that the caller returns at once. A listener that throws
     * does not keep the others from being told.
     */
    static void quitForUpdate() {
        Thread quit = new Thread(new Runnable() {
            @Override
            public void run() {
                for (QuitListener listener : quitListeners) {
                    try {
                        listener.applicationWillQuitForUpdate();
                    } catch (Throwable t) {
                        t.printStackTrace();
                    }
                }
                System.exit(0);
            }
        }, "tavrel-quit-for-update");
        // The launcher asks from a thread it attached as a daemon, whose daemon state a new
        // thread would take: then an application whose main method has returned would end in
        // DestroyJavaVM while its listeners save.
        quit.setDaemon(false);
        quit.start();
    }
}
