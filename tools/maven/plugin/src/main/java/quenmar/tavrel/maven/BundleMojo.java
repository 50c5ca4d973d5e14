package quenmar.tavrel.maven;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

import org.apache.maven.artifact.Artifact;
import org.apache.maven.plugin.AbstractMojo;
import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugins.annotations.LifecyclePhase;
import org.apache.maven.plugins.annotations.Mojo;
import org.apache.maven.plugins.annotations.Parameter;
import org.apache.maven.plugins.annotations.ResolutionScope;
import org.apache.maven.project.MavenProject;

/**
 * Builds the project's application bundle with tavrel-pack after the package phase: the
 * project's jar first on the class path, then its runtime dependencies in Maven's order; the
 * main class comes from the jar's manifest unless mainClass is given. Every other parameter is
 * the tavrel-pack bundle option of the same meaning.
 */
@Mojo(name = "bundle", defaultPhase = LifecyclePhase.PACKAGE,
      requiresDependencyResolution = ResolutionScope.RUNTIME, threadSafe = true)
public final class BundleMojo extends AbstractMojo {
    @Parameter(defaultValue = "${project}", readonly = true, required = true)
    private MavenProject project;

    /** The tavrel-pack to run: a path, or a name looked up on PATH. */
    @Parameter(property = "tavrel.pack", defaultValue = "tavrel-pack")
    private String tavrelPack;

    @Parameter(property = "tavrel.skip", defaultValue = "false")
    private boolean skip;

    /** The bundle folder to write; replaced when it is a bundle that tavrel-pack built. */
    @Parameter(property = "tavrel.out", defaultValue = "${project.build.directory}/${project.artifactId}.app")
    private File out;

    @Parameter(property = "tavrel.force", defaultValue = "true")
    private boolean force;

    @Parameter private String mainClass;
    @Parameter private String name;
    @Parameter private String identifier;
    @Parameter private String version;
    @Parameter private String revision;
    @Parameter private String vendor;
    @Parameter private String repositoryUrl;
    @Parameter private List<File> classDirs;
    @Parameter private List<File> natives;
    @Parameter private File icon;
    @Parameter private File splash;
    @Parameter private File resources;
    @Parameter private boolean console;
    @Parameter private boolean runOnMainThread;
    @Parameter private String stackSize;
    /** JVM options, in order. */
    @Parameter private List<String> jvmOptions;
    /** Built-in application arguments, in order, before the command line's. */
    @Parameter private List<String> arguments;
    @Parameter(property = "tavrel.feedUrl") private String feedUrl;
    /** The update key's public file (FILE.pub from tavrel-pack generate-key). */
    @Parameter(property = "tavrel.publicKey") private File publicKey;
    @Parameter private boolean allowInsecureFeed;
    @Parameter private boolean aggressiveUpdates;
    @Parameter private String checkInterval;
    @Parameter private String firstCheckDelay;
    /** The JDK whose runtime the bundle carries (default: tavrel-pack's). */
    @Parameter(property = "tavrel.runtime") private File runtime;
    @Parameter(property = "tavrel.linkRuntime", defaultValue = "false") private boolean linkRuntime;
    @Parameter private String modules;
    @Parameter private List<String> addModules;
    @Parameter private boolean unchecked;
    @Parameter private File launcher;
    /** Train a class-data archive: run the application once with these arguments (may be none). */
    @Parameter private List<String> appCdsArguments;
    @Parameter private boolean appCds;
    @Parameter private String appCdsTimeout;

    @Override
    public void execute() throws MojoExecutionException {
        if (skip) {
            getLog().info("tavrel bundle skipped (tavrel.skip)");
            return;
        }
        File jar = project.getArtifact().getFile();
        if (jar == null || !jar.isFile()) {
            throw new MojoExecutionException("the project has no jar to bundle yet; run the bundle goal "
                    + "in the package phase or later, in a project of packaging jar");
        }
        TavrelPack pack = new TavrelPack(tavrelPack, "bundle")
                .file("out", out).flag("force", force)
                .file("jar", jar).each("jar", runtimeJars())
                .option("main-class", mainClass).option("name", name).option("identifier", identifier)
                .option("version", version).option("revision", revision).option("vendor", vendor)
                .option("repository-url", repositoryUrl).each("class-dir", classDirs)
                .each("native", natives).file("icon", icon).file("splash", splash)
                .file("resources", resources).flag("console", console)
                .flag("run-on-main-thread", runOnMainThread).option("stack-size", stackSize)
                .each("option", jvmOptions).each("arg", arguments)
                .option("feed-url", feedUrl).file("public-key", publicKey)
                .flag("allow-insecure-feed", allowInsecureFeed).flag("aggressive-updates", aggressiveUpdates)
                .option("check-interval", checkInterval).option("first-check-delay", firstCheckDelay)
                .file("runtime", runtime).flag("link-runtime", linkRuntime).option("modules", modules)
                .each("add-modules", addModules).flag("unchecked", unchecked).file("launcher", launcher);
        if (appCds || appCdsArguments != null) {
            // --app-cds takes every word after it, so it comes last.
            pack.option("app-cds-timeout", appCdsTimeout).flag("app-cds", true)
                    .rest(appCdsArguments == null ? new ArrayList<String>() : appCdsArguments);
        }
        pack.run(getLog());
    }

    /** The jars of the runtime class path, the project's own left out. */
    private List<String> runtimeJars() {
        List<String> jars = new ArrayList<String>();
        for (Artifact artifact : project.getArtifacts()) {
            boolean runtimeScope = Artifact.SCOPE_COMPILE.equals(artifact.getScope())
                    || Artifact.SCOPE_RUNTIME.equals(artifact.getScope());
            File file = artifact.getFile();
            if (runtimeScope && artifact.getArtifactHandler().isAddedToClasspath() && file != null) {
                jars.add(file.getPath());
            }
        }
        return jars;
    }
}
