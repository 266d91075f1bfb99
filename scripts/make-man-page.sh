#!/usr/bin/env bash
# Writes the manual page hubkit.1 from the command's own help, so it never says other than
# `hubkit help` does: help2man takes the top-level usage and the version, and each command's help
# becomes a section of its own.
#
#   scripts/make-man-page.sh HUBKIT OUT.1
set -euo pipefail
hubkit="$1"
out="$2"
include="$(mktemp)"
trap 'rm -f "$include"' EXIT

{
  echo "[NAME]"
  echo "hubkit \\- the mini-game hub runtime and its content tools"
  # The command names, from the "Subcommands:" block of the usage.
  for command in $("$hubkit" --help | awk '/^Subcommands:/ {on=1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}'); do
    [ "$command" = help ] && continue
    echo "[>COMMAND: $command]"
    echo ".nf"
    "$hubkit" help "$command" | sed -e 's/\\/\\\\/g' -e 's/-/\\-/g' -e 's/^\./\\\&./'
    echo ".fi"
  done
  echo "[SEE ALSO]"
  echo "The README of the HubKit sources, and the guides under docs/."
} >"$include"

help2man --no-info --no-discard-stderr --include="$include" --output="$out" "$hubkit"
