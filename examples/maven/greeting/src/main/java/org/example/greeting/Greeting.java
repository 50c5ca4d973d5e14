package org.example.greeting;

/** The library module of the Maven sample: the application's one line. */
public final class Greeting {
    private Greeting() {
    }

    public static String line(String from) {
        return "Hello from the greeting library, called by " + from;
    }
}
