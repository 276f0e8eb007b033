# Sourced by the benchmarks that count a job's system calls with strace, for each
# build given: after `bench_builds NAME "$@"`, `builds` holds the builds (build/release
# by default), each checked to hold qzprint, strace is at hand, and `work` is an
# owner-only folder of the run's own, removed when the script ends.
bench_builds() {
  local name=$1
  shift
  builds=("$@")
  [ ${#builds[@]} -gt 0 ] || builds=(build/release)
  command -v strace >/dev/null || { echo "$name: strace is needed (apt-get install strace)" >&2; exit 2; }
  local b
  for b in "${builds[@]}"; do
    [ -x "$b/bin/qzprint" ] || { echo "$name: no $b/bin/qzprint (build it first)" >&2; exit 2; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/qz-${name%.sh}.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  chmod 700 "$work"
}
