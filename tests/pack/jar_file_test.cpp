// What tavrel-pack reads from jars and from jdeps: manifest attributes (continuation lines,
// case, the main section only), Class-Path entries as files, and the module list after jdeps's
// warnings.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pack/class_path.h"
#include "tools/pack/jar_file.h"
#include "tools/pack/runtime_image.h"

namespace {

// Attribute names match in any case, and spaces around a value are dropped. The line break inside
// "/usr/shar" and the single space after it vanish, which joins the parts into
// /usr/share/java/jna-platform.jar. The double space makes no empty entry, and %20 stays encoded
// at this stage. The second Main-Class comes after the blank line that ends the main section, so
// it is ignored.
TEST(Manifest, ReadsMainClassAndClassPathOfTheMainSection)
{
    tavrel::JarManifest manifest = tavrel::parse_manifest(
        "Manifest-Version: 1.0\r\n"
        "main-class:  org.example.Main \r\n"
        "Class-Path: /usr/share/java/sqljet.jar /usr/share/java/jna.jar /usr/shar\r\n"
        " e/java/jna-platform.jar  lib/a%20b.jar\r\n"
        "\r\n"
        "Name: org/example/\r\n"
        "Main-Class: not.This\r\n");
    EXPECT_EQ(manifest.main_class, "org.example.Main");
    EXPECT_EQ(manifest.class_path,
              (std::vector<std::string>{"/usr/share/java/sqljet.jar", "/usr/share/java/jna.jar",
                                        "/usr/share/java/jna-platform.jar", "lib/a%20b.jar"}));
}

// An attribute present without a value counts as missing: Main-Class gives nullopt, not an empty
// string. In the last text the leading blank line ends the main section at once, so the attribute
// after it is not seen.
TEST(Manifest, EmptyOrMissingAttributes)
{
    for (const char* text : {"", "Manifest-Version: 1.0\n", "Main-Class:\nClass-Path:   \n",
                             "\nMain-Class: after.The.Main.Section\n"}) {
        tavrel::JarManifest manifest = tavrel::parse_manifest(text);
        EXPECT_EQ(manifest.main_class, std::nullopt) << text;
        EXPECT_TRUE(manifest.class_path.empty()) << text;
    }
}

TEST(ClassPathEntry, AsAFileBesideTheJar)
{
    // Relative entries resolve against the jar's directory, /opt/app, and ".." is folded away.
    // Percent escapes are decoded here, but a % without two hex digits after it stays as it is, as
    // in 100%.jar. An empty result marks an entry that names no local file: a file URL with a
    // host, or another scheme.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lib/dep.jar", "/opt/app/lib/dep.jar"},
        {"../shared/dep.jar", "/opt/shared/dep.jar"},
        {"/usr/share/java/jna.jar", "/usr/share/java/jna.jar"},
        {"file:/usr/share/java/jna.jar", "/usr/share/java/jna.jar"},
        {"file:///usr/share/java/jna.jar", "/usr/share/java/jna.jar"},
        {"lib/a%20b.jar", "/opt/app/lib/a b.jar"},
        {"lib/100%.jar", "/opt/app/lib/100%.jar"},
        {"file://server/share/dep.jar", ""},
        {"https://example.org/dep.jar", ""},
    };
    for (const auto& [entry, expected] : cases)
        EXPECT_EQ(tavrel::class_path_entry_file("/opt/app/app.jar", entry).string(), expected) << entry;
}

TEST(JdepsOutput, TheModuleListIsTheLastLine)
{
    EXPECT_EQ(tavrel::jdeps_module_list("java.base,java.desktop,java.sql\n"),
              "java.base,java.desktop,java.sql");
    // The warning above the list and the blank line below it are both skipped. java.base is
    // missing from the printed list, so it is added in front; empty output therefore gives
    // java.base alone.
    EXPECT_EQ(tavrel::jdeps_module_list(
                  "Warning: split package: org.w3c.dom jrt:/java.xml file:/usr/share/java/xml-apis.jar\n"
                  "java.logging,java.xml\n\n"),
              "java.base,java.logging,java.xml");
    EXPECT_EQ(tavrel::jdeps_module_list(""), "java.base");
    try {
        // With no list after it, the warning itself is the last line. It holds no comma, so the
        // message quotes it whole as one bad module name.
        tavrel::jdeps_module_list("Warning: split package: org.w3c.dom\n");
        ADD_FAILURE() << "a warning was read as a module list";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "jdeps printed an unexpected module list: \"Warning: split "
                                   "package: org.w3c.dom\" is not a module name");
    }
}

TEST(ModuleList, RefusesTheJavaCommandsAllNames)
{
    for (const char* name : {"ALL-MODULE-PATH", "ALL-SYSTEM", "ALL-DEFAULT"}) {
        try {
            // The special name comes second, after a valid module, so checking only the start of
            // the list would miss it. The message names just the refused item, not the whole list.
            tavrel::module_list(std::string("java.sql,") + name);
            ADD_FAILURE() << name << " accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string(name) + " is not taken here; --modules ALL takes every module of the JDK");
        }
    }
}

}  // namespace
