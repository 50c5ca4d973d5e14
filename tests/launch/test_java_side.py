"""Where a bundle on a linked JDK gets its Java-side launcher classes: the bundle carries no
launcher jar, so the launcher defines the classes built into it, and the application starts,
gets the update-check method on the one updater class, implements the updater's listener
interface and is told before a quit for an update, from another folder too. A jar in the place that the class path names is used
instead; the stand-ins of the other launch tests rely on that. An escaped exception's report
with the built-in classes is checked in test_report.py."""

import os
import re
import shutil
import unittest

import tavrel_test
from launch_support import make_bundle
from tavrel_test import LAUNCHER_JAR

LOG_OPTION = "-Xlog:class+load=info:stderr"
JAVA_SIDE = ["quenmar.tavrel.launcher.Launcher", "quenmar.tavrel.launcher.LaunchException",
             "quenmar.tavrel.launcher.ExceptionText", "quenmar.tavrel.updater.OnlineUpdater",
             "quenmar.tavrel.updater.OnlineUpdater$QuitListener", "quenmar.tavrel.updater.OnlineUpdater$1"]
OUTPUT = "checked\ntold before the quit\n"
# A class defined from bytes to the boot loader has no source in the log.
DEFINED_BY_THE_LAUNCHER = ""


def class_sources(log):
    """Class name -> the source that -Xlog:class+load gives for it, empty when it gives none."""
    return dict(re.findall(r"\[class,load\] (\S+)(?: source: (.+))?$", log, re.MULTILINE))


class JavaSideTest(tavrel_test.TemporaryDirectoryTestCase):
    def test_the_launcher_defines_the_classes_built_into_it(self):
        bundle = make_bundle(self.tmp, "fixture.Listen", options=(LOG_OPTION,))
        self.assertEqual(sorted(os.listdir(bundle.resources)), ["fixtures.jar"])
        moved = os.path.join(self.tmp, "elsewhere", "Moved.app")
        shutil.copytree(bundle.path, moved, symlinks=True)
        for where, path in (("packed", bundle.path), ("moved", moved)):
            with self.subTest(where=where):
                result = tavrel_test.run([os.path.join(path, "Contents", "MacOS", "fixture")],
                                         env=tavrel_test.clean_env(), cwd=self.tmp)
                self.assertEqual((result.returncode, result.stdout), (0, OUTPUT), result.stderr[-3000:])
                sources = class_sources(result.stderr)
                self.assertEqual({name: sources.get(name) for name in JAVA_SIDE},
                                 {name: DEFINED_BY_THE_LAUNCHER for name in JAVA_SIDE})
                self.assertNotIn("tavrel-launcher.jar", result.stderr)
                # The listener's class and the bound method are the one updater class's.
                self.assertEqual(sources.get("fixture.Listen$1"), "file:" + os.path.realpath(
                    os.path.join(path, "Contents", "Resources", "fixtures.jar")))
                self.assertNotIn("not available", result.stderr)

    def test_a_launcher_jar_in_the_bundle_is_used(self):
        bundle = make_bundle(self.tmp, "fixture.Listen", options=(LOG_OPTION,), launcher_jar=LAUNCHER_JAR)
        result = bundle.run()
        self.assertEqual((result.returncode, result.stdout), (0, OUTPUT), result.stderr[-3000:])
        sources = class_sources(result.stderr)
        jar = "file:" + os.path.realpath(os.path.join(bundle.resources, "tavrel-launcher.jar"))
        self.assertEqual(sources.get("quenmar.tavrel.launcher.Launcher"), jar)
        self.assertEqual(sources.get("quenmar.tavrel.updater.OnlineUpdater$QuitListener"), jar)
        self.assertNotIn(DEFINED_BY_THE_LAUNCHER, [sources.get(name) for name in JAVA_SIDE])


if __name__ == "__main__":
    unittest.main()
