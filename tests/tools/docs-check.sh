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
#       installs, each of them and no other.
#
# Each failure is named; the exit status is 1 when any is found.
set -uo pipefail
mode=$1
tree=$2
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
*)
    echo "usage: docs-check.sh limits|readme|sentences|packages SOURCE_TREE"
    exit 2
    ;;
esac
exit "$status"
