#!/usr/bin/env bash
# Runs a command (a Windows test under scripts/wine-run) with Windows' Chinese ANSI code page, 936: Wine
# takes the code page from the Unix locale, zh_CN here. A system without that locale gets it compiled
# into the build folder from the C library's locale sources (LOCPATH), once.
set -euo pipefail
locales=${KESTRILON_BINARY_DIR:?}/locales
if [ ! -f "$locales/zh_CN.UTF-8/LC_CTYPE" ]; then
  mkdir -p "$locales"
  # localedef warns (and exits 1) over details of the sources that do not matter here.
  localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" 2>/dev/null || true
  [ -f "$locales/zh_CN.UTF-8/LC_CTYPE" ] || { echo "cannot compile the zh_CN.UTF-8 locale" >&2; exit 1; }
fi
export LOCPATH=$locales LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
exec "$@"
