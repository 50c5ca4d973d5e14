"""Writes the seed corpora of the fuzz targets (corpus/<target>/) from the real formats: blocks
that tavrel-pack encodes, an Info.plist of a bundle that tavrel-pack builds (and its binary
form), the framework's example appcast, and metadata.properties texts. The seeds are kept in
the repository beside the reproducers of mended faults; run this again only to renew them:
    python3 tests/fuzz/make_corpus.py BUILD_DIR
"""

import os
import plistlib
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, content):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(content, str):
        content = content.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def pack(build, *arguments):
    subprocess.run([os.path.join(build, "bin", "tavrel-pack"), *arguments], check=True,
                   timeout=120, stdout=subprocess.DEVNULL)


def blocks(build, tmp):
    jars = ":".join(f"&&/library-{100 + i}-{'x' * (10 if i < 34 else 11)}.jar" for i in range(42))
    shipped = ["-Dapp.dir=&&", "-Dapp.displayName=Sample Application",
               "-Dapp.fsname=sample-application", "-Dapp.repositoryUrl=updates.example.com/sample",
               "-Dapp.revision=0", "-Dapp.vendor=Example Vendor Ltd.", "-Dapp.version=9.1",
               "-Djava.net.useSystemProxies=true", "-Dpicocli.ansi=tty", "-Djava.class.path=" + jars,
               "-Djava.library.path=&&/../runtime/Contents/Home/lib:&&", "-Dfile.encoding=UTF-8",
               "-XX:+DisableAttachMechanism"]
    cases = {
        "shipped": ["--flags", "0x14", "--main-class", "org.sample.App",
                    *[f"--option={o}" for o in shipped]],
        "flags-and-arguments": ["--flags", "0xFF", "--stack-size", "32768", "--main-class",
                                "org.sample.Main", "--option=-Xmx64m", "--option=",
                                "--arg=--verbose", "--arg=", "--arg=caf\u00e9 && more"],
        "main-thread-console": ["--run-on-main-thread", "--console", "--aggressive-updates",
                                "--stack-size", "8388608", "--main-class", "Main"],
        "empty": ["--main-class", ""],
    }
    for name, arguments in cases.items():
        out = os.path.join(tmp, name + ".block")
        pack(build, "block", "--out", out, *arguments)
        with open(out, "rb") as f:
            content = f.read()
        write("burned_in_block", name, content)
    # Counts that claim more strings than the block holds.
    write("burned_in_block", "claims-more", b"\x00\x00\x20\x00\x00Main\x00\x05-Xss1m\x00")
    write("burned_in_block", "no-argument-count", b"\x08\x00\x00\x80\x00a.B\x00\x00")


def info_plists(build, tmp):
    with open(os.path.join(tmp, "hello.txt"), "w") as f:
        f.write("hello")
    jar = os.path.join(tmp, "app.jar")
    subprocess.run(["jar", "--create", "--file", jar, "-C", tmp, "hello.txt"], check=True, timeout=60)
    bundle = os.path.join(tmp, "Sample.app")
    pack(build, "bundle", "--out", bundle, "--main-class", "org.sample.App", "--jar", jar,
         "--name", "Sample", "--version", "9.1", "--vendor", "Example Vendor Ltd.",
         "--feed-url", "https://updates.example.com/sample/appcast.xml",
         "--check-interval", "3600", "--link-runtime", "--unchecked")
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
        xml = f.read()
    write("info_plist", "bundle.xml", xml)
    values = plistlib.loads(xml)
    write("info_plist", "bundle.binary", plistlib.dumps(values, fmt=plistlib.FMT_BINARY))
    other = dict(values, TavrelCheckInterval="1800.5", CFBundleName="",
                 CFBundleShortVersionString="9.1 beta")
    write("info_plist", "interval-string.xml", plistlib.dumps(other))
    typed = dict(values, TavrelCheckInterval=-5.0, CFBundleVersion=91, TavrelFeedURL=b"data",
                 Nested={"list": [True, 1.5, "x"]})
    write("info_plist", "wrong-types.binary", plistlib.dumps(typed, fmt=plistlib.FMT_BINARY))
    write("info_plist", "array-root.xml", plistlib.dumps(["CFBundleVersion", "1.0"]))


def signed_feeds(build, tmp):
    """Feeds as publish and rotate-key write them, each after the 32 bytes of the key that an
    installation of the first bundle trusts."""
    import base64
    key = os.path.join(tmp, "update.key")
    new_key = os.path.join(tmp, "new.key")
    pack(build, "generate-key", "--out", key)
    pack(build, "generate-key", "--out", new_key)
    with open(key + ".pub") as f:
        trusted = base64.b64decode(f.read().strip())
    site = os.path.join(tmp, "site")
    os.mkdir(site)
    with open(os.path.join(tmp, "hello.txt"), "w") as f:
        f.write("hello")
    jar = os.path.join(tmp, "feed.jar")
    subprocess.run(["jar", "--create", "--file", jar, "-C", tmp, "hello.txt"], check=True, timeout=60)
    for revision in ("1", "2"):
        bundle = os.path.join(tmp, revision, "Sample.app")
        os.makedirs(os.path.dirname(bundle))
        pack(build, "bundle", "--out", bundle, "--main-class", "org.sample.App", "--jar", jar,
             "--identifier", "org.sample.app", "--version", "2.0", "--revision", revision,
             "--feed-url", "https://updates.example.com/sample/appcast.xml",
             "--public-key", key + ".pub", "--link-runtime", "--unchecked")
        home = os.path.join(bundle, "Contents", "runtime", "Contents", "Home")
        os.remove(home)
        os.makedirs(home)
        pack(build, "publish", "--bundle", bundle, "--site", site, "--key", key)
    with open(os.path.join(site, "appcast.xml"), "rb") as f:
        write("signed_feed", "published", trusted + f.read())
    pack(build, "rotate-key", "--site", site, "--key", key, "--new-key", new_key)
    with open(os.path.join(site, "appcast.xml"), "rb") as f:
        write("signed_feed", "rotated", trusted + f.read())
    write("signed_feed", "unsigned", trusted + b'<rss><channel><item/></channel></rss>\n')


def appcasts():
    with open(os.path.join(SOURCE, "framework", "appcast-example.xml"), "rb") as f:
        write("appcast", "example.xml", f.read())
    write("appcast", "default-namespace.xml",
          '<rss version="2.0"><channel xmlns="https://quenmar.dev/tavrel/appcast">'
          "<item><version>3</version><shortVersionString>3.0</shortVersionString>"
          '<releaseNotes><p xmlns="http://www.w3.org/1999/xhtml">New <b>things</b></p>'
          "</releaseNotes></item></channel></rss>")
    write("appcast", "items-without-versions.xml",
          '<rss xmlns:t="https://quenmar.dev/tavrel/appcast"><channel><title> T </title>'
          "<item><title>No version</title></item><item/>"
          '<item><enclosure url=" https://e.com/a " length="18446744073709551615" t:version="1.0b1"/>'
          "</item><item><t:version>1.0</t:version></item></channel></rss>")
    write("appcast", "not-a-feed.xml", '<?xml version="1.0"?><feed><entry/></feed>')
    write("appcast", "entity.xml",
          '<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;">]>'
          "<rss><channel><item><title>&b;</title></item></channel></rss>")


def metadata():
    write("metadata_properties", "plain", "app.version=2.1\napp.revision=7\n")
    write("metadata_properties", "blanks-crlf", "  app.version \t=  2.1 \r\n\tapp.revision= 7\t\r\n")
    write("metadata_properties", "two-equals-and-hash", "#app.version=9\napp.version=2.1=old\n"
          "app.revision=\n")
    write("metadata_properties", "unicode-spaces",
          "\u00a0app.version\u2003=\u3000 2.1\u00a0\u2028\napp.revision=\u00857\u3000\n")
    write("metadata_properties", "repeated-keys", "app.version=1.0\napp.version=2.0\nno equals\n=\n")


def versions():
    write("version_compare", "table", "1.10\n1.9\n1.0\n1.0b1\n1.0.0\n9.1\n")
    write("version_compare", "prereleases", "1.0rc1\n1.0b9\n1.0.0b1\n1.0b2\n1.0RC1\n")
    write("version_compare", "separators", "1.0-1\n1.0.1\n.1\n1\n\n0.0\n")
    write("version_compare", "long-numbers", "99999999999999999999.1\n99999999999999999999.0\n01\n")
    write("version_compare", "words", "b\n\u00e9t\u00e9\nB2\n2.1.7\n")


def delays():
    values = [0, 0.49, 0.5, 2.5, 59.5, 3599.5, 86400, 90061, 360000, -0.5, -1, 4294967295.5,
              2.0 ** 63 + 2 ** 11, 1e300]
    write("delay_text", "table", b"".join(struct.pack("<d", v) for v in values))
    specials = [float("nan"), float("inf"), -float("inf"), 5e-324, -0.0]
    write("delay_text", "specials", b"".join(struct.pack("<d", v) for v in specials))


def intervals():
    for name, text in [("integer", "3600"), ("real-blanks", " 60.25 \t"), ("exponent", "1e3"),
                       ("infinite", "inf"), ("signs", "+5"), ("negative", "-5"),
                       ("hex", "0x10"), ("words", "12 hours"), ("comma", "1800,5"),
                       ("empty", "")]:
        write("interval_text", name, text)


def utf8():
    write("utf8", "modified-nul", b"before\xc0\x80after")
    write("utf8", "surrogate-pair", b"smile \xed\xa0\xbd\xed\xb8\x80 ok")
    write("utf8", "invalid", b"\xff\xfe caf\xc3 \xe2\x82 \xf4\x90\x80\x80 \xed\xa0\x80")
    write("utf8", "valid", "caf\u00e9 \u20ac \U0001F600".encode())


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
    with tempfile.TemporaryDirectory() as tmp:
        blocks(build, tmp)
        info_plists(build, tmp)
    with tempfile.TemporaryDirectory() as tmp:
        signed_feeds(build, tmp)
    appcasts()
    metadata()
    versions()
    delays()
    intervals()
    utf8()


if __name__ == "__main__":
    main()
