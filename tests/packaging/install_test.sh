#!/bin/sh
# The installed tree of a build: its layout, the program's link beside the tools, and the desktop entry,
# AppStream metadata and polkit policy through their validators.   install_test.sh BUILD-DIR
set -eu
build=${1:?usage: install_test.sh BUILD-DIR}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
usr=$stage/usr

# The program and its companion together in the private folder; bin/ holds a link to the program.
[ "$(readlink "$usr/bin/kestrilon-assistant")" = ../lib/kestrilon/kestrilon-assistant ] || fail "bin/kestrilon-assistant is no link to the program"
for file in lib/kestrilon/kestrilon-assistant lib/kestrilon/SysTray lib/kestrilon/kestrilon-hosts-helper \
            bin/kestrilon-shell bin/kestrilon-machine; do
  [ -x "$usr/$file" ] || fail "$file is missing"
done
[ -x "$usr/share/kestrilon/demo-bank/serve.py" ] || fail "the demo bank's server lost its mode"
for size in 16 24 32 48 64 128 256; do
  icon=$usr/share/icons/hicolor/${size}x$size/apps/org.kestrilon.Assistant.png
  [ "$(identify -format %wx%h "$icon")" = "${size}x$size" ] || fail "no $size pixel icon"
done

entry=$usr/share/applications/org.kestrilon.Assistant.desktop
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
grep -qx 'Actions=scan;ukey;quicklink;help;' "$entry" || fail "the start-up words are not the entry's actions"
grep -qx 'Name\[zh_CN\]=Kestrilon 网银助手' "$entry" || fail "no Chinese name"
for word in scan ukey quicklink help; do
  grep -qx "Exec=kestrilon-assistant $word" "$entry" || fail "no action starting with $word"
done
appstreamcli validate --no-net "$usr/share/metainfo/org.kestrilon.Assistant.metainfo.xml" >/dev/null ||
  fail "the AppStream metadata is not valid"
# The helper's polkit policy: valid, and naming the helper where it was installed.
policy=$usr/share/polkit-1/actions/org.kestrilon.Assistant.policy
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy" 2>/dev/null ||
  xmllint --noout "$policy" || fail "the polkit policy is not valid"
grep -q '>/usr/lib/kestrilon/kestrilon-hosts-helper</annotate>' "$policy" || fail "the policy does not name the installed helper"
echo "install_test: ok"
