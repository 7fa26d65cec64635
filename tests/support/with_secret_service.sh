#!/bin/sh
# Runs a command on a private session bus with a Secret Service (a throwaway
# gnome-keyring whose login keyring is unlocked with a throwaway password),
# its keyrings and sockets in a temporary folder removed afterwards.
set -eu
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumivora-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/run" "$scratch/data"
export XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/data"
dbus-run-session -- sh -c '
  printf %s throwaway-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@"
