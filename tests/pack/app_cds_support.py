"""The Java fixture of the class-data archive tests: one small application whose first argument
says how its training run goes (records its arguments or environment, fails, throws, never
ends), compiled once
per test module, and helpers to read what a bundle's JVM loaded from where."""

import os
import time

import tavrel_test
from tavrel_test import JDK_HOME

TRAINEE = """package trainee;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

public class Main {
    public static void main(String[] args) throws Exception {
        String mode = args.length > 0 ? args[0] : "";
        java.util.logging.Logger.getLogger("trainee").fine("loads the logging classes");
        switch (mode) {
            case "record":
                Files.write(Paths.get(args[1]), String.join("\\0", args).getBytes(StandardCharsets.UTF_8));
                break;
            case "environment":
                StringBuilder seen = new StringBuilder();
                for (String name : new String[] {"DISPLAY", "WAYLAND_DISPLAY", "FORCE_UPDATE_CHECK", "TAVREL_KEPT"}) {
                    String value = System.getenv(name);
                    seen.append(name).append(value == null ? " unset" : "=" + value).append("\\n");
                }
                Files.write(Paths.get(args[1]), seen.toString().getBytes(StandardCharsets.UTF_8));
                break;
            case "fail":
                System.err.println("Error: the training input is missing");
                System.exit(3);
                break;
            case "throw":
                throw new IllegalStateException("training broke");
            case "window":
                // A window application: shows a frame (its DISPLAY recorded first), then either
                // ends (exit) or waits to be ended, as a desktop application does (stay).
                Files.write(Paths.get(args[1]), String.valueOf(System.getenv("DISPLAY")).getBytes(StandardCharsets.UTF_8));
                javax.swing.SwingUtilities.invokeAndWait(() -> {
                    javax.swing.JFrame frame = new javax.swing.JFrame("trainee");
                    frame.add(new javax.swing.JLabel("training"));
                    frame.pack();
                    frame.setVisible(true);
                });
                if (args.length > 2 && args[2].equals("stay"))
                    Thread.sleep(Long.MAX_VALUE);
                System.exit(0);
                break;
            case "wait":
                Files.write(Paths.get(args[1]), "waiting".getBytes(StandardCharsets.UTF_8));
                Thread.sleep(Long.MAX_VALUE);
                break;
            case "stubborn":
                // Ignores the request to end: its shutdown never finishes.
                Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                    try {
                        Thread.sleep(Long.MAX_VALUE);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                }));
                Thread.sleep(Long.MAX_VALUE);
                break;
            case "hang":
                Process child = new ProcessBuilder("/bin/sleep", "600").start();
                Files.write(Paths.get(args[1]), Long.toString(child.pid()).getBytes(StandardCharsets.UTF_8));
                Thread.sleep(Long.MAX_VALUE);
                break;
            default:
                break;
        }
        System.out.println("trained " + mode);
    }
}
"""

MAIN_CLASS = "trainee.Main"

WITHOUT_ARCHIVE = "; the bundle is built without a class-data archive"


def make_trainee_jar(directory):
    """Compiles the fixture into directory/trainee.jar and returns its path."""
    source = os.path.join(directory, "src", "trainee", "Main.java")
    os.makedirs(os.path.dirname(source))
    with open(source, "w") as f:
        f.write(TRAINEE)
    classes = os.path.join(directory, "classes")
    jar = os.path.join(directory, "trainee.jar")
    for command in ([os.path.join(JDK_HOME, "bin", "javac"), "-d", classes, source],
                    [os.path.join(JDK_HOME, "bin", "jar"), "--create", "--file", jar, "-C", classes, "."]):
        result = tavrel_test.run(command, timeout=60)
        assert result.returncode == 0, result.stderr
    return jar


def class_sources(log):
    """From `-Xlog:class+load` lines, each loaded class's source: "shared objects file" (the
    runtime's archive), "shared objects file (top)" (the application's archive), "jrt:/...",
    "file:...", and so on."""
    sources = {}
    for line in log.splitlines():
        marker = "[class,load] "
        if marker not in line or " source: " not in line:
            continue
        name, source = line.split(marker, 1)[1].split(" source: ", 1)
        sources[name] = source
    return sources


def has_ended(pid_text):
    """Whether the process is gone (or a zombie waiting to be reaped), waiting a little for it:
    a killed process's new parent may take a moment to reap it. Not timed: a fault shows as a
    process still alive after a generous wait."""
    stat = f"/proc/{int(pid_text)}/stat"
    for _ in range(500):
        try:
            with open(stat) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError):
            return True
        if state == "Z":
            return True
        time.sleep(0.01)
    return False


def find_aot_jdk(directory="/usr/lib/jvm"):
    """A JDK of version 25 or newer under `directory`, whose ahead-of-time cache --app-cds
    trains in one run; None when the machine has none (Debian 12 ships JDK 17 only)."""
    try:
        names = sorted(os.listdir(directory))
    except OSError:
        return None
    for name in names:
        home = os.path.join(directory, name)
        try:
            with open(os.path.join(home, "release")) as f:
                release = f.read()
        except OSError:
            continue
        for line in release.splitlines():
            if line.startswith('JAVA_VERSION="'):
                feature = line[len('JAVA_VERSION="'):].split(".")[0].rstrip('"')
                if feature.isdigit() and int(feature) >= 25 and os.path.isfile(os.path.join(home, "bin", "java")):
                    return home
    return None
