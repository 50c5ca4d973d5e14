package quenmar.tavrel.launcher;

import java.lang.reflect.Method;

/** A Java-side launcher without fromException. */
public final class Launcher {
    public static Method mainMethod;
    public static Class<?> clazz;

    private Launcher() {
    }

    public static void prepare(String mainClassName) throws Exception {
        clazz = Class.forName(mainClassName, false, ClassLoader.getSystemClassLoader());
        mainMethod = clazz.getMethod("main", String[].class);
    }
}
