package quenmar.tavrel.launcher;

import java.util.IdentityHashMap;
import java.util.Map;

/** The text of the alert about an exception that escaped the application. */
final class ExceptionText {
    private ExceptionText() {
    }

    /** See {@link Launcher#fromException}. */
    static String of(Throwable t) {
        if (t == null) {
            return "An unknown error occurred.";
        }
        try {
            StringBuilder text = new StringBuilder();
            appendWithPlace(text, t);
            Throwable root = rootCause(t);
            if (root != t) {
                text.append("\nRoot cause: ");
                appendWithPlace(text, root);
            }
            return text.toString();
        } catch (RuntimeException | LinkageError | StackOverflowError e) {
            // An exception whose own methods fail still deserves a text.
            return t.getClass().getName();
        }
    }

    private static void appendWithPlace(StringBuilder text, Throwable t) {
        text.append(Launcher.describe(t));
        StackTraceElement[] frames = t.getStackTrace();
        if (frames != null && frames.length > 0 && frames[0] != null) {
            text.append("\nat ").append(place(frames[0]));
        }
    }

    /** class.method(file:line), without the module prefix that StackTraceElement adds. */
    private static String place(StackTraceElement frame) {
        StringBuilder place = new StringBuilder();
        place.append(frame.getClassName()).append('.').append(frame.getMethodName()).append('(');
        if (frame.isNativeMethod()) {
            place.append("Native Method");
        } else if (frame.getFileName() == null) {
            place.append("Unknown Source");
        } else {
            place.append(frame.getFileName());
            if (frame.getLineNumber() >= 0) {
                place.append(':').append(frame.getLineNumber());
            }
        }
        return place.append(')').toString();
    }

    /** The last exception of the cause chain; a chain that loops ends where it would repeat. */
    private static Throwable rootCause(Throwable t) {
        Map<Throwable, Boolean> seen = new IdentityHashMap<Throwable, Boolean>();
        Throwable root = t;
        seen.put(root, Boolean.TRUE);
        for (Throwable cause = root.getCause(); cause != null && !seen.containsKey(cause); cause = cause.getCause()) {
            seen.put(cause, Boolean.TRUE);
            root = cause;
        }
        return root;
    }
}
