#!/usr/bin/env bash
# cmake --install of the build tree under test into scratch DESTDIRs, as a
# packager stages it:
#
#   - with the default prefix, exactly the deliverables (the data source
#     bundle, the two virtual scanners with their header, their transport
#     folder, netlocator), every binary with its debug information and none
#     naming the build tree or the sources (run paths by readelf -d, every
#     other byte by strings);
#   - the installed header compiled into a host that links each installed
#     virtual scanner and probes the simulated scanner through the installed
#     transport, and a batch scanned by kezvs-scan through the installed
#     OblinVS and transport;
#   - cmake --install --strip: the same files, no debug information left;
#   - --prefix /usr: the bundle in usr/lib/twain, which a source manager's
#     walk of /usr/local/lib/twain finds through a link of that folder, as
#     docs/building.md advises, and not through a link of the bundle placed
#     inside it (the walk does not follow links below its folder).
#
#   install-deliverables.sh SOURCE_TREE BUILD_TREE
set -uo pipefail
source_tree=$(cd "$1" && pwd -P)
tree=$(cd "$2" && pwd -P)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "$*"
    exit 1
}
install_into() {  # DESTDIR PREFIX [cmake --install options]
    local root=$1 prefix=$2
    shift 2
    DESTDIR="$root" cmake --install "$tree" --prefix "$prefix" "$@" >"$scratch/install.log" 2>&1 ||
        { cat "$scratch/install.log"; fail "cmake --install $* failed"; }
}
elf_files() {  # FOLDER: the ELF files below it, one a line
    find "$1" -type f -print0 | while IFS= read -r -d '' file; do
        readelf -h "$file" >/dev/null 2>&1 && echo "$file"
    done
}

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$tree/CMakeCache.txt")
[ -n "$libdir" ] || libdir=lib

# ---- The default prefix: the file list.
root="$scratch/root"
install_into "$root" /usr/local
echo "installed (install_manifest.txt):"
sed "s|^$root||" "$tree/install_manifest.txt"
echo
twain=usr/local/lib/twain/Halvo.ds
expected=(
    usr/local/bin/netlocator
    usr/local/include/KezVSHost.h
    "usr/local/$libdir/libOblinVS.so"
    "usr/local/$libdir/libTolvanVS.so"
    "usr/local/$libdir/kezvs/KezUSBLinux.so"
    "usr/local/$libdir/kezvs/kez-simscanner"
    $twain/Contents/Info.plist
    $twain/Contents/Linux/Halvo.ds
    $twain/Contents/Linux/halvo-source
    $twain/Contents/Linux/halvo-start
    $twain/Contents/Resources/DeviceInfo.plist
    $twain/Contents/Resources/QZPaperSize.plist
    $twain/Contents/Resources/en.lproj/Localizable.strings
    $twain/Contents/Resources/en.lproj/OrvaQZUI.json
    $twain/Contents/Resources/HalvoHelp/index.html
    $twain/Contents/Frameworks/QZUSBScanner.bundle/Contents/Info.plist
    $twain/Contents/Frameworks/QZUSBScanner.bundle/Contents/Linux/QZUSBScanner
    $twain/Contents/Frameworks/QZNetworkScanner.bundle/Contents/Info.plist
    $twain/Contents/Frameworks/QZNetworkScanner.bundle/Contents/Linux/QZNetworkScanner
)
[ -e "$tree/Halvo.ds/Contents/Frameworks/libMorviHalvo.so" ] && expected+=($twain/Contents/Frameworks/libMorviHalvo.so)
listed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
missing=$(comm -13 <(echo "$listed") <(echo "$wanted"))
extra=$(comm -23 <(echo "$listed") <(echo "$wanted"))
[ -z "$missing" ] || fail "not installed: $missing"
[ -z "$extra" ] || fail "installed beyond the deliverables: $extra"
cmp -s "$source_tree/KezVS/Core/KezVSHost.h" "$root/usr/local/include/KezVSHost.h" ||
    fail "the installed header is not the one the libraries are built from"

# ---- Debug information kept, no folder of the build named.
elves=$(elf_files "$root")
[ "$(wc -l <<<"$elves")" -ge 8 ] || fail "too few binaries installed: $elves"
while IFS= read -r file; do
    name=${file#"$root/"}
    readelf -S "$file" | grep -qF .debug_info || fail "$name was installed without its debug information"
    paths=$(readelf -d "$file" | grep -E 'R(UN)?PATH' || true)
    case "$paths" in
        *"$tree"* | *"$source_tree"*) fail "$name has a run path into the build: $paths" ;;
    esac
    if strings -a "$file" | grep -qF -e "$tree" -e "$source_tree"; then
        fail "$name names the build: $(strings -a "$file" | grep -F -e "$tree" -e "$source_tree" | head -3)"
    fi
done <<<"$elves"
echo "$(wc -l <<<"$elves") binaries with their debug information, none naming $tree or $source_tree"

# ---- A host written against the installed header, over the installed
# libraries and transport.
lib="$root/usr/local/$libdir"
for vs in OblinVS TolvanVS; do
    c++ -std=c++17 -Wall -Wextra -Werror -pedantic -I"$root/usr/local/include" \
        "$source_tree/tests/KezVS/host/InstalledHost.cc" -L"$lib" -l"$vs" -o "$scratch/host-$vs" \
        >"$scratch/compile.log" 2>&1 || { cat "$scratch/compile.log"; fail "a host does not build against the installed header and lib$vs.so"; }
    model=brenik
    [ "$vs" = TolvanVS ] && model=pavik
    printf 'model %s\n' "$model" >"$scratch/scenario-$vs"
    LD_LIBRARY_PATH="$lib" KEZ_SIM_SCENARIO="$scratch/scenario-$vs" "$scratch/host-$vs" "$lib/kezvs" \
        >"$scratch/host.log" 2>&1 || { cat "$scratch/host.log"; fail "the host of the installed lib$vs.so failed"; }
    grep -q 'host: ok' "$scratch/host.log" || { cat "$scratch/host.log"; fail "the host of lib$vs.so did not finish"; }
    readelf -d "$scratch/host-$vs" | grep -qF "[lib$vs.so]" || fail "the host does not link lib$vs.so"
done
echo "a host built against the installed KezVSHost.h probed the scanner through each installed library"
"$tree/tools/kezvs-scan" --library "$lib/libOblinVS.so" --transport "$lib/kezvs" --sheets 2 --simplex \
    --mode gray --resolution 100 "$scratch/scan-out" >"$scratch/scan.log" 2>&1 ||
    { cat "$scratch/scan.log"; fail "kezvs-scan could not scan through the installed OblinVS"; }
pages=$(find "$scratch/scan-out" -type f -name 'page-*' | wc -l)
[ "$pages" -ge 2 ] || { cat "$scratch/scan.log"; fail "$pages pages scanned through the installed OblinVS"; }
echo "$pages pages scanned through the installed OblinVS and transport"

# ---- --strip: the same files, stripped.
stripped="$scratch/stripped"
install_into "$stripped" /usr/local --strip
[ "$(cd "$stripped" && find . -type f -o -type l | sed 's|^\./||' | sort)" = "$listed" ] ||
    fail "cmake --install --strip installs other files"
while IFS= read -r file; do
    ! readelf -S "$file" | grep -qF .debug_ || fail "${file#"$stripped/"} keeps debug information after --strip"
done < <(elf_files "$stripped")
echo "cmake --install --strip left no debug information"

# ---- --prefix /usr and the source manager's folder.
usr="$scratch/usr"
install_into "$usr" /usr
[ -f "$usr/usr/lib/twain/Halvo.ds/Contents/Linux/Halvo.ds" ] || fail "--prefix /usr: no bundle in usr/lib/twain"
mkdir -p "$usr/usr/local/lib" "$scratch/inside/twain"
ln -s "$usr/usr/lib/twain" "$usr/usr/local/lib/twain"
"$tree/tools/twain-host" --dir "$usr/usr/local/lib/twain" >"$scratch/list.log" 2>&1 ||
    { cat "$scratch/list.log"; fail "no source found through a link of /usr/local/lib/twain to /usr/lib/twain"; }
grep -qF "$usr/usr/local/lib/twain/Halvo.ds/Contents/Linux/Halvo.ds" "$scratch/list.log" ||
    { cat "$scratch/list.log"; fail "the source found is not the installed bundle"; }
ln -s "$usr/usr/lib/twain/Halvo.ds" "$scratch/inside/twain/Halvo.ds"
"$tree/tools/twain-host" --dir "$scratch/inside/twain" >"$scratch/list.log" 2>&1 &&
    { cat "$scratch/list.log"; fail "a link of the bundle inside the folder was followed"; }
echo "--prefix /usr: the bundle found through a link of /usr/local/lib/twain, not through one inside it"
