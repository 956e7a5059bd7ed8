# Sourced by the checks of scripts/checks/: what a check needs before it starts, and how it
# tells the summary of scripts/test.sh what it ran (scripts/lib/results.py keeps the records).
checks_results=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/results.py

# need_tools CHECK TOOL...: each TOOL is a command on PATH or "pkg-config:MODULE". Without
# one the check is skipped; under CI=true (where scripts/setup.sh installed them all) that is
# a failure naming every tool that is missing.
need_tools() {
  local check=$1 tool missing=()
  shift
  for tool in "$@"; do
    case $tool in
      pkg-config:*) pkg-config --exists "${tool#pkg-config:}" 2>/dev/null || missing+=("$tool") ;;
      *) command -v "$tool" >/dev/null || missing+=("$tool") ;;
    esac
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "${CI:-}" = true ]; then
    echo "$check: FAILED: missing ${missing[*]} (scripts/setup.sh installs them)" >&2
    exit 1
  fi
  echo "$check: skipped (missing ${missing[*]})"
  exit 0
}

# results ARGS...: scripts/lib/results.py with ARGS (gtest, tap, passed ...).
results() {
  python3 "$checks_results" "$@"
}

# program_check CHECK NAME: one check of the real program passed; the summary counts it.
program_check() {
  results passed "program checks" "$1: $2"
}
