package quenmar.tavrel.launcher;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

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
     * Loads the main class through the system class loader, without initialising it, and finds
     * its main method. As under the JDK's launcher, the class's static initialiser then runs when
     * the main method is called, on the thread with the application's frames only: a toolkit it
     * starts names the application after the main class, and an exception it throws is the
     * application's.
     *
     * @param mainClassName the fully qualified class name, in dotted form
     * @throws LaunchException when the class is not found, cannot be loaded, or has no
     *     {@code public static void main(String[])}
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
        // Made by a class of its own, which is loaded only when an application fails: this one
        // is loaded and verified on every start, so it holds no more than the start needs.
        return ExceptionText.of(t);
    }

    /** The class and message, as toString gives them, or the class alone when that fails. */
    static String describe(Throwable t) {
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
}
