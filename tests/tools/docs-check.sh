#!/usr/bin/env bash
# The documents' shape, checked as a reader meets it:
#
#   docs-check.sh limits SOURCE_TREE     every clause of the limits the README
#       held before they moved (tests/tools/limits-clauses.md) is still said
#       in docs/limits.md: the text split at its clause ends (. ; :), each
#       clause found, case and line breaks aside;
#   docs-check.sh readme SOURCE_TREE     README.md stays a newcomer's page: at
#       most 200 lines, and its "What the system does not do" at most 15
#       bullets of one or two lines, with a link to docs/limits.md;
#   docs-check.sh sentences SOURCE_TREE  no sentence of README.md and docs/
#       runs over 60 words (code blocks aside; a list item or a paragraph
#       ends a sentence too);
#   docs-check.sh packages SOURCE_TREE   docs/building.md's "The Debian
#       packages" names (in backticks) the packages scripts/setup.sh
#       installs, each of them and no other;
#   docs-check.sh runtime SOURCE_TREE BUILD_TREE   docs/building.md's "The
#       runtime packages" names the Debian packages the installed programs
#       need, each of them and no other: the build tree installed into a
#       scratch folder, each binary's NEEDED libraries (found as ldd finds
#       them, the package's own aside) and what the binaries open at run
#       time (a system library named by its runtime name, a file under
#       /usr/share named whole, Qt's xcb platform plugin beside Qt's GUI
#       library, the recognition engine's data for the languages the
#       package asks of it, osd and eng) mapped to their packages with
#       dpkg -S. A bullet may name a package's other name in the other
#       Debian release; names are compared without a "t64" ending (Debian
#       13's time_t change); the names a bullet gives before its colon
#       count, and every bullet must name a package needed here.
#
# Each failure is named; the exit status is 1 when any is found.
set -uo pipefail
mode=$1
tree=$2
build=${3:-}
status=0
fail() {
    echo "$*"
    status=1
}

# A markdown file as one line a sentence: code blocks (lines indented four
# spaces outside a list item) and headings dropped, list items and
# paragraphs ended, sentences split after . ! ? and a space.
sentences() {
    awk '
        function flush() { if (text != "") print text; text = "" }
        /^    / && !item { next }
        /^#/ || /^[[:space:]]*$/ { flush(); item = 0; next }
        /^[[:space:]]*- / { flush(); item = 1; sub(/^[[:space:]]*- /, "") }
        { sub(/^[[:space:]]+/, ""); text = text (text == "" ? "" : " ") $0 }
        END { flush() }
    ' "$1" | sed -E 's/([.!?]) +/\1\n/g'
}

# Lower case, one space between words, backticks and bullets gone.
normal() {
    sed -E 's/^- //; s/^  +//; s/`//g' | tr '\n' ' ' | tr 'A-Z' 'a-z' | sed -E 's/[[:space:]]+/ /g'
}

case $mode in
limits)
    lost=$(awk 'NR == FNR { doc = doc $0; next }
                { sub(/^ +/, ""); sub(/[.;:]+$/, ""); sub(/ +$/, "") }
                $0 != "" { count++; if (index(doc, $0) == 0) print "docs/limits.md lost: " $0 }
                END { print count > "/dev/stderr" }' \
        <(normal <"$tree/docs/limits.md") \
        <(normal <"$tree/tests/tools/limits-clauses.md" | sed -E 's/([.;:]) /\1\n/g') 2>"${TMPDIR:-/tmp}/docs-check-$$.count")
    count=$(cat "${TMPDIR:-/tmp}/docs-check-$$.count")
    rm -f "${TMPDIR:-/tmp}/docs-check-$$.count"
    [ -z "$lost" ] || fail "$lost"
    [ "$status" = 0 ] && echo "docs/limits.md says all $count clauses"
    ;;
readme)
    readme="$tree/README.md"
    lines=$(wc -l <"$readme")
    [ "$lines" -le 200 ] || fail "README.md has $lines lines (at most 200)"
    section=$(awk '/^## / { inside = ($0 == "## What the system does not do") } inside' "$readme")
    [ -n "$section" ] || fail "README.md has no \"What the system does not do\""
    grep -qF '(docs/limits.md)' <<<"$section" || fail "its limits do not link docs/limits.md"
    bullets=$(grep -c '^- ' <<<"$section")
    [ "$bullets" -le 15 ] || fail "its limits are $bullets bullets (at most 15)"
    awk '/^- / { if (n > 2) print last " (" n " lines)"; n = 1; last = $0; next }
         /^  / && n { n++ ; next }
         { if (n > 2) print last " (" n " lines)"; n = 0 }
         END { if (n > 2) print last " (" n " lines)" }' <<<"$section" |
        while IFS= read -r long; do echo "a limit over two lines: $long"; done | grep . && status=1
    [ "$status" = 0 ] && echo "README.md: $lines lines, $bullets limits"
    ;;
sentences)
    for file in "$tree/README.md" "$tree"/docs/*.md; do
        while IFS= read -r long; do
            fail "$file: a sentence of $long..."
        done < <(sentences "$file" | awk 'NF > 60 { print NF " words: " substr($0, 1, 100) }')
    done
    [ "$status" = 0 ] && echo "no sentence over 60 words"
    ;;
packages)
    # The list as the script builds it: its lines from the first
    # assignment to the check of what is missing, comments aside.
    installs=$(bash -c 'eval "$(sed -n "/^packages=(/,/^missing=/p" "$1" | grep -v -e "^ *#" -e "^missing=")"
                        printf "%s\n" "${packages[@]}"' _ "$tree/scripts/setup.sh" | sort -u)
    named=$(awk '/^## / { inside = ($0 == "## The Debian packages") } inside' "$tree/docs/building.md" |
        grep -o '`[a-z0-9][a-z0-9.+-]*`' | tr -d '`' | sort -u)
    [ -n "$installs" ] || fail "scripts/setup.sh: no packages found"
    [ -n "$named" ] || fail "docs/building.md has no \"The Debian packages\""
    while IFS= read -r p; do
        [ -n "$p" ] && fail "docs/building.md does not name $p, which scripts/setup.sh installs"
    done < <(comm -23 <(echo "$installs") <(echo "$named"))
    while IFS= read -r p; do
        [ -n "$p" ] && fail "docs/building.md names $p, which scripts/setup.sh does not install"
    done < <(comm -13 <(echo "$installs") <(echo "$named"))
    [ "$status" = 0 ] && echo "docs/building.md names the $(wc -l <<<"$installs") packages scripts/setup.sh installs"
    ;;
runtime)
    [ -d "$build" ] || { echo "usage: docs-check.sh runtime SOURCE_TREE BUILD_TREE"; exit 2; }
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    root="$scratch/root"
    DESTDIR="$root" cmake --install "$build" --prefix /usr/local >"$scratch/install.log" 2>&1 ||
        { cat "$scratch/install.log"; echo "cmake --install failed"; exit 1; }
    # The package of a file, by its path as the loader or the program has
    # it, its real path, or either with /usr added or taken away (the
    # merged /usr: dpkg knows one of them).
    declare -A packages
    package_of() {
        if [ -n "${packages[$1]:-}" ]; then
            echo "${packages[$1]}"
            return 0
        fi
        local path candidates real found
        real=$(readlink -f "$1")
        candidates=("$1" "$real")
        for path in "$1" "$real"; do
            case $path in
                /usr/*) candidates+=("${path#/usr}") ;;
                *) candidates+=("/usr$path") ;;
            esac
        done
        for path in "${candidates[@]}"; do
            # (Debian 13's dpkg names a diverted file's diversion first.)
            found=$(dpkg -S "$path" 2>/dev/null | grep -v '^diversion by ' | sed -n '1s/:.*//p')
            if [ -n "$found" ]; then
                packages[$1]=$found
                echo "$found"
                return 0
            fi
        done
        return 1
    }
    : >"$scratch/needed"
    need() {  # PATH WHY: the package holding PATH, needed for WHY
        local package
        package_of "$1" >"$scratch/package" || { fail "no Debian package holds $1 ($2)"; return; }
        package=$(cat "$scratch/package")
        printf '%s\t%s\n' "$package" "$2" >>"$scratch/needed"
    }
    while IFS= read -r -d '' file; do
        readelf -h "$file" >/dev/null 2>&1 || continue
        name=${file##*/}
        ldd "$file" >"$scratch/ldd" 2>&1
        strings -a "$file" >"$scratch/strings"
        mapfile -t libraries < <(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
        for library in "${libraries[@]}"; do
            path=$(awk -v n="$library" '$1 == n && $2 == "=>" { print $3; exit }' "$scratch/ldd")
            [ -n "$path" ] || path=$(awk -v n="$library" '$1 ~ ("/" n "$") { print $1; exit }' "$scratch/ldd")
            [ -n "$path" ] && [ "$path" != "not" ] || { fail "$name: $library not found"; continue; }
            case $path in "$root"/*) continue ;; esac
            need "$path" "$name links it"
        done
        while IFS= read -r text; do
            printf '%s\n' "${libraries[@]}" | grep -qxF "$text" && continue
            path=$(ldconfig -p | awk -v n="$text" '$1 == n && /x86-64/ { print $NF; exit }')
            [ -n "$path" ] || continue
            need "$path" "$name opens it"
            case $text in
                libtesseract.so.*)
                    for language in osd eng; do
                        data=$(dpkg -S "tessdata/$language.traineddata" 2>/dev/null | sed -n '1s/^[^:]*: //p')
                        [ -n "$data" ] && need "$data" "the engine reads $language.traineddata" ||
                            fail "no Debian package holds the engine's $language.traineddata"
                    done ;;
            esac
        done < <(grep -E '^lib[A-Za-z0-9_+-]+\.so\.[0-9]+$' "$scratch/strings" | sort -u)
        while IFS= read -r text; do
            [ -e "$text" ] && need "$text" "$name opens ${text##*/}"
        done < <(grep -E '^/usr/share/[^ ]+$' "$scratch/strings" | sort -u)
        if printf '%s\n' "${libraries[@]}" | grep -qxF libQt6Gui.so.6; then
            gui=$(awk '$1 == "libQt6Gui.so.6" { print $3; exit }' "$scratch/ldd")
            need "$(dirname "$(readlink -f "$gui")")/qt6/plugins/platforms/libqxcb.so" "$name's Qt opens libqxcb.so"
        fi
    done < <(find "$root" -type f -print0)
    found=$(cut -f1 "$scratch/needed" | sed 's/t64$//' | sort -u)
    section=$(awk '/^#+ / { inside = ($0 == "### The runtime packages") } inside' "$tree/docs/building.md")
    [ -n "$section" ] || fail "docs/building.md has no \"The runtime packages\""
    # One line a bullet: the package names before its colon, t64 endings
    # dropped.
    bullets=$(awk '/^- / { if (b != "") print b; b = $0; next } /^  / && b != "" { b = b " " $0; next } { if (b != "") print b; b = "" } END { if (b != "") print b }' <<<"$section" |
        while IFS= read -r bullet; do
            grep -o '`[a-z0-9][a-z0-9.+-]*`' <<<"${bullet%%:*}" | tr -d '`' | sed 's/t64$//' | tr '\n' ' '
            echo
        done)
    named=$(tr ' ' '\n' <<<"$bullets" | grep . | sort -u)
    while IFS= read -r p; do
        [ -n "$p" ] && fail "docs/building.md does not name $p: $(awk -F'\t' -v p="$p" '{ q = $1; sub(/t64$/, "", q) } q == p { print $2; exit }' "$scratch/needed")"
    done < <(comm -23 <(echo "$found") <(echo "$named"))
    while IFS= read -r bullet; do
        [ -z "$bullet" ] && continue
        used=
        for p in $bullet; do grep -qxF "$p" <<<"$found" && used=1; done
        [ -n "$used" ] || fail "docs/building.md names ${bullet% }, which no installed program needs here"
    done <<<"$bullets"
    if [ "$status" = 0 ]; then
        echo "docs/building.md names the $(wc -l <<<"$found") packages the installed programs need:"
        sort -u "$scratch/needed" | awk -F'\t' '{ why[$1] = why[$1] (why[$1] == "" ? "" : ", ") $2 } END { for (p in why) print "  " p ": " why[p] }' | sort
    fi
    ;;
*)
    echo "usage: docs-check.sh limits|readme|sentences|packages SOURCE_TREE"
    echo "       docs-check.sh runtime SOURCE_TREE BUILD_TREE"
    exit 2
    ;;
esac
exit "$status"
