package quenmar.tavrel.launcher;

import java.lang.reflect.Method;

/**
 * A stand-in for the Java-side launcher that misbehaves on request: the system property
 * t.prepare ("null-method", "null-class") leaves a field unset, and t.fromException ("throw",
 * "null", "empty") makes fromException fail, give null or give an empty text.
 */
public final class Launcher {
    public static Method mainMethod;
    public static Class<?> clazz;

    private Launcher() {
    }

    public static void prepare(String mainClassName) throws Exception {
        Class<?> mainClass = Class.forName(mainClassName, false, ClassLoader.getSystemClassLoader());
        String mode = System.getProperty("t.prepare", "");
        mainMethod = mode.equals("null-method") ? null : mainClass.getMethod("main", String[].class);
        clazz = mode.equals("null-class") ? null : mainClass;
    }

    public static String fromException(Throwable t) {
        String mode = System.getProperty("t.fromException", "");
        if (mode.equals("throw")) {
            throw new UnsupportedOperationException("fromException fails on purpose");
        }
        if (mode.equals("null")) {
            return null;
        }
        if (mode.equals("empty")) {
            return "";
        }
        return "scripted text for " + t.getClass().getName();
    }
}
