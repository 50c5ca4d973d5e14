package quenmar.tavrel.updater;

/** An updater class whose native method has another signature than the launcher's. */
public final class OnlineUpdater {
    private OnlineUpdater() {
    }

    private static native void nCheckForUpdates(int mode);

    public static void checkForUpdates() {
        nCheckForUpdates(0);
    }
}
