#!/usr/bin/env bash
# Builds the static libraries that the Windows build needs and Debian has no
# MinGW packages of: libpng and libjpeg-turbo, from Debian's own source packages,
# cross-compiled with MinGW-w64 as static Release libraries.
#
# The result is cached outside the clone, in a folder named after the source
# package versions, and rebuilt only when it is missing. Prints that folder
# (the prefix: include/ and lib/) on standard output; progress goes to standard error.
#
# The machine's APT has binary sources only. Source packages are fetched with a
# private APT configuration whose one source file is a copy of the machine's own
# with "deb" changed to "deb-src"; the machine's APT settings are not touched.
set -euo pipefail

home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache_root="${TAVOLIN_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/tavolin-windows-deps}"
mkdir -p "$cache_root"

log() { echo "build_windows_deps: $*" >&2; }

#==============================================================================
# Private APT state: lists and archives of its own, the machine's sources as deb-src.
apt_dir="$cache_root/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"

shopt -s nullglob
machine_sources=(/etc/apt/sources.list.d/*.sources)
shopt -u nullglob
if [ ${#machine_sources[@]} -eq 0 ] && [ ! -s /etc/apt/sources.list ]; then
    log "no APT sources on this machine to take the source packages from"
    exit 1
fi

sources_file="$apt_dir/sources.list.d/deb-src.sources"
: > "$sources_file.new"
for f in "${machine_sources[@]}"; do
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >> "$sources_file.new"
    echo >> "$sources_file.new"
done
if [ -s /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' > "$apt_dir/sources.list.d/deb-src.list" || true
fi
mv "$sources_file.new" "$sources_file"

cat > "$apt_dir/apt.conf" <<CONF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
APT::Sandbox::User "root";
CONF

private_apt()
{
    APT_CONFIG="$apt_dir/apt.conf" "$@"
}

# The version of a source package as the (private) source lists give it.
source_version()
{
    private_apt apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2; exit }'
}

# The source lists are refreshed when they are missing or a day old.
if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null | head -n 1)" ]; then
    log "updating the private source package lists"
    private_apt apt-get update -qq >&2 || log "the source package lists could not be refreshed; using the ones there are"
fi

png_version="$(source_version libpng1.6)"
jpeg_version="$(source_version libjpeg-turbo)"
if [ -z "$png_version" ] || [ -z "$jpeg_version" ]; then
    log "the source packages libpng1.6 and libjpeg-turbo were not found"
    exit 1
fi

# Make takes a colon (of a version's epoch) in a path for a rule.
prefix="$cache_root/libpng-${png_version//:/_}_libjpeg-turbo-${jpeg_version//:/_}"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

#==============================================================================
command -v x86_64-w64-mingw32-gcc-posix > /dev/null || { log "MinGW-w64 is missing: run ./setup.sh"; exit 1; }
command -v dpkg-source > /dev/null || { log "dpkg-dev is missing: run ./setup.sh"; exit 1; }

work="$(mktemp -d "$cache_root/build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"

# The suite's own MinGW-w64 settings; its search folders include the prefix.
toolchain="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/MinGW-w64.cmake"

jobs="$(nproc)"

log "fetching the sources of libpng1.6 $png_version and libjpeg-turbo $jpeg_version"
(cd "$work" && private_apt apt-get source -qq "libpng1.6=$png_version" "libjpeg-turbo=$jpeg_version" >&2)

png_src="$(find "$work" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)"
jpeg_src="$(find "$work" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)"

log "building libpng"
cmake -S "$png_src" -B "$work/png-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTAVOLIN_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
      -DPNG_EXECUTABLES=OFF -DPNG_FRAMEWORK=OFF -DSKIP_INSTALL_PROGRAMS=ON > "$work/png.log" 2>&1 \
    || { tail -n 40 "$work/png.log" >&2; exit 1; }
cmake --build "$work/png-build" -j "$jobs" >> "$work/png.log" 2>&1 \
    && cmake --install "$work/png-build" >> "$work/png.log" 2>&1 \
    || { tail -n 40 "$work/png.log" >&2; exit 1; }

log "building libjpeg-turbo"
cmake -S "$jpeg_src" -B "$work/jpeg-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTAVOLIN_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DWITH_SIMD=OFF -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
      -DWITH_TURBOJPEG=OFF > "$work/jpeg.log" 2>&1 \
    || { tail -n 40 "$work/jpeg.log" >&2; exit 1; }
# Only the static library: its install rules would also want the command-line
# programs and test tools built, which the suite has no use for. The library and
# its four public headers are copied by hand instead (with jpegint.h, which JUCE's
# JPEG loader needs because it defines JPEG_INTERNALS).
cmake --build "$work/jpeg-build" -j "$jobs" --target jpeg-static >> "$work/jpeg.log" 2>&1 \
    || { tail -n 40 "$work/jpeg.log" >&2; exit 1; }
mkdir -p "$prefix/include" "$prefix/lib"
cp "$work/jpeg-build/libjpeg.a" "$prefix/lib/"
cp "$work/jpeg-build/jconfig.h" "$jpeg_src/jerror.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jpeglib.h" \
   "$jpeg_src/jpegint.h" "$prefix/include/"

touch "$prefix/.complete"
log "built into $prefix"
echo "$prefix"
