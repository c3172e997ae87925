#!/usr/bin/env bash
# What a user runs: sets up a fresh Debian machine, builds the suite, records
# and starts the catalogue service Lettermill through the service control
# stand-in on the machine root ($QUORVANE_ROOT when set, else the machine's
# folders), installs the desktop entry of Glyphwarden as an installer would
# and starts the session proxy Relaydesk and Glyphwarden on the user's
# display: as the invoking user when run
# under sudo, detached, its output in a log file. The service keeps running
# after this script ends; without a display Glyphwarden is not started.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$top/build}"

"$top/scripts/setup.sh"
"$top/scripts/build.sh"
lettermill="$build/service/Lettermill"
glyphwarden="$build/bin/Glyphwarden"
"$lettermill" /start
echo
echo "Lettermill keeps running. Status: $lettermill /status   Stop: $lettermill /stop"

# As an installer would: the install folder of the desktop program and the
# proxy, where Millwright finds them to start them and show their versions.
if "$build/platform/qv-reg" add 'HKLM\Software\Quorvane\Glyphwarden' /v Path /d "$build/bin"; then
  echo "Install folder recorded: $build/bin"
else
  echo "The install folder could not be recorded (HKLM needs root or QUORVANE_ROOT)." >&2
fi

# The user the desktop program belongs to: the one who called sudo, else us.
user_uid="$(id -u)"
user_name="$(id -un)"
if [[ "$user_uid" == 0 && -n "${SUDO_UID:-}" && "${SUDO_UID}" != 0 ]]; then
  user_uid="$SUDO_UID"
  user_name="${SUDO_USER:-$(getent passwd "$SUDO_UID" | cut -d: -f1)}"
fi
user_home="$(getent passwd "$user_uid" | cut -d: -f6)"
user_home="${user_home:-${HOME:-/}}"
# Runs a command as that user (as is when it is us).
as_user() {
  if [[ "$user_uid" == "$(id -u)" ]]; then
    "$@"
  else
    runuser -u "$user_name" -- env HOME="$user_home" USER="$user_name" LOGNAME="$user_name" "$@"
  fi
}

# The desktop entry, where an installer puts it: the machine's menu when
# root, else the user's own.
if [[ "$(id -u)" == 0 ]]; then
  applications=/usr/local/share/applications
else
  applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
fi
# A program's path as a desktop entry's Exec line takes it.
exec_quoted() {
  local line="$1"
  [[ "$line" == *[[:space:]\"\\\`\$]* ]] && line="\"$(printf '%s' "$line" | sed 's/[\\"`$]/\\\\&/g')\""
  printf '%s' "$line"
}
exec_line="$(exec_quoted "$glyphwarden")"
mkdir -p "$applications"
tmp="$(mktemp "$applications/.Glyphwarden.desktop.XXXXXX")"
cat >"$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Version=1.5
Name=Glyphwarden
GenericName=Font Manager
Comment=Browse, organise and activate the fonts of the catalogue
Exec=$exec_line
TryExec=$glyphwarden
Terminal=false
Categories=Utility;
ENTRY
chmod 0644 "$tmp"
mv -f "$tmp" "$applications/Glyphwarden.desktop"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$applications" || true
echo "Desktop entry: $applications/Glyphwarden.desktop"

# The session proxy's autostart entry (proxy/Relaydesk-autostart.desktop),
# so that every login session starts Relaydesk: the machine's when root,
# else the user's own.
if [[ "$(id -u)" == 0 ]]; then
  autostart=/etc/xdg/autostart
else
  autostart="${XDG_CONFIG_HOME:-$HOME/.config}/autostart"
fi
relaydesk_exec="$(exec_quoted "$build/bin/Relaydesk")"
mkdir -p "$autostart"
tmp="$(mktemp "$autostart/.Relaydesk.desktop.XXXXXX")"
entry="$(<"$top/proxy/Relaydesk-autostart.desktop")"
entry="${entry//@EXEC@/"$relaydesk_exec"}"
entry="${entry//@TRYEXEC@/"$build/bin/Relaydesk"}"
printf '%s\n' "$entry" >"$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$autostart/Relaydesk.desktop"
echo "Autostart entry: $autostart/Relaydesk.desktop"

again="$glyphwarden (or Glyphwarden from the Utility menu)"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): Glyphwarden was not started."
  echo "Lettermill keeps running. On a display, as $user_name, start Glyphwarden with: $again"
  exit 0
fi

log_dir="${XDG_STATE_HOME:-$user_home/.local/state}/quorvane"
[[ "$user_uid" != "$(id -u)" ]] && log_dir="$user_home/.local/state/quorvane"
if ! as_user test -x "$glyphwarden"; then
  echo "Glyphwarden ($glyphwarden) cannot be run by $user_name: not started." >&2
  exit 1
fi
# Detached in a session of its own, so that it outlives this script and the
# terminal; its output is appended to a log of its own (in a fresh private
# folder of the temporary folder when the user has no home to write to).
start_detached() {  # name program -> prints the log's path
  as_user sh -c '
    d="$1"
    mkdir -p "$d" 2>/dev/null && [ -w "$d" ] || d="$(mktemp -d "${TMPDIR:-/tmp}/quorvane.XXXXXX")" || exit 1
    setsid -f "$3" >>"$d/$2.log" 2>&1 </dev/null || exit 1
    printf "%s\n" "$d/$2.log"' sh "$log_dir" "$1" "$2"
}
# The session proxy keeps the session connected to the service (network
# folders depend on it), as a login session's autostart would start it.
relaydesk="$build/bin/Relaydesk"
if ! pgrep -u "$user_uid" -x Relaydesk >/dev/null && as_user test -x "$relaydesk"; then
  if rlog="$(start_detached Relaydesk "$relaydesk")"; then
    echo "Relaydesk started as $user_name (log: $rlog)."
  else
    echo "Relaydesk could not be started as $user_name; network folders may be unavailable." >&2
  fi
fi
log="$(start_detached Glyphwarden "$glyphwarden")" || {
  echo "Glyphwarden could not be started as $user_name." >&2
  exit 1
}
echo "Glyphwarden started as $user_name on ${DISPLAY:-$WAYLAND_DISPLAY} (log: $log)."
echo "Start it again with: $again"
