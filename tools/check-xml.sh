#!/usr/bin/env bash
# Fails when an XML file of the tree (every configuration shipped with the programs, and the
# test data) is not a well-formed document (xmllint --noout, from libxml2-utils).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -d .git ] || [ -f .git ]; then
  mapfile -t files < <(git ls-files '*.xml')
else
  mapfile -t files < <(find app lib -name '*.xml' -not -path '*/build*' | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "no XML file found under $root" >&2
  exit 1
fi
xmllint --noout "${files[@]}"
echo "${#files[@]} XML files well-formed: ${files[*]}"
