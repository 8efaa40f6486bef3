# Sourced by the benchmark scripts: makes the working folder `work` (WORK_DIR
# when set, else a temporary folder removed at exit unless KEEP_WORK=1).
if [[ -n "${WORK_DIR:-}" ]]; then
  work="$WORK_DIR"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  if [[ "${KEEP_WORK:-0}" != 1 ]]; then trap 'rm -rf "$work"' EXIT; fi
fi
# The BLAS's kernels for this processor, on every side of a comparison.
source "$(dirname "${BASH_SOURCE[0]}")/blaskernels.sh"
