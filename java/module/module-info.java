// The Java-side launcher and updater as a module, so that tavrel-pack can link them into a
// bundle's jlink runtime and its class-data archive. On a class path (a linked JDK, or Java 8)
// the jar is a plain jar and this file is ignored.
module quenmar.tavrel {
    exports quenmar.tavrel.launcher;
    exports quenmar.tavrel.updater;
}
