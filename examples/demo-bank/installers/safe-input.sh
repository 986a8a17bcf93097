#!/bin/sh
# Demo bank installer: the password-input browser control. Registers its COM class, writes its
# release and uninstall record, puts its file into the machine image's Program Files and registers
# and starts its guard service: the whole installation, as on 32-bit Windows the assistant runs only the
# installers (the item's detection asks for the service running).
set -eu
tool=${KESTRILON_MACHINE_TOOL:-kestrilon-machine}
clsid='{6E5A37F1-2B4C-4D8E-9A31-5C0D7E2B9F14}'
dir='C:\Program Files\KestrilonDemoBank\SafeInput'
file="$dir\\safeinput.dll"

host_file=$("$tool" path "$file")
mkdir -p "$(dirname "$host_file")"
# The control's library: a PE file whose version block says 2.1.0.0, as the bank's detection asks.
"$tool" mkpe --version 2.1.0.0 --dll "$file"
cat > "$(dirname "$host_file")/uninstall.sh" <<'UNINSTALL'
#!/bin/sh
tool=${KESTRILON_MACHINE_TOOL:-kestrilon-machine}
"$tool" sc stop KestrilonDemoGuard >/dev/null 2>&1
"$tool" sc delete KestrilonDemoGuard
rm -f "$("$tool" path 'C:\Program Files\KestrilonDemoBank\SafeInput\guard.sh')"
"$tool" reg delete 'HKCR\CLSID\{6E5A37F1-2B4C-4D8E-9A31-5C0D7E2B9F14}' /f /reg:32
"$tool" reg delete 'HKLM\SOFTWARE\KestrilonDemoBank\SafeInput' /f /reg:32
"$tool" reg delete 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KestrilonDemoSafeInput' /f /reg:32
rm -f "$("$tool" path 'C:\Program Files\KestrilonDemoBank\SafeInput\safeinput.dll')"
UNINSTALL
chmod +x "$(dirname "$host_file")/uninstall.sh"

"$tool" reg add "HKLM\\SOFTWARE\\Classes\\CLSID\\$clsid\\InprocServer32" /ve /t REG_SZ /d "$file" /f /reg:32
"$tool" reg add 'HKLM\SOFTWARE\KestrilonDemoBank\SafeInput' /v Version /t REG_SZ /d 2.1.0 /f /reg:32
"$tool" reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KestrilonDemoSafeInput' \
  /v UninstallString /t REG_SZ /d "\"$dir\\uninstall.sh\"" /f /reg:32
"$tool" reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KestrilonDemoSafeInput' \
  /v DisplayName /t REG_SZ /d '网银密码安全控件' /f /reg:32
# The guard service: a program that lives until the service manager stops it.
guard="$dir\\guard.sh"
host_guard=$("$tool" path "$guard")
cat > "$host_guard" <<'GUARD'
#!/bin/sh
# The demo bank's guard service: says it runs, and stays up until it is stopped.
trap 'exit 0' TERM
echo '4 0 0' > "${KESTRILON_SERVICE_STATUS_FILE:-/dev/null}"
while :; do
  sleep 3600 &
  wait $!
done
GUARD
chmod +x "$host_guard"
if ! "$tool" sc query KestrilonDemoGuard >/dev/null 2>&1; then
  "$tool" sc create KestrilonDemoGuard binPath= "\"$guard\"" start= auto DisplayName= '演示银行安全守护'
fi
# Started as an installer's service start does it: the installer ends once the service runs.
"$tool" sc start KestrilonDemoGuard >/dev/null 2>&1 || true
tries=0
until "$tool" sc query KestrilonDemoGuard | grep -q RUNNING; do
  tries=$((tries + 1))
  if [ "$tries" -gt 50 ]; then echo "the guard service did not start" >&2; exit 1; fi
  sleep 0.1
done

# The add-on starts enabled in the browser.
"$tool" reg delete "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\$clsid" /f >/dev/null 2>&1 || true
