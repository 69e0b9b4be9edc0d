#!/usr/bin/env bash
# The formatting check, run by the test command before the build. Fails, naming each file, when
# a C++ file kept in git differs from what clang-format makes of it with the project's
# .clang-format. To mend: clang-format -i FILE...
#
#   bash scripts/check-format.sh [ROOT]     (ROOT: the source tree, by default this checkout)
set -euo pipefail
root=${1:-"$(dirname "${BASH_SOURCE[0]}")/.."}
cd "$root"

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# The files git keeps; a copy of the tree without git (the one the Debian root filesystems get)
# was checked where it came from, and another release's clang-format may word things otherwise.
if ! command -v git >/dev/null || ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format: not a git checkout; checked where the files are kept"
  exit 0
fi

failures=0
while IFS= read -r -d '' file; do
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then
    echo "check-format: $file is not formatted (clang-format -i $file)" >&2
    failures=$((failures + 1))
  fi
done < <(git ls-files -z -- '*.cpp' '*.h' '*.cc')

if [[ $failures -gt 0 ]]; then
  echo "check-format: $failures file(s) differ from .clang-format" >&2
  exit 1
fi
