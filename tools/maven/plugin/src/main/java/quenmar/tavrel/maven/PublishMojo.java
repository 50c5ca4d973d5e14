package quenmar.tavrel.maven;

import java.io.File;
import java.io.IOException;

import org.apache.maven.plugin.AbstractMojo;
import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugins.annotations.Mojo;
import org.apache.maven.plugins.annotations.Parameter;
import org.apache.maven.project.MavenProject;

/**
 * Publishes the bundle into the update site folder with tavrel-pack publish. The secret key is
 * named by its file, given as keyFile or through the environment variable keyFileVariable
 * names; its content never passes through the build, and no parameter takes it.
 */
@Mojo(name = "publish", threadSafe = true)
public final class PublishMojo extends AbstractMojo {
    @Parameter(defaultValue = "${project}", readonly = true, required = true)
    private MavenProject project;

    @Parameter(property = "tavrel.pack", defaultValue = "tavrel-pack")
    private String tavrelPack;

    @Parameter(property = "tavrel.out", defaultValue = "${project.build.directory}/${project.artifactId}.app")
    private File bundle;

    /** The update site folder that the feed URL names. */
    @Parameter(property = "tavrel.site", required = true)
    private File site;

    /** The secret key file (from tavrel-pack generate-key). */
    @Parameter(property = "tavrel.keyFile")
    private File keyFile;

    /** The environment variable that holds the secret key file's path, when keyFile is not given. */
    @Parameter(property = "tavrel.keyFileVariable", defaultValue = "TAVREL_KEY_FILE")
    private String keyFileVariable;

    @Parameter(property = "tavrel.notes")
    private File notes;

    @Parameter(property = "tavrel.feedValidDays")
    private String feedValidDays;

    @Override
    public void execute() throws MojoExecutionException {
        File key = secretKeyFile();
        warnWhenInsideProject(key);
        new TavrelPack(tavrelPack, "publish").file("bundle", bundle).file("site", site).file("key", key)
                .file("notes", notes).option("feed-valid-days", feedValidDays).run(getLog());
    }

    private File secretKeyFile() throws MojoExecutionException {
        if (keyFile != null) {
            return keyFile;
        }
        String path = System.getenv(keyFileVariable);
        if (path == null || path.isEmpty()) {
            throw new MojoExecutionException("no update key: set keyFile (tavrel.keyFile) or the environment "
                    + "variable " + keyFileVariable + " to the path of the secret key file");
        }
        return new File(path);
    }

    // A key inside the project folder (the topmost one of a multi-module project, the parents
    // whose folders hold this one; a parent from a repository is none of them) is one commit away
    // from being published with the sources.
    private void warnWhenInsideProject(File key) {
        try {
            String top = project.getBasedir().getCanonicalPath() + File.separator;
            for (MavenProject parent = project.getParent(); parent != null; parent = parent.getParent()) {
                if (parent.getBasedir() != null) {
                    String folder = parent.getBasedir().getCanonicalPath() + File.separator;
                    if (top.startsWith(folder)) {
                        top = folder;
                    }
                }
            }
            if (key.getCanonicalPath().startsWith(top)) {
                getLog().warn("the update key " + key + " lies inside the project folder; keep it out of "
                        + "version control, or better outside the project");
            }
        } catch (IOException e) {
            getLog().debug("cannot compare the key's path with the project's: " + e.getMessage());
        }
    }
}
