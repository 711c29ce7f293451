#!/bin/sh
# The account commands against gnome-keyring in a private session bus (no display): sign-in
# stores the entry secret-tool sees, a new process stays signed in, log-out removes the entry.
# Usage: run_account_keyring_tests.sh PATH/TO/account_keyring_tests
set -eu
bin=$1
work=$(mktemp -d /tmp/tv-account-keyring-XXXXXX)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

device() {  # device NAME: its own folders, mode 700
  mkdir -p "$work/$1/data" "$work/$1/runtime" "$work/$1/home" "$work/$1/config"
  chmod 700 "$work/$1/data" "$work/$1/runtime" "$work/$1/home"
  export XDG_DATA_HOME="$work/$1/data" XDG_RUNTIME_DIR="$work/$1/runtime" HOME="$work/$1/home" \
    XDG_CONFIG_HOME="$work/$1/config" COMPUTERNAME="$1"
}

device a
dbus-run-session -- sh -eu -c '
  printf %s keyring-test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  TV_ACCOUNT_KEYRING_PHASE=sign-in "$1" --gtest_filter="AccountKeyring.*"
  id=$(cat "$HOME/account_id")
  seen=$(secret-tool lookup service "Tovalmere Notes" username "account:$id")
  case "$seen" in
    "{\"device_token\":\""*"\",\"vmk\":\""*"\"}") echo "secret-tool sees the entry" ;;
    *) echo "unexpected entry: $seen" >&2; exit 1 ;;
  esac
  TV_ACCOUNT_KEYRING_PHASE=restart "$1" --gtest_filter="AccountKeyring.*"
  if secret-tool lookup service "Tovalmere Notes" username "account:$id" >/dev/null 2>&1; then
    echo "the entry stayed after log-out" >&2; exit 1
  fi
  echo "log-out removed the entry"
' sh "$bin"

