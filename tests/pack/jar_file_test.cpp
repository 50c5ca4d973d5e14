// What tavrel-pack reads from jars, jdeps and java: manifest attributes (continuation lines,
// case, the main section only), Class-Path entries as files, a modular jar's descriptor, the
// module list after jdeps's warnings, the module jdeps missed, and java's boot layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pack/class_path.h"
#include "tools/pack/jar_file.h"
#include "tools/pack/runtime_image.h"

namespace {

TEST(Manifest, ReadsMainClassAndClassPathOfTheMainSection)
{
    // Attribute names match in any case and values are trimmed. A continuation line loses its line
    // break and one leading space, so "/usr/shar" and "e/java/jna-platform.jar" join into one
    // path, and the double space after it yields no empty entry. %20 stays encoded at this stage;
    // class_path_entry_file decodes it. The blank line ends the main section, so the later
    // Main-Class does not replace the first.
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

TEST(Manifest, EmptyOrMissingAttributes)
{
    // An attribute with an empty value counts as absent: main_class is nullopt, not an empty
    // string. A text that starts with a blank line has an empty main section, so the Main-Class
    // after it is not read.
    for (const char* text : {"", "Manifest-Version: 1.0\n", "Main-Class:\nClass-Path:   \n",
                             "\nMain-Class: after.The.Main.Section\n"}) {
        tavrel::JarManifest manifest = tavrel::parse_manifest(text);
        EXPECT_EQ(manifest.main_class, std::nullopt) << text;
        EXPECT_TRUE(manifest.class_path.empty()) << text;
    }
}

TEST(ClassPathEntry, AsAFileBesideTheJar)
{
    // An empty result means that the entry names no local file, as with another scheme or a file
    // URL with a host. Relative entries start from the jar's folder and ".." is folded away, so
    // ../shared/dep.jar beside /opt/app/app.jar gives /opt/shared/dep.jar. A % is decoded only
    // before two hex digits: %20 becomes a space, while "100%.jar" keeps its sign.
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
    // Blank lines at the end are skipped before the last line is taken, and java.base is added
    // when jdeps does not list it. Empty output therefore still gives a usable list, "java.base".
    EXPECT_EQ(tavrel::jdeps_module_list(
                  "Warning: split package: org.w3c.dom jrt:/java.xml file:/usr/share/java/xml-apis.jar\n"
                  "java.logging,java.xml\n\n"),
              "java.base,java.logging,java.xml");
    EXPECT_EQ(tavrel::jdeps_module_list(""), "java.base");
    try {
        // With no list after it, the warning itself is the last line; it must fail as a module
        // name rather than be passed on as a module list.
        tavrel::jdeps_module_list("Warning: split package: org.w3c.dom\n");
        ADD_FAILURE() << "a warning was read as a module list";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "jdeps printed an unexpected module list: \"Warning: split "
                                   "package: org.w3c.dom\" is not a module name");
    }
}

// A module-info.class as javac lays it out for `module java.xml.bind { requires java.activation;
// }` (with the implicit java.base), and with the cases below cut or altered.
std::string module_info(bool with_module_attribute = true)
{
    // The helpers append big-endian numbers, as class files store them. utf8 writes a whole
    // constant pool entry: tag 1, a two-byte length and the bytes.
    std::string bytes;
    auto u1 = [&](int v) { bytes += static_cast<char>(v); };
    auto u2 = [&](int v) { u1(v >> 8 & 0xff); u1(v & 0xff); };
    auto u4 = [&](std::uint32_t v) { u2(static_cast<int>(v >> 16)); u2(static_cast<int>(v & 0xffff)); };
    auto utf8 = [&](const std::string& text) { u1(1); u2(static_cast<int>(text.size())); bytes += text; };
    u4(0xCAFEBABE);
    u2(0);
    u2(53);
    // The count is one more than the highest index, because index 0 is not used. Adding an entry
    // means raising it and checking every index below.
    u2(12);             // constant pool count: entries 1 to 11
    u1(7); u2(2);       // 1: Class module-info
    utf8("module-info");  // 2
    utf8("Module");     // 3
    u1(19); u2(5);      // 4: Module java.xml.bind
    utf8("java.xml.bind");  // 5
    u1(19); u2(7);      // 6: Module java.base
    utf8("java.base");  // 7
    // A parser that gave the long a single slot would look for java.activation at index 9 and
    // misread the requires table.
    u1(5); u4(0); u4(7);  // 8 and 9: a long takes two slots
    u1(19); u2(11);     // 10: Module java.activation
    utf8("java.activation");  // 11
    u2(0x8000);         // ACC_MODULE
    u2(1); u2(0);       // this class, no super class
    u2(0); u2(0); u2(0);  // interfaces, fields, methods
    u2(with_module_attribute ? 1 : 0);
    if (with_module_attribute) {
        // The attribute's name is entry 3. Its length, 28, is 6 bytes for name, flags and version,
        // 2 for the requires count, 12 for two requires entries and 8 for four empty tables; it
        // has to change with the lines below.
        u2(3); u4(28);
        u2(4); u2(0); u2(0);  // name, flags, version
        u2(2);                // requires
        // The flag 0x8000 marks java.base as mandated, that is, required without being written in
        // the source.
        u2(6); u2(0x8000); u2(0);
        u2(10); u2(0); u2(0);
        u2(0); u2(0); u2(0); u2(0);  // no exports, opens, uses or provides
    }
    return bytes;
}

TEST(ModuleDescriptor, NameAndRequiresOfAModularJar)
{
    std::optional<tavrel::ModuleDescriptor> read = tavrel::parse_module_descriptor(module_info());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "java.xml.bind");
    EXPECT_EQ(read->requires_modules, (std::vector<std::string>{"java.base", "java.activation"}));

    const std::string whole = module_info();
    std::string wrong_magic = whole;
    wrong_magic[0] = 'P';
    std::string wrong_index = whole;
    // The attribute's content is the last 28 bytes and opens with the two-byte name index, so the
    // byte 27 from the end is the low half of that index.
    wrong_index[wrong_index.size() - 27] = 8;  // the module's name index names the long
    // Each of these must give nullopt without throwing. The cut at 20 bytes falls inside the text
    // "module-info" in the constant pool; dropping 12 bytes removes the four empty tables and the
    // flags and version of the last requires entry, so the attribute claims more bytes than
    // remain.
    for (const std::string& bytes :
         {std::string(), whole.substr(0, 20), whole.substr(0, whole.size() - 12), wrong_magic,
          module_info(false), wrong_index})
        EXPECT_FALSE(tavrel::parse_module_descriptor(bytes)) << bytes.size();
}

TEST(JdepsOutput, NamesTheModuleThatNothingProvides)
{
    // The requiring module's name ends at the line break, before the stack trace.
    const auto found = tavrel::jdeps_missing_module(
        "Exception in thread \"main\" java.lang.module.FindException: Module java.activation not "
        "found, required by java.xml.bind\n\tat java.base/java.lang.module.Resolver.findFail(Resolver.java:893)\n");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->missing, "java.activation");
    EXPECT_EQ(found->required_by, "java.xml.bind");
    // Only the full stop that ends the sentence is dropped; the dots within the module name stay.
    const auto at_end = tavrel::jdeps_missing_module("Module javafx.fxml not found, required by de.jensd.fx.glyphs.commons.");
    ASSERT_TRUE(at_end);
    EXPECT_EQ(at_end->required_by, "de.jensd.fx.glyphs.commons");
    EXPECT_FALSE(tavrel::jdeps_missing_module("Error: /tmp/x.jar is not a jar file\n"));
    // Two spaces in a row leave an empty module name, which is no match.
    EXPECT_FALSE(tavrel::jdeps_missing_module("Module  not found, required by a.b\n"));
}

TEST(BootLayer, EveryRootRequiredAndBoundModuleOnce)
{
    // The module after "root", "requires" or "binds" is taken, and the list comes back sorted.
    // java.base appears here only as the module that binds others, yet it is in the result, as it
    // is for empty output. The version line adds nothing.
    EXPECT_EQ(tavrel::resolved_module_list("root java.sql jrt:/java.sql\n"
                                           "root jdk.jsobject jrt:/jdk.jsobject\n"
                                           "java.sql requires java.logging jrt:/java.logging\n"
                                           "jdk.jsobject requires java.desktop jrt:/java.desktop\n"
                                           "java.sql requires java.xml jrt:/java.xml\n"
                                           "java.base binds jdk.localedata jrt:/jdk.localedata\n"
                                           "java.base binds jdk.zipfs jrt:/jdk.zipfs\n"
                                           "openjdk version \"17.0.15\" 2025-04-15\n"),
              "java.base,java.desktop,java.logging,java.sql,java.xml,jdk.jsobject,jdk.localedata,jdk.zipfs");
    EXPECT_EQ(tavrel::resolved_module_list(""), "java.base");
}

TEST(ModuleList, RefusesTheJavaCommandsAllNames)
{
    // The java command accepts these names in --add-modules, so they are refused even after an
    // ordinary module, and the message names the one at fault.
    for (const char* name : {"ALL-MODULE-PATH", "ALL-SYSTEM", "ALL-DEFAULT"}) {
        try {
            tavrel::module_list(std::string("java.sql,") + name);
            ADD_FAILURE() << name << " accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string(name) + " is not taken here; --modules ALL takes every module of the JDK");
        }
    }
}

}  // namespace
