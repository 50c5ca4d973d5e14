package org.example.app;

import org.example.greeting.Greeting;

import quenmar.tavrel.updater.OnlineUpdater;

/** The application module of the Maven sample: one line, and an update check on "--check". */
public final class Main {
    private Main() {
    }

    public static void main(String[] args) {
        System.out.println(Greeting.line("the Maven sample " + System.getProperty("app.version", "outside a bundle")));
        if (args.length > 0 && args[0].equals("--check")) {
            OnlineUpdater.checkForUpdates();
        }
    }
}
