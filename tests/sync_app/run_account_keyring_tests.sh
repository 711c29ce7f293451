#!/bin/sh
# The account commands against gnome-keyring, each device in private session buses of its own
# (no display) over its own folders, all against one loopback sync service:
#   A signs up; B logs in; B restarts (a new bus over the same keyring) and logs out;
#   B logs in, its keyring daemon is killed on a bus that cannot start it again, B logs out;
#   B's keyring, back again, still holds that entry; A restarts and deletes the account.
# Usage: run_account_keyring_tests.sh PATH/TO/account_keyring_tests PATH/TO/tovalmere-test-sync-service
set -eu
bin=$1
service=$2
work=$(mktemp -d /tmp/tv-account-keyring-XXXXXX)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; a loaded machine may be slow,
# so the deadline is generous and only a failure to ever get there fails the test.
wait_until() {
  limit=$(( $(date +%s) + $1 )); what=$2; shift 2
  until "$@"; do
    if [ "$(date +%s)" -ge "$limit" ]; then echo "timed out waiting for $what" >&2; return 1; fi
    sleep 0.05
  done
}
has_line() { [ "$(wc -l <"$1")" -ge 1 ]; }

"$service" >"$work/service.out" &
service_pid=$!
wait_until 120 "the sync service's address" has_line "$work/service.out"
TOVALMERE_SYNC_URL=$(head -n 1 "$work/service.out")
export TOVALMERE_SYNC_URL TV_KEYRING_SHARED="$work/shared"
mkdir -p "$TV_KEYRING_SHARED"

# A bus that starts nothing on demand: once the daemon is gone, the Secret Service stays gone.
cat >"$work/no-activation.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/no-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
mkdir -p "$work/no-services"

device() {  # device NAME: its own folders, mode 700
  mkdir -p "$work/$1/data" "$work/$1/runtime" "$work/$1/home" "$work/$1/config"
  chmod 700 "$work/$1/data" "$work/$1/runtime" "$work/$1/home"
  export XDG_DATA_HOME="$work/$1/data" XDG_RUNTIME_DIR="$work/$1/runtime" HOME="$work/$1/home" \
    XDG_CONFIG_HOME="$work/$1/config" COMPUTERNAME="device $1"
}

# step [--no-activation] TEST: one process in a fresh session bus with the device's keyring unlocked.
step() {
  config=
  if [ "$1" = --no-activation ]; then config="--config-file=$work/no-activation.conf"; shift; fi
  # The daemon claims its bus name after --unlock returns: wait until the name has an owner.
  dbus-run-session $config -- sh -eu -c '
    bus() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@"; }
    printf %s keyring-test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    limit=$(( $(date +%s) + 120 ))
    until bus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"; do
      if [ "$(date +%s)" -ge "$limit" ]; then echo "the keyring daemon never owned org.freedesktop.secrets" >&2; exit 1; fi
      sleep 0.05
    done
    TV_KEYRING_DAEMON_PID=$(bus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets \
      | awk "/uint32/ {print \$2}")
    export TV_KEYRING_DAEMON_PID
    "$1" --gtest_filter="AccountKeyring.$2" >"$3" 2>&1 || { cat "$3"; exit 1; }
  ' sh "$bin" "$1" "$work/step.out"
  cat "$work/step.out"
  # A misspelt or skipped step runs nothing and would pass.
  grep -q "PASSED  \] 1 test" "$work/step.out"
}

device a
step SignUpStoresTheEntry
device b
step LogInStoresTheEntry
step RestartStaysSignedInAndLogOutRemovesTheEntry
step --no-activation LogOutWithTheKeyringGoneSaysTheEntryStayed
step TheEntryTheLogOutCouldNotRemoveIsStillThere
device a
step DeletionRemovesTheEntry
