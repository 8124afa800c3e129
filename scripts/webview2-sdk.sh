#!/usr/bin/env bash
# Fetches the WebView2 SDK from NuGet with `dotnet restore` of the restore-only project in
# shell/windows/sdk and prints the package folder (build/webview2-sdk/packages/...). The
# package holds the C++ headers (build/native/include) and the loader DLL
# (build/native/x64/WebView2Loader.dll); the Windows build compiles against the first and ships
# the second beside vorn.exe. A second run finds the package in place and returns at once.
#
#   scripts/webview2-sdk.sh [WORK]     (default build/webview2-sdk)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mkdir -p "${1:-$ROOT/build/webview2-sdk}" && cd "${1:-$ROOT/build/webview2-sdk}" && pwd)
PROJ=$ROOT/shell/windows/sdk/webview2-sdk.proj
VERSION=$(sed -n 's:.*<VornWebView2Version>\(.*\)</VornWebView2Version>.*:\1:p' "$PROJ")
PKG=$WORK/packages/microsoft.web.webview2/$VERSION

if [ ! -f "$PKG/build/native/include/WebView2.h" ] || [ ! -f "$PKG/build/native/x64/WebView2Loader.dll" ]; then
  command -v dotnet >/dev/null || { echo "webview2-sdk: dotnet is missing (the .NET SDK restores the WebView2 SDK)" >&2; exit 1; }
  # The project is copied so that dotnet's own output (obj/) lands in the build folder.
  cp "$PROJ" "$WORK/webview2-sdk.proj"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$WORK/webview2-sdk.proj" --packages "$WORK/packages" >"$WORK/restore.log" 2>&1 || {
      cat "$WORK/restore.log" >&2; echo "webview2-sdk: dotnet restore failed" >&2; exit 1; }
  for f in build/native/include/WebView2.h build/native/x64/WebView2Loader.dll; do
    [ -f "$PKG/$f" ] || { echo "webview2-sdk: the package has no $f" >&2; exit 1; }
  done
fi
echo "$PKG"
