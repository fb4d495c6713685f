#!/usr/bin/env bash
# cmake --install of the build tree under test into a scratch DESTDIR, as a
# user installs the data source: the bundle's layout under
# usr/local/lib/twain, no installed file naming the build tree or the
# sources (run paths by readelf -d, every other byte by strings), and a page
# scanned by twain-host from the installed bundle while the build tree's own
# bundle is hidden (a tmpfs over it, in a mount namespace of the test's own).
#
#   install-data-source.sh SOURCE_TREE BUILD_TREE
set -uo pipefail
source_tree=$(cd "$1" && pwd -P)
tree=$(cd "$2" && pwd -P)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "$*"
    exit 1
}

DESTDIR="$scratch/root" cmake --install "$tree" --prefix /usr/local >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }
bundle="$scratch/root/usr/local/lib/twain/Halvo.ds"
expected=(
    Contents/Info.plist
    Contents/Linux/Halvo.ds
    Contents/Linux/halvo-source
    Contents/Linux/halvo-start
    Contents/Resources/DeviceInfo.plist
    Contents/Resources/QZPaperSize.plist
    Contents/Resources/en.lproj/Localizable.strings
    Contents/Resources/en.lproj/OrvaQZUI.json
    Contents/Frameworks/QZUSBScanner.bundle/Contents/Info.plist
    Contents/Frameworks/QZUSBScanner.bundle/Contents/Linux/QZUSBScanner
    Contents/Frameworks/QZNetworkScanner.bundle/Contents/Info.plist
    Contents/Frameworks/QZNetworkScanner.bundle/Contents/Linux/QZNetworkScanner
)
# The image library's shared copy, where the tree builds it.
[ -e "$tree/Halvo.ds/Contents/Frameworks/libMorviHalvo.so" ] && expected+=(Contents/Frameworks/libMorviHalvo.so)
for file in "${expected[@]}"; do
    [ -f "$bundle/$file" ] || fail "the installed bundle lacks $file"
done
# Nothing else is installed in the source manager's folder (the other
# deliverables and their file list: install-deliverables.sh).
others=$(find "$scratch/root/usr/local/lib/twain" -mindepth 1 -maxdepth 1 ! -path "$bundle")
[ -z "$others" ] || fail "installed beside the bundle: $others"

while IFS= read -r -d '' file; do
    name=${file#"$bundle/"}
    if readelf -h "$file" >/dev/null 2>&1; then
        paths=$(readelf -d "$file" | grep -E 'R(UN)?PATH' || true)
        case "$paths" in
            *"$tree"* | *"$source_tree"*) fail "$name has a run path into the build: $paths" ;;
        esac
        # One entry of the run path (a sanitizer build puts its runtime's
        # folder before it).
        if [ "$name" = Contents/Linux/halvo-source ] && ! grep -qE '(\[|:)\$ORIGIN/\.\./Frameworks(\]|:)' <<<"$paths"; then
            fail "$name does not find its Frameworks by \$ORIGIN: $paths"
        fi
    fi
    if strings -a "$file" | grep -qF -e "$tree" -e "$source_tree"; then
        fail "$name names the build: $(strings -a "$file" | grep -F -e "$tree" -e "$source_tree" | head -3)"
    fi
done < <(find "$bundle" -type f -print0)

# A page through the installed copy alone.
mkdir -p "$scratch/home"
printf 'sheets 1\n' >"$scratch/scenario"
unshare -m --propagation private sh -c "
    mount -t tmpfs tmpfs '$tree/Halvo.ds' &&
    HOME='$scratch/home' KEZ_SIM_SCENARIO='$scratch/scenario' '$tree/tools/twain-host' \
        --dir '$scratch/root/usr/local/lib/twain' --scan '$scratch/out' --mode gray --resolution 100" \
    >"$scratch/scan.log" 2>&1 || { cat "$scratch/scan.log"; fail "twain-host could not scan through the installed bundle"; }
[ -f "$scratch/out/page-001.tif" ] || { cat "$scratch/scan.log"; fail "no page scanned through the installed bundle"; }
cat "$scratch/scan.log"
echo "installed bundle whole, naming no build folder, scanned a page"
