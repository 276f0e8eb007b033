#!/bin/sh
# A finishing job as a user prints one: eight pages 4-up through qzprint and the
# journal player, on a machine root of its own under $TMPDIR (else /tmp). The job
# must hold the two sides the player laid out.
#   sh fuzz/finishing-job.sh QZPRINT
set -eu
qzprint=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qz-finishing-job.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$qzprint" --root "$work/root" --no-render --pages 8 --nup 4 --output "$work/job.prn"
sides=$(grep -a -c '^%%Page: ' "$work/job.prn" || true)
if [ "$sides" != 2 ]; then
  echo "finishing-job.sh: the 4-up job of 8 pages holds $sides sides, not 2" >&2
  exit 1
fi
