#!/usr/bin/env python3
"""kestrilon-shell.exe under Wine on the demo bank, end to end, in a throw-away Wine prefix of its own.

    windows_end_to_end_test.py SOURCE_DIR BINARY_DIR

The demo bank (examples/demo-bank/serve.py) serves its document for Windows from loopback, with the
build's kestrilon-demo-installer.exe as every item's installer. The shell loads the document, finds
every configured row failing on the fresh prefix (but the trusted sites and the compatibility list, which
their check repairs), installs the password-input control (its installer
registers the control and starts its guard service through the Windows API); with the control then
switched off by the user and the guard stopped, every row fails again, and do_fix turns each row from
false to true. Wine's own reg.exe then shows what the repairs wrote, in the registry view each belongs to.
Exit status 0 when everything held; the failures are listed on standard error.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

SOURCE, BINARY = sys.argv[1], sys.argv[2]
WINE_RUN = os.path.join(SOURCE, "scripts", "wine-run")
PREFIX = os.path.join(BINARY, "wine-prefix-shell-end-to-end")
SHELL = os.path.join(BINARY, "bin", "kestrilon-shell.exe")
INSTALLER = os.path.join(BINARY, "bin", "kestrilon-demo-installer.exe")
CLSID = "{6E5A37F1-2B4C-4D8E-9A31-5C0D7E2B9F14}"
BANK_HOSTS = ["www.kestrilon-bank.example", "per.kestrilon-bank.example", "corp.kestrilon-bank.example"]
# The rows the demo bank configures that a fresh Windows fails, in the page's order.
ROWS = ["registry", "clsid", "host", "trust", "compatibility", "cfca", "file", "service"]
REPAIRED_BY_CHECK = {"trust", "compatibility"}
TRUSTED_SITE = (r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\ZoneMap\Domains"
                r"\kestrilon-bank.example\per")
COMPATIBILITY_LIST = r"HKCU\Software\Microsoft\Internet Explorer\BrowserEmulation\ClearableListData"
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        sys.stderr.write("FAILED: %s\n" % what)
    return condition


def wine(*args, stdin=None):
    command = [WINE_RUN, PREFIX] + (["--stdin"] if stdin is not None else []) + list(args)
    return subprocess.run(command, input=stdin, capture_output=True, text=True, encoding="utf-8", timeout=300)


def shell(*commands):
    """Runs the shell on these commands (JSON arrays); the answers' result texts, in order."""
    lines = "".join(json.dumps(command, ensure_ascii=False) + "\n" for command in commands)
    run = wine(SHELL, "--answer", "yes", stdin=lines)
    sys.stderr.write(run.stderr)
    expect(run.returncode == 0, "kestrilon-shell.exe exits 0 (it exited %d)" % run.returncode)
    results = []
    for line in run.stdout.splitlines():
        answer = json.loads(line)
        if "result" in answer:
            results.append(answer["result"])
    expect(len(results) == len(commands), "one answer per command: %r" % results)
    return results


def row(name, passed):
    return '{ "type" : "%s", "result" : %s}' % (name, "true" if passed else "false")


def reg_query(key, value, view):
    run = wine("reg", "query", key, "/v", value, "/reg:" + view)
    return run.stdout if run.returncode == 0 else ""


def start_bank(folder):
    url_file = os.path.join(folder, "url")
    bank = subprocess.Popen([sys.executable, os.path.join(SOURCE, "examples", "demo-bank", "serve.py"),
                             "--url-file", url_file, "--windows-installer", INSTALLER],
                            stdout=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(url_file):
            with open(url_file) as f:
                return bank, f.read().strip()
        time.sleep(0.05)
    bank.kill()
    raise SystemExit("the demo bank did not start")


def add_bank_hosts():
    """The prefix's own hosts file sends the bank's names elsewhere, as a pharming program would."""
    hosts = os.path.join(PREFIX, "drive_c", "windows", "system32", "drivers", "etc", "hosts")
    with open(hosts, "a", newline="\r\n") as f:
        f.write("\n" + "".join("10.66.0.1 %s\n" % name for name in BANK_HOSTS))
    return hosts


def main():
    subprocess.run([WINE_RUN, PREFIX, "--init"], check=True, capture_output=True, timeout=300)
    # The machine stays up between the programs, as a Windows machine does: a server that ended between
    # two of them would start the automatic services again (the guard this test stops) at the next one.
    subprocess.run(["wineserver", "-p"], env=dict(os.environ, WINEPREFIX=PREFIX), check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Wine's own background programs (the services) start with the first program and live as long as the
    # server: started by a program with no output, they hold no program's output open later.
    subprocess.run([WINE_RUN, PREFIX, "cmd", "/c", "exit"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    hosts = add_bank_hosts()
    with tempfile.TemporaryDirectory(prefix="kestrilon-windows-e2e-") as folder:
        bank, url = start_bank(folder)
        try:
            run(url, hosts)
        finally:
            bank.terminate()
            bank.wait()
            subprocess.run([WINE_RUN, PREFIX, "--end"], capture_output=True)
    if failures:
        sys.stderr.write("%d failure(s)\n" % len(failures))
        return 1
    return 0


def run(url, hosts):
    # A fresh Windows fails every row; the trusted sites and the compatibility list are repaired by their
    # check itself, so they pass from the first check on and their repairs show at once.
    results = shell(["save_settings", "ConfigUrl", url], ["get_config"], *[["do_check", name] for name in ROWS])
    for name, result in zip(ROWS, results[2:]):
        expect(result == row(name, name in REPAIRED_BY_CHECK), "%s on a fresh prefix: %s" % (name, result))
    expect("0x2" in reg_query(TRUSTED_SITE, "https", "32"), "the bank's site is in the Trusted sites zone")
    expect("REG_BINARY" in reg_query(COMPATIBILITY_LIST, "UserFilter", "32"), "the compatibility list is written")

    # The password-input control, installed by its Windows installer program.
    results = shell(["get_config"], ["do_install", 0], ["do_check", 0])
    expect(results[1:] == ['{ "index" : 0, "result" : 0}'] * 2, "the control installs: %r" % results[1:])
    expect("2.1.0" in reg_query(r"HKLM\SOFTWARE\KestrilonDemoBank\SafeInput", "Version", "32"),
           "the installer wrote its release into the 32-bit view")
    # Then the user switches the control off and the guard stops: the clsid and service rows fail again.
    wine("reg", "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + CLSID,
         "/v", "Flags", "/t", "REG_DWORD", "/d", "1", "/f")
    wine("sc", "stop", "KestrilonDemoGuard")
    time.sleep(1)
    first_repair = len(journal_numbers()) + 1
    with open(hosts, "rb") as f:
        hosts_before = f.read()

    commands = [["get_config"]]
    for name in ROWS:
        commands += [["do_check", name], ["do_fix", name], ["do_check", name]]
    results = shell(*commands)[1:]
    for index, name in enumerate(ROWS):
        before, _, after = results[3 * index:3 * index + 3]
        expect(before == row(name, name in REPAIRED_BY_CHECK), "%s before its repair: %s" % (name, before))
        expect(after == row(name, True), "%s passes after its repair: %s" % (name, after))

    # What the repairs wrote, as Wine's reg.exe shows it.
    expect("0x0" in reg_query(r"HKCU\Software\Microsoft\Internet Explorer\Main", "TabProcGrowth", "32"),
           "TabProcGrowth is 0")
    expect("0x1" in reg_query(r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Internet Settings",
                              "EnableHttp1_1", "64"), 'the bit="64" entry is in the 64-bit view')
    expect("Kestrilon" in reg_query(r"HKLM\SOFTWARE\Wow6432Node\KestrilonDemoSite", "Bank", "64"),
           "the plain machine entry is under Wow6432Node")
    expect("Kestrilon" not in reg_query(r"HKLM\SOFTWARE\KestrilonDemoSite", "Bank", "64"),
           "the plain machine entry is not in the 64-bit view")
    expect(reg_query("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + CLSID, "Flags", "32")
           .find("0x1") < 0, "the control is switched on again")
    with open(hosts, encoding="utf-8", errors="replace") as f:
        text = f.read()
    expect(not any(name in text for name in BANK_HOSTS), "the bank's names are gone from the hosts file")
    running = wine("sc", "query", "KestrilonDemoGuard").stdout
    expect("RUNNING" in running, "the guard service runs again")

    # The repairs' journal, in the program's data folder, undoes them: the machine is as before them.
    expect(journal_numbers()[-1:] >= [first_repair], "the repairs are in the journal")
    undo = wine(SHELL, "--undo", str(first_repair))
    expect(undo.returncode == 0, "--undo %d exits 0: %s" % (first_repair, undo.stderr))
    expect(journal_numbers() == list(range(1, first_repair)), "the undone records are gone")
    with open(hosts, "rb") as f:
        expect(f.read() == hosts_before, "the hosts file is back byte for byte")
    expect("Kestrilon" not in reg_query(r"HKLM\SOFTWARE\Wow6432Node\KestrilonDemoSite", "Bank", "64"),
           "the plain machine entry is gone again")
    expect("0x1" in reg_query("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + CLSID, "Flags", "32"),
           "the control is switched off again")
    expect("RUNNING" not in wine("sc", "query", "KestrilonDemoGuard").stdout, "the guard is stopped again")
    wine("sc", "stop", "KestrilonDemoGuard")

    # The demo bank's "一键修复" and its undo leave the registry as it was, byte for byte as reg.exe exports
    # it. A first round installs what the repair installs (installers are not undone); the second is compared.
    for round in ("installs", "compared"):
        before = registry_exports()
        first = len(journal_numbers()) + 1
        fix = wine(SHELL, "--answer", "yes", "--report", "--fix")
        expect(fix.returncode in (0, 1), "--report --fix makes a report: %s" % fix.stderr[-2000:])
        undo = wine(SHELL, "--undo", str(first))
        expect(undo.returncode == 0, "--undo %d after --report --fix exits 0: %s" % (first, undo.stderr))
        wine("sc", "stop", "KestrilonDemoGuard")
        if round == "compared":
            after = registry_exports()
            for key in before:
                expect(after[key] == before[key], "%s after --report --fix and --undo is as before:\n%s" %
                       (key, "\n".join(difference(before[key], after[key]))))


def registry_exports():
    """reg.exe's export of the user's and the machine's software keys (both views), by key."""
    exports = {}
    for key in ("HKCU\\Software", "HKLM\\SOFTWARE"):
        for view in ("32", "64"):
            name = "export-%d.reg" % len(exports)
            run = wine("reg", "export", key, "C:\\" + name, "/y", "/reg:" + view)
            expect(run.returncode == 0, "reg export %s: %s" % (key, run.stderr))
            path = os.path.join(PREFIX, "drive_c", name)
            with open(path, "rb") as f:
                exports[key + " /reg:" + view] = f.read().decode("utf-16", errors="replace")
            os.remove(path)
    return exports


def difference(before, after):
    """The lines of one export that the other lacks, marked - and +."""
    old, new = before.splitlines(), after.splitlines()
    old_set, new_set = set(old), set(new)
    return (["- " + line for line in old if line not in new_set] + ["+ " + line for line in new if line not in old_set])[:40]


def journal_numbers():
    """The numbers of the repair journal's records, oldest first."""
    run = wine(SHELL, "--journal")
    expect(run.returncode == 0, "--journal exits 0")
    return [int(line.split()[0]) for line in run.stdout.splitlines() if line[:1].isdigit()]


if __name__ == "__main__":
    sys.exit(main())
