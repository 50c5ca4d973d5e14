package quenmar.tavrel.maven;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugin.logging.Log;

/**
 * Runs the installed tavrel-pack with an argument list, never through a shell, so that no value
 * of the build can change what the command does; its output goes to Maven's log line by line.
 */
final class TavrelPack {
    private final String executable;
    private final List<String> arguments = new ArrayList<String>();

    TavrelPack(String executable, String command) {
        this.executable = executable;
        arguments.add(command);
    }

    /** Adds "--name=value", so that a value beginning with "-" stays a value. */
    TavrelPack option(String name, Object value) {
        if (value != null) {
            arguments.add("--" + name + "=" + value);
        }
        return this;
    }

    TavrelPack file(String name, File value) {
        return option(name, value == null ? null : value.getPath());
    }

    TavrelPack each(String name, List<?> values) {
        if (values != null) {
            for (Object value : values) {
                option(name, value);
            }
        }
        return this;
    }

    TavrelPack flag(String name, boolean set) {
        if (set) {
            arguments.add("--" + name);
        }
        return this;
    }

    /** Appends words as they are, after everything else (the training run's arguments). */
    TavrelPack rest(List<String> words) {
        arguments.addAll(words);
        return this;
    }

    void run(Log log) throws MojoExecutionException {
        List<String> command = new ArrayList<String>();
        command.add(executable);
        command.addAll(arguments);
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        int status;
        try {
            Process process = builder.start();
            process.getOutputStream().close();
            BufferedReader output = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
            for (String line = output.readLine(); line != null; line = output.readLine()) {
                log.info(line);
            }
            status = process.waitFor();
        } catch (IOException e) {
            throw new MojoExecutionException("cannot run " + executable + ": " + e.getMessage()
                    + "; install tavrel or set tavrel.pack to the path of tavrel-pack", e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new MojoExecutionException("interrupted while " + executable + " ran", e);
        }
        if (status != 0) {
            throw new MojoExecutionException(executable + " " + arguments.get(0) + " failed with status "
                    + status + " (its output is above)");
        }
    }
}
