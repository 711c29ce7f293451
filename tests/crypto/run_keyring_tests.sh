#!/bin/sh
# Runs the keyring tests against gnome-keyring in a private session bus (no display), then checks
# with secret-tool that the entry they stored is seen by another program. A second session with a
# locked keyring, and a third with a service that never answers, check that calls give up
# instead of hanging.
# Usage: run_keyring_tests.sh PATH/TO/crypto_keyring_tests
set -eu
bin=$1
work=$(mktemp -d /tmp/tv-keyring-XXXXXX)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export TV_KEYRING_ACCOUNT=0123456789abcdef0123456789abcdef
export TV_KEYRING_SECRET='{"device_token":"tok-seen-by-secret-tool","vmk":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"}'

session() {  # session NAME: fresh folders, mode 700, for one keyring
  mkdir -p "$work/$1/data" "$work/$1/runtime" "$work/$1/home"
  chmod 700 "$work/$1/data" "$work/$1/runtime" "$work/$1/home"
  export XDG_DATA_HOME="$work/$1/data" XDG_RUNTIME_DIR="$work/$1/runtime" HOME="$work/$1/home"
}

session unlocked
TV_KEYRING_SESSION=unlocked dbus-run-session -- sh -eu -c '
  printf %s keyring-test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  printf %s "written by secret-tool" |
    secret-tool store --label="Tovalmere Notes test" service "Tovalmere Notes" username account:fromtool
  "$1" --gtest_filter="Keyring.*"
  seen=$(secret-tool lookup service "Tovalmere Notes" username "account:$TV_KEYRING_ACCOUNT")
  if [ "$seen" != "$TV_KEYRING_SECRET" ]; then
    echo "secret-tool lookup did not see the stored entry (got: $seen)" >&2
    exit 1
  fi
  echo "secret-tool lookup sees the stored entry"
' sh "$bin"

session locked
TV_KEYRING_SESSION=locked TV_KEYRING_TIMEOUT_MS=3000 dbus-run-session -- sh -eu -c '
  gnome-keyring-daemon --start --components=secrets >/dev/null
  "$1" --gtest_filter="KeyringLocked.*"
' sh "$bin"

session stalled
TV_KEYRING_SESSION=stalled dbus-run-session -- "$bin" --gtest_filter="KeyringStalled.*"
