package quenmar.tavrel.launcher;

/**
 * The application's entry point could not be resolved. The message says why in words a user
 * understands; the cause, when there is one, is what the Java platform reported.
 */
public final class LaunchException extends Exception {
    private static final long serialVersionUID = 1L;

    LaunchException(String message, Throwable cause) {
        super(message, cause);
    }
}
