#!/usr/bin/env bash
# Runs the example commands of README.md's "Examples" section as a user
# types them, in order, from a scratch folder whose build/release is the
# build tree under test: the indented lines of the section (a line ending
# in a backslash goes on on the next), each in a shell of its own. Fails at
# the first command that fails, naming it.
#
#   readme-examples.sh README.md BUILD_TREE
set -uo pipefail
readme=$1
tree=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/build"
ln -s "$tree" "$scratch/build/release"
awk '
    /^## / { inside = ($0 == "## Examples") }
    inside && /^    / {
        line = substr($0, 5)
        sub(/^ +/, "", line)
        if (line ~ / \\$/) { command = command substr(line, 1, length(line) - 1); next }
        print command line
        command = ""
    }' "$readme" >"$scratch/examples.txt"
if [ ! -s "$scratch/examples.txt" ]; then
    echo "no example commands in the Examples section of $readme"
    exit 1
fi
cd "$scratch" || exit 1
count=0
while IFS= read -r command; do
    count=$((count + 1))
    echo "+ $command"
    if ! bash -c "$command" </dev/null; then
        echo "example $count failed as written: $command"
        exit 1
    fi
done <examples.txt
echo "$count example commands ran as written"
