# Shared by scripts/run and scripts/test: install what is missing, then configure and build.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

# ensure_packages [LIST...]: the packages of scripts/packages.txt (building and running) and of each
# further list named (scripts/packages-test.txt: testing and packaging) that are not installed yet.
ensure_packages() {
    local missing=() pkg list
    for list in "$ROOT/scripts/packages.txt" "$@"; do
        while read -r pkg; do
            pkg=${pkg%%#*}
            pkg=$(echo "$pkg" | xargs)
            [ -n "$pkg" ] || continue
            if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
                missing+=("$pkg")
            fi
        done <"$list"
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing missing packages: ${missing[*]}"
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
    if [ "$(id -u)" -eq 0 ]; then
        "${apt[@]}" update && "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "${apt[@]}" update && sudo "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
    else
        echo "Please run as root: apt-get update && apt-get install -y ${missing[*]}" >&2
        return 1
    fi
}

build_project() {
    # A compiler cache, when there is one: its paths are taken relative to the sources, so clones in
    # other folders share it; bounded so that it never fills the disk.
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
        export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-3G}
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" "$@"
    cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}
