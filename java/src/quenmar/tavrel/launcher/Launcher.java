package quenmar.tavrel.launcher;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.IdentityHashMap;
import java.util.Map;

/**
 * The Java side of the native launcher. The launcher calls {@link #prepare} with the main class
 * name, reads {@link #mainMethod} and {@link #clazz}, and calls the main method itself; when an
 * exception escapes it, {@link #fromException} makes the text of the alert.
 */
public final class Launcher {
    /** The application's {@code public static void main(String[])}, set by {@link #prepare}. */
    public static Method mainMethod;

    /** The application's main class, set by {@link #prepare}. */
    public static Class<?> clazz;

    private Launcher() {
    }

    /**
     * Loads and initialises the main class through the system class loader and finds its main
     * method.
     *
     * @param mainClassName the fully qualified class name, in dotted form
     * @throws LaunchException when the class is not found, cannot be loaded or initialised, or
     *     has no {@code public static void main(String[])}
     */
    public static void prepare(String mainClassName) throws LaunchException {
        ClassLoader loader = ClassLoader.getSystemClassLoader();
        String subject = "The application's main class " + mainClassName;
        Class<?> mainClass;
        try {
            mainClass = Class.forName(mainClassName, false, loader);
        } catch (ClassNotFoundException e) {
            throw new LaunchException(subject + " was not found on the class path.", e);
        } catch (LinkageError e) {
            throw new LaunchException(subject + " could not be loaded: " + describe(e), e);
        }

        Method main;
        try {
            main = mainClass.getMethod("main", String[].class);
        } catch (NoSuchMethodException e) {
            main = null;
        } catch (LinkageError e) {
            throw new LaunchException(subject + " could not be loaded: " + describe(e), e);
        }
        if (main == null || !Modifier.isStatic(main.getModifiers()) || main.getReturnType() != void.class) {
            throw new LaunchException(subject + " has no method public static void main(String[]).", null);
        }

        // Initialised here rather than on the first call, so that a failing static initialiser
        // is reported with the class it belongs to.
        try {
            Class.forName(mainClassName, true, loader);
        } catch (ExceptionInInitializerError e) {
            Throwable cause = e.getCause() != null ? e.getCause() : e;
            throw new LaunchException(subject + " failed to initialise: " + describe(cause), cause);
        } catch (ClassNotFoundException | LinkageError e) {
            throw new LaunchException(subject + " could not be loaded: " + describe(e), e);
        }

        mainMethod = main;
        clazz = mainClass;
    }

    /**
     * A short text for the user about an exception that escaped the application: its class and
     * message, where it was thrown, and the root of its cause chain when that is another one.
     *
     * @param t the exception
     * @return the text, never null
     */
    public static String fromException(Throwable t) {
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
        text.append(describe(t));
        StackTraceElement[] frames = t.getStackTrace();
        if (frames != null && frames.length > 0 && frames[0] != null) {
            text.append("\nat ").append(place(frames[0]));
        }
    }

    /** The class and message, as toString gives them, or the class alone when that fails. */
    private static String describe(Throwable t) {
        try {
            String description = t.toString();
            if (description != null) {
                return description;
            }
        } catch (RuntimeException | LinkageError e) {
            // fall through to the class name
        }
        return t.getClass().getName();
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
