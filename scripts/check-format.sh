#!/usr/bin/env bash
# The formatting check, run by the test command before the build. Fails, naming each file, when
# a C++ file of the tree differs from what clang-format 19 makes of it with the project's
# .clang-format. One version for every release: Debian 12 and 13 both carry clang-format-19
# (19.1.7), and other versions lay the same code out otherwise. To mend: clang-format-19 -i FILE...
#
#   bash scripts/check-format.sh [ROOT]     (ROOT: the source tree, by default this checkout)
#
# The files are those git keeps in a git checkout; in a copy without git (the one a Debian root
# filesystem gets), every C++ file outside the build directories.
set -euo pipefail
root=${1:-"$(dirname "${BASH_SOURCE[0]}")/.."}
cd "$root"
readonly formatter=clang-format-19

if ! command -v "$formatter" >/dev/null; then
  echo "check-format: $formatter is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

list_files() {
  if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.h' '*.cc'
  else
    find . \( -name .git -o -name 'build' -o -name 'build-*' \) -prune -o \
      -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' \) -print0 | sort -z
  fi
}

checked=0
failures=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
    echo "check-format: $file is not formatted ($formatter -i $file)" >&2
    failures=$((failures + 1))
  fi
done < <(list_files)

if [[ $checked -eq 0 ]]; then
  echo "check-format: no C++ file found under $PWD" >&2
  exit 1
fi
if [[ $failures -gt 0 ]]; then
  echo "check-format: $failures of $checked file(s) differ from .clang-format" >&2
  exit 1
fi
echo "check-format: $checked file(s) formatted"
