#!/bin/sh
# Demo bank installer: the anti-phishing control.  antiphishing.sh RULES_URL
# Fetches the control's rules file from the bank, writes its switch and its uninstaller: the whole
# installation, as on 32-bit Windows the assistant runs only the installers.
set -eu
tool=${KESTRILON_MACHINE_TOOL:-kestrilon-machine}
rules_url=${1:?the address of the rules file}
# A 32-bit installer's Program Files ("Program Files (x86)" on 64-bit Windows), where the assistant looks.
program_files=$("$tool" reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion' /v ProgramFilesDir /reg:32 |
  sed -n 's/^ *ProgramFilesDir *REG_SZ *//p')
host_dir=$("$tool" path "$program_files\\KestrilonDemoBank\\AntiPhishing")
mkdir -p "$host_dir"
python3 - "$rules_url" "$host_dir/antiphishing.dat" <<'FETCH'
import os, sys, urllib.request
url, target = sys.argv[1], sys.argv[2]
with urllib.request.urlopen(url, timeout=30) as answer:
    data = answer.read()
with open(target + ".download", "wb") as f:
    f.write(data)
os.replace(target + ".download", target)
FETCH
cat > "$host_dir/uninstall.sh" <<'UNINSTALL'
#!/bin/sh
tool=${KESTRILON_MACHINE_TOOL:-kestrilon-machine}
"$tool" reg delete 'HKLM\SOFTWARE\KestrilonDemoBank\AntiPhishing' /f /reg:32
rm -f "$(dirname "$0")/antiphishing.dat"
UNINSTALL
chmod +x "$host_dir/uninstall.sh"
"$tool" reg add 'HKLM\SOFTWARE\KestrilonDemoBank\AntiPhishing' /v Enabled /t REG_DWORD /d 1 /f /reg:32
