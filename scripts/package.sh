#!/usr/bin/env bash
# Writes a Debian package of tavrel itself (tavrel-pack, the launcher, the update framework, the
# updater API and the Maven plugin) from a build, without installing anything on this machine:
#   scripts/package.sh [BUILD_DIR [OUT_DIR]]      (default: build, and build/package)
# The package installs the tree that cmake --install makes, with /usr as its prefix. Its
# run-time dependencies are what dpkg-shlibdeps finds for tavrel-pack and the framework, and the
# Debian package of the JDK the build used (tavrel-pack runs its jlink and jdeps).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$build/package}"

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
version="$(cache_value CMAKE_PROJECT_VERSION)"
jvm_library="$(cache_value JAVA_JVM_LIBRARY)"
[ -n "$version" ] && [ -n "$jvm_library" ] || { echo "package.sh: $build is no configured tavrel build; run scripts/build.sh first" >&2; exit 1; }
jdk="$(readlink -f "$(dirname "$jvm_library")/../..")"
jdk_package="$(dpkg-query -S "$jdk/bin/jlink" 2>/dev/null | sed -n '1s/:.*//p')" || true
[ -n "$jdk_package" ] || { echo "package.sh: the build's JDK $jdk comes from no Debian package; build with Debian's openjdk-17-jdk-headless" >&2; exit 1; }
arch="$(dpkg --print-architecture)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The tree lies where dpkg-shlibdeps expects a package's files: debian/<package>/.
tree="$work/src/debian/tavrel"
DESTDIR="$tree" cmake --install "$build" --prefix /usr --strip > "$work/install.log" || { cat "$work/install.log" >&2; exit 1; }

doc="$tree/usr/share/doc/tavrel"
install -d -m 0755 "$doc" "$tree/usr/share/man/man1" "$tree/usr/share/lintian/overrides"
install -m 0644 "$root/packaging/copyright" "$doc/copyright"
printf 'tavrel (%s) unstable; urgency=medium\n\n  * Built from the tavrel sources.\n\n -- tavrel maintainers <maintainers@tavrel.example.org>  %s\n' \
  "$version" "$(date -R -u -d "@${SOURCE_DATE_EPOCH:-$(stat -c %Y "$root/CMakeLists.txt")}")" | gzip -9n > "$doc/changelog.gz"
for page in tavrel-pack.1 tavrel-maven-install.1; do
  gzip -9n < "$root/packaging/$page" > "$tree/usr/share/man/man1/$page.gz"
done
install -m 0644 "$root/packaging/lintian-overrides" "$tree/usr/share/lintian/overrides/tavrel"
chmod 0644 "$tree/usr/share/man/man1/"*.gz "$doc/changelog.gz"

# dpkg-shlibdeps reads the package's name from a debian/control of its own, and finds the
# package's tree by its DEBIAN folder.
mkdir -p "$tree/DEBIAN"
printf 'Source: tavrel\n\nPackage: tavrel\nArchitecture: any\n' > "$work/src/debian/control"
shlibs="$(cd "$work/src" && dpkg-shlibdeps -O debian/tavrel/usr/bin/tavrel-pack debian/tavrel/usr/lib/tavrel/libtavrel-update.so | sed -n 's/^shlibs:Depends=//p')"

cat > "$tree/DEBIAN/control" <<CONTROL
Package: tavrel
Version: $version
Architecture: $arch
Maintainer: tavrel maintainers <maintainers@tavrel.example.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$tree" | cut -f1)
Depends: $shlibs, $jdk_package
Suggests: maven
Section: devel
Priority: optional
Description: native launcher and packer for desktop Java applications
 tavrel-pack builds an application bundle around the tavrel launcher, which
 starts the Java virtual machine inside its own process with the launch
 configuration burned into its binary, and updates the application online
 from a signed feed. The package also holds the updater API that
 applications compile against, and a Maven plugin that runs tavrel-pack.
CONTROL
(cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$tree/DEBIAN/md5sums"
chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"

mkdir -p "$out"
deb="$out/tavrel_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" > /dev/null
echo "$deb"
