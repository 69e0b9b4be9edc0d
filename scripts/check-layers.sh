#!/usr/bin/env bash
# The layering check, run by the test command before the build. Fails, naming each offending
# line, when
#   - a file under src/ includes a header of a layer above its own; the layers, lowest first:
#       platform < config < db < services < app
#     (an error class lives with the layer that raises it, or beside Exception in src/platform);
#   - a file under src/ sits outside those five folders;
#   - a file under src/ outside src/config names the option list: the splitter that makes it
#     (SplitCmdLine, DefaultSwitchSet) or a lookup that reads it (HasOption, GetOptionStr,
#     GetOptionInt). The options step (config/run_options.h) reads the options once into the run
#     plan; everything after it takes the plan and the connection settings, so no function there
#     has any use for the option list;
#   - a file under src/db or src/services includes the run plan (config/run_options.h): each
#     phase there takes its own request (config/phase_requests.h) and the connection settings;
#   - a phase file (src/app/*_phase.cpp, *_phases.cpp) names the run's record or the run plan
#     (TRunState, TRunPlan, or includes run_state.h or run_sequence.h): a phase is handed what it
#     reads and gives back what it produces (app/phases.h), and only the phase sequence
#     (app/run_sequence.cpp) reaches into the record.
#
#   bash scripts/check-layers.sh [ROOT]     (ROOT: the source tree, by default this checkout)
set -euo pipefail
root=${1:-"$(dirname "${BASH_SOURCE[0]}")/.."}
cd "$root"

declare -A rank=([platform]=0 [config]=1 [db]=2 [services]=3 [app]=4)
failures=0

fail() {
  echo "check-layers: $*" >&2
  failures=$((failures + 1))
}

while IFS= read -r -d '' file; do
  relative=${file#src/}
  layer=${relative%%/*}
  if [[ "$relative" != */* || -z "${rank[$layer]+set}" ]]; then
    fail "$file: not in a layer folder (src/platform, config, db, services or app)"
    continue
  fi
  # Every quoted include whose first path part is a layer; <...> includes are the system's.
  while IFS=: read -r line target; do
    target_layer=${target%%/*}
    [[ "$target" == */* && -n "${rank[$target_layer]+set}" ]] || continue
    if ((rank[$target_layer] > rank[$layer])); then
      fail "$file:$line: includes \"$target\": $layer may not depend on $target_layer"
    fi
    if [[ "$target" == config/run_options.h && ( "$layer" == db || "$layer" == services ) ]]; then
      fail "$file:$line: includes the run plan; a phase takes its own request and the settings"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/' || true)
  if [[ "$layer" != config ]]; then
    while IFS= read -r hit; do
      fail "$file:$hit: the option list is read only by the options step in src/config"
    done < <(grep -nwE 'SplitCmdLine|DefaultSwitchSet|HasOption|GetOptionStr|GetOptionInt' "$file" |
               cut -d: -f1 || true)
  fi
  if [[ "$layer" == app && "$file" =~ _phases?\.cpp$ ]]; then
    while IFS= read -r hit; do
      fail "$file:$hit: a phase takes its inputs as parameters, not the run's record or plan"
    done < <(grep -nE '\b(TRunState|TRunPlan)\b|app/run_(state|sequence)\.h' "$file" |
               cut -d: -f1 || true)
  fi
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((failures > 0)); then
  echo "check-layers: $failures violation(s)" >&2
  exit 1
fi
echo "check-layers: every include points down; the option list stays in src/config; phases take" \
  "their own requests"
