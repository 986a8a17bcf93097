#!/bin/sh
# The installed tree of a build: its layout, the program's link beside the tools, and the desktop entry,
# AppStream metadata and polkit policy through their validators; one version everywhere; the manual
# pages, changelog and copyright file as Debian keeps them; the installed program's own options; and, in
# a hardened build, the binaries' hardening.
#   install_test.sh BUILD-DIR VERSION HARDENED(ON|OFF)
set -eu
build=${1:?usage: install_test.sh BUILD-DIR VERSION HARDENED}
version=${2:?usage: install_test.sh BUILD-DIR VERSION HARDENED}
hardened=${3:-OFF}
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

# One version: the program's, the package's, the AppStream release's and the changelog's latest entry.
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/kestrilon-assistant" --version)" = "kestrilon-assistant $version" ] ||
  fail "kestrilon-assistant --version does not print $version"
grep -q "^set(CPACK_PACKAGE_VERSION \"$version\")" "$build/CPackConfig.cmake" || fail "the package's version is not $version"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"/>" "$usr/share/metainfo/org.kestrilon.Assistant.metainfo.xml" ||
  fail "the AppStream release is not $version"
doc=$usr/share/doc/kestrilon-assistant
[ "$(gzip -dc "$doc/changelog.gz" | head -1 | sed -n 's/^kestrilon-assistant (\([^)]*\)).*/\1/p')" = "$version" ] ||
  fail "the changelog's latest entry is not $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$doc/copyright" ||
  fail "the copyright file is not in the machine-readable format"

# Every installed program answers --version with the version and --help with its usage, without a display.
for program in bin/kestrilon-assistant bin/kestrilon-shell bin/kestrilon-machine lib/kestrilon/SysTray \
               lib/kestrilon/kestrilon-hosts-helper; do
  name=$(basename "$program")
  [ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$usr/$program" --version)" = "$name $version" ] ||
    fail "$program --version does not print '$name $version'"
  env -u DISPLAY -u WAYLAND_DISPLAY "$usr/$program" --help | grep -q "^usage: $name" || fail "$program --help shows no usage"
done

# What a person reads of the program says what the Linux build checks: a machine image standing for a
# customer's Windows PC, and what is real.
grep -q "machine image" "$usr/share/metainfo/org.kestrilon.Assistant.metainfo.xml" || fail "the AppStream text does not name the machine image"
grep -q "^Comment=.*machine image" "$entry" || fail "the desktop entry's comment does not name the machine image"
grep -q "machine image" "$build/CPackConfig.cmake" || fail "the package's description does not name the machine image"
env -u DISPLAY "$usr/bin/kestrilon-assistant" --help | grep -q "machine image" || fail "--help does not name the machine image"
env -u DISPLAY "$usr/bin/kestrilon-assistant" --help | grep -q "Real on this computer" || fail "--help does not say what is real"

# The demo bank without the sources of its Windows installer; the report's schema, valid JSON.
[ ! -e "$usr/share/kestrilon/demo-bank/windows" ] || fail "the package ships the demo bank's Windows sources"
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$usr/share/kestrilon/support-report.schema.json" ||
  fail "no support report schema"

# The manual pages, compressed as Debian keeps them (no name or time in the gzip header), each naming
# its program.
for page in kestrilon-assistant kestrilon-shell kestrilon-machine; do
  file=$usr/share/man/man1/$page.1.gz
  gzip -t "$file" || fail "no manual page for $page"
  [ "$(od -An -tu1 -j3 -N5 "$file" | tr -s ' ')" = " 0 0 0 0 0" ] || fail "$page.1.gz keeps a name or time"
  LC_ALL=C MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "^NAME" || fail "man does not show $page(1)"
  LC_ALL=C MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "$page - " || fail "$page(1) does not name its program"
done
# The pages document the shell's report and journal, and when the program cannot update itself.
manual() { MANWIDTH=200 man -l "$usr/share/man/man1/$1.1.gz" 2>/dev/null; }
for option in --report --fix --json --journal --undo --version; do
  manual kestrilon-shell | grep -q -- "^ *$option" || fail "kestrilon-shell(1) does not document $option"
done
manual kestrilon-assistant | grep -q "cannot update itself" || fail "kestrilon-assistant(1) does not say when it cannot update itself"
manual kestrilon-assistant | grep -q "package manager" || fail "kestrilon-assistant(1) does not name the package manager"

# --config-url stores the user's address before the window opens (here: without a display, so the
# program stops there), and an empty one removes it again; without its address it is refused.
machine=$stage/machine
settings='HKCU\Software\Kestrilon\kestrilon-assistant\Settings'
run() { env -u DISPLAY -u WAYLAND_DISPLAY KESTRILON_MACHINE="$machine" "$@"; }
status=0; run "$usr/bin/kestrilon-assistant" --config-url http://127.0.0.1:9/bank.xml 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "without a display the program ended with $status"
run "$usr/bin/kestrilon-machine" reg query "$settings" /v ConfigUrl | grep -q 'REG_SZ    http://127.0.0.1:9/bank.xml$' ||
  fail "--config-url did not store the address"
run "$usr/bin/kestrilon-assistant" --config-url= 2>/dev/null || true
[ -z "$(run "$usr/bin/kestrilon-machine" reg query "$settings" /v ConfigUrl | sed -n 's/.*REG_SZ *//p')" ] ||
  fail "an empty --config-url did not remove the address"
status=0; run "$usr/bin/kestrilon-assistant" --config-url 2>"$stage/err" || status=$?
[ "$status" = 2 ] && grep -q "needs the configuration document's address" "$stage/err" || fail "a bare --config-url was not refused"
# Only an absolute http or https address is taken: anything else is refused and the stored one stays.
run "$usr/bin/kestrilon-assistant" --config-url http://127.0.0.1:9/bank.xml 2>/dev/null || true
for wrong in file:///etc/passwd /tmp/bank.xml bank.xml http:bank.xml https:// 'http://bank .example/x.xml' ftp://bank.example/x.xml; do
  status=0; run "$usr/bin/kestrilon-assistant" --config-url "$wrong" 2>"$stage/err" || status=$?
  [ "$status" = 2 ] && grep -q "takes an absolute http:// or https:// address" "$stage/err" ||
    fail "--config-url $wrong was not refused"
  run "$usr/bin/kestrilon-machine" reg query "$settings" /v ConfigUrl | grep -q 'REG_SZ    http://127.0.0.1:9/bank.xml$' ||
    fail "--config-url $wrong changed the stored address"
done

# The installed demo bank offers no update unless asked, so a new machine starts straight into its
# check-all: kestrilon-shell, pointed at it by the setting, fetches its configuration and is asked nothing.
python3 "$usr/share/kestrilon/demo-bank/serve.py" --url-file "$stage/url" >/dev/null 2>&1 &
bank=$!
trap 'kill $bank 2>/dev/null || true; rm -rf "$stage"' EXIT
for _ in $(seq 100); do [ -s "$stage/url" ] && break; sleep 0.05; done
url=$(cat "$stage/url")
printf '["save_settings", "ConfigUrl", "%s"]\n["get_config"]\n["check_update", 0]\n' "$url" |
  KESTRILON_MACHINE=$stage/demo-machine "$usr/bin/kestrilon-shell" >"$stage/shell" 2>/dev/null
grep -q '"page":"setItemInfo"' "$stage/shell" || fail "kestrilon-shell did not load the demo bank's configuration"
! grep -q '"ask"' "$stage/shell" || fail "the demo bank offered an update it was not asked for"
[ "$(curl -s "$url" | grep -c '<appinfo')" = 0 ] || fail "the demo bank serves its update record unasked"
kill $bank

# The demo bank's update offer on an installed system needs nothing but python3 (no objcopy): the copy
# it serves carries the next version.
env -i PATH=/nonexistent /usr/bin/python3 "$usr/share/kestrilon/demo-bank/serve.py" --url-file "$stage/update-url" \
  --update-program "$usr/lib/kestrilon/kestrilon-assistant" >/dev/null 2>&1 &
bank=$!
for _ in $(seq 100); do [ -s "$stage/update-url" ] && break; sleep 0.05; done
base=$(sed 's|config.xml$||' "$stage/update-url")
curl -sf -o "$stage/updated" "${base}update/kestrilon-assistant" || fail "the demo bank serves no update"
kill $bank
next=$(echo "$version" | awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3, $4 + 1 }')
[ "$(KESTRILON_MACHINE="$stage/demo-machine" "$usr/bin/kestrilon-machine" version "$stage/updated")" = "$next" ] ||
  fail "the demo bank's update is not version $next"

# A release build carries Debian's hardening flags (stack protector, FORTIFY_SOURCE, RELRO, BIND_NOW, PIE).
# Control-flow protection cannot be had on Debian 12: its C start files are not marked for it.
if [ "$hardened" = ON ]; then
  hardening-check --nocfprotection "$usr/lib/kestrilon/kestrilon-assistant" "$usr/lib/kestrilon/SysTray" \
    "$usr/lib/kestrilon/kestrilon-hosts-helper" "$usr/bin/kestrilon-shell" "$usr/bin/kestrilon-machine" >"$stage/hardening" ||
    { cat "$stage/hardening" >&2; fail "a binary lacks Debian's hardening"; }
fi
echo "install_test: ok"
