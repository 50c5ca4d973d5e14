package quenmar.tavrel.launcher;

import java.lang.reflect.Method;

/** A Java-side launcher without prepare. */
public final class Launcher {
    public static Method mainMethod;
    public static Class<?> clazz;

    private Launcher() {
    }
}
