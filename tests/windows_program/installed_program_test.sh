#!/usr/bin/env bash
# The Windows installer and the installed program under Wine, in a Wine prefix of their own (a
# fresh user profile) and a private X server, both made here and ended here by their ids:
#   - "/S" installs per user into the local Programs folder: the program, the WebView2 loader,
#     the uninstaller, a Start menu entry and the login entry; nothing else;
#   - the installed program starts, holds the single-instance lock (a second start exits 0 and
#     the first stays), creates its database, shows the window that says the WebView2 Runtime
#     is missing (Wine has none), adds its notification-area icon and ends on "Quit Vorn";
#   - the uninstaller removes the program and keeps the user's data; "/REMOVEDATA" removes
#     the data too.
#
#   installed_program_test.sh INSTALLER VORN_PROBE
set -euo pipefail
INSTALLER=$1
PROBE=$2
[ -f "$INSTALLER" ] || { echo "no installer at $INSTALLER (make package-windows builds it)" >&2; exit 1; }
[ -f "$PROBE" ] || { echo "no probe at $PROBE" >&2; exit 1; }
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
LIMIT=60

TMP=$(mktemp -d)
export WINEPREFIX=$TMP/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=""
vorn_pid=""
cleanup() {
  [ -n "$vorn_pid" ] && kill "$vorn_pid" 2>/dev/null || true
  # Only this prefix's wineserver (and with it every Wine process of the prefix).
  "$WINESERVER" -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT

failures=0
check() { # description command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
# Waits for a condition with a generous limit: Wine's start-up times vary with the machine's load.
eventually() {
  local i
  for ((i = 0; i < LIMIT * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$TMP/display" >/dev/null 2>&1 &
xvfb_pid=$!
eventually test -s "$TMP/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$TMP/display")"
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p
"$WINE" wineboot --init >/dev/null 2>&1 || true

USERDIR=$WINEPREFIX/drive_c/users/$(id -un)
APPDIR=$USERDIR/AppData/Local/Programs/Vorn
DATADIR=$USERDIR/AppData/Local/app.vorn.desktop
STARTMENU=$USERDIR/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Vorn.lnk
RUNKEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
APPKEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorn'
run_value() { "$WINE" reg query "$RUNKEY" /v Vorn 2>/dev/null | tr -d '\r' | grep -qF "$(id -un)\\AppData\\Local\\Programs\\Vorn\\vorn.exe"; }
no_run_value() { ! "$WINE" reg query "$RUNKEY" /v Vorn >/dev/null 2>&1; }
no_registration() { ! "$WINE" reg query "$APPKEY" >/dev/null 2>&1; }
installed_files() { (cd "$APPDIR" && ls | LC_ALL=C sort | tr '\n' '|'); }
probe() { "$WINE" "$PROBE" "$@" 2>/dev/null | tr -d '\r'; }

# --- Install ---
check "the installer runs silently and succeeds" "$WINE" "$INSTALLER" /S
check "the program, the loader DLL and the uninstaller are installed, nothing else" \
  test "$(installed_files)" = "Uninstall Vorn.exe|WebView2Loader.dll|vorn.exe|"
check "the Start menu entry exists" test -f "$STARTMENU"
check "the login entry names the installed program" run_value
registered() { "$WINE" reg query "$APPKEY" /v UninstallString 2>/dev/null | grep -q 'Uninstall Vorn.exe'; }
check "the uninstaller is registered for the user" registered

# --- The installed program ---
"$WINE" "$APPDIR/vorn.exe" >"$TMP/vorn.log" 2>&1 &
vorn_pid=$!
state=$(probe wait-app "$LIMIT" || true)
echo "first start: $state"
check "the program opens its database" test -f "$DATADIR/vorn.db"
check "the program answers and has its store open" grep -q "store=1" <<<"$state"
check "the notification-area icon was added" grep -q "tray=1" <<<"$state"
check "the missing-runtime window is shown" grep -q "runtime-missing-window=1" <<<"$state"
check "it is the plain window, visible" "$WINE" "$PROBE" visible VornRuntimeMissing
check "no web-view window is made without the runtime" grep -q "main-window=0" <<<"$state"

second_rc=0
timeout "$LIMIT" "$WINE" "$APPDIR/vorn.exe" >"$TMP/second.log" 2>&1 || second_rc=$?
check "a second start exits 0" test "$second_rc" -eq 0
check "the first program still runs after the second start" kill -0 "$vorn_pid"
check "the first program still answers" bash -c "'$WINE' '$PROBE' state >/dev/null 2>&1"

check "\"Quit Vorn\" is sent" "$WINE" "$PROBE" quit
vorn_rc=0
wait "$vorn_pid" || vorn_rc=$?
vorn_pid=""
check "the program ends with status 0 on \"Quit Vorn\"" test "$vorn_rc" -eq 0
check "no program window is left" bash -c "! '$WINE' '$PROBE' state >/dev/null 2>&1"

# --- Uninstall, keeping the data ---
# The uninstaller copies itself elsewhere and runs from there, so each of its effects is waited
# for.
check "the uninstaller starts silently" "$WINE" "$APPDIR/Uninstall Vorn.exe" /S
check "the program folder is removed" eventually test ! -e "$APPDIR"
check "the Start menu entry is removed" eventually test ! -e "$STARTMENU"
check "the login entry is removed" eventually no_run_value
# The registration goes last before the data would; once it is gone the uninstaller is done.
check "the uninstall registration is removed" eventually no_registration
check "the user's data is kept" test -f "$DATADIR/vorn.db"

# --- Install without start at login, uninstall with the data ---
check "a second install without start at login succeeds" "$WINE" "$INSTALLER" /S /NOSTARTATLOGIN
check "no login entry is written when declined" no_run_value
check "the uninstaller with /REMOVEDATA starts" "$WINE" "$APPDIR/Uninstall Vorn.exe" /S /REMOVEDATA
check "the program folder is removed again" eventually test ! -e "$APPDIR"
check "the user's data is removed when asked" eventually test ! -e "$DATADIR"

if [ "$failures" -ne 0 ]; then
  echo "--- first program's output"; cat "$TMP/vorn.log"
  echo "--- second start's output"; cat "$TMP/second.log"
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
