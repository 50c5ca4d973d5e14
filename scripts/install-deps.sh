#!/usr/bin/env bash
# Installs the Debian packages that building, testing (with sanitizers and fuzzers) and
# benchmarking tavrel need, when they are missing. Prints what it installs. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(g++ cmake make pkg-config python3 openjdk-17-jdk
          libcurl4-openssl-dev libplist-dev libcli11-dev libpugixml-dev nlohmann-json3-dev
          libgtest-dev googletest libcpp-httplib-dev
          libsodium-dev libarchive-dev libzstd-dev zstd
          xvfb xdotool x11-apps libgtk-3-0 libgl1-mesa-dri
          clang-14 libclang-rt-14-dev
          hyperfine valgrind time libbenchmark-dev locales openssl
          desktop-file-utils x11-utils
          libmaven-plugin-tools-java libmaven-compiler-plugin-java libmaven-resources-plugin-java
          libmaven-jar-plugin-java libsurefire-java  # the Maven plugin's offline build and its sample
          dpkg-dev lintian  # the Debian package of tavrel
          binutils libarchive-tools  # tavrel-pack package: dpkg-shlibdeps (dpkg-dev), strip; bsdtar
          svnkit libsvn-java maven jedit jython groovy jmol pdfsam)
          # real applications that the end-to-end tests pack (libsvn-java: the Subversion
          # bindings SVNKit names, only recommended by Debian)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if (( ${#missing[@]} == 0 )); then
  exit 0
fi

echo "Installing Debian packages: ${missing[*]}"
as_root=()
if (( EUID != 0 )); then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
