"""Helpers of the toolchain tests: install the build into a prefix of the test's own, and run a
command with the build and source trees hidden, so that only the installed tree can serve it."""

import os
import shutil
import tempfile

import tavrel_test
from tavrel_test import BUILD_DIR, SOURCE_DIR, run

VERSION = "0.1.0"


def install(prefix, destdir=None, timeout=120):
    """`cmake --install` of the build into `prefix` (below `destdir` when given)."""
    env = dict(os.environ)
    if destdir is not None:
        env["DESTDIR"] = destdir
    result = run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], env=env, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"cmake --install failed with status {result.returncode}:\n{result.stdout}{result.stderr}")
    return prefix


def files_below(folder):
    """Every file and link below `folder`, as paths relative to it, sorted."""
    found = []
    for root, folders, files in os.walk(folder):
        for name in files + [f for f in folders if os.path.islink(os.path.join(root, f))]:
            found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


def can_hide_trees():
    """Whether this process may make a mount namespace of its own (root, or user namespaces)."""
    result = run(["unshare", "--mount", "--map-root-user", "true"], timeout=30)
    return result.returncode == 0


def run_hidden(command, *, env=None, timeout=tavrel_test.DEFAULT_TIMEOUT):
    """Runs `command` in a mount namespace of its own where the build tree and the source tree
    are empty folders: nothing it does can read them. Other tests see both trees as they are.
    A sanitizer's suppressions in the source tree (ThreadSanitizer's) are read from a copy."""
    env = dict(os.environ if env is None else env)
    with tempfile.TemporaryDirectory(prefix="tavrel-sanitizers-") as copy:
        sanitizers = os.path.join(os.path.realpath(SOURCE_DIR), "tests", "sanitizers")
        if any(sanitizers in value for value in env.values()):
            shutil.copytree(sanitizers, copy, dirs_exist_ok=True)
            env = {name: value.replace(sanitizers, copy) for name, value in env.items()}
        hide = " && ".join(f'mount -t tmpfs -o size=1m,mode=0555 none "{folder}"'
                           for folder in (os.path.realpath(BUILD_DIR), os.path.realpath(SOURCE_DIR)))
        script = f'{hide} && exec "$@"'
        return run(["unshare", "--mount", "--map-root-user", "--propagation", "private", "sh", "-c", script,
                    "hidden", *command], env=env, timeout=timeout)


def copy_sample_jar(directory):
    """The sample application's jar, copied where the hidden trees do not reach."""
    return shutil.copy(os.path.join(BUILD_DIR, "examples", "hello.jar"), os.path.join(directory, "hello.jar"))
