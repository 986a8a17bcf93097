#!/usr/bin/env python3
"""The Windows setup program under Wine, in a throw-away 64-bit prefix of its own, and what it ships.

    setup_test.py SOURCE_DIR BINARY_DIR VERSION SIGNING_ROOT

Before anything runs: the built programs and the setup program carry Authenticode signatures that
verify against SIGNING_ROOT (the build's test publisher's root; "-" when a bank's certificate signs, whose
root the system already trusts), the programs are stripped with their debug information kept in
BINARY_DIR/debug, and every version block says VERSION. Then in the prefix: a silent install goes into
"C:\\Program Files (x86)\\Kestrilon Assistant" (a 32-bit program on 64-bit Windows), with its Programs-list
entry in the 32-bit view only, the Start-menu shortcut for all users and signed programs; the installed
programs run from that folder; an install over it replaces the programs while the tray companion and
the shell run (the companion is asked to end, a program that cannot end is set aside) and keeps the
user's settings; an older setup changes nothing unless given /ALLOWDOWNGRADE; the quiet uninstall string
removes everything the setup made and keeps the settings, and /REMOVESETTINGS removes them too; /D=
installs into another folder. Exit status 0 when everything held; the failures are listed on standard
error.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import time

SOURCE, BINARY, VERSION, SIGNING_ROOT = sys.argv[1:5]
# The test runs on a virtual display (xvfb-run): the companion's window needs one, and the setup programs and
# the companion share a Wine desktop there (scripts/wine-run), where the setup finds the companion. Other
# programs (reg.exe, the shell) run without a display.
ON_DISPLAY = dict(os.environ, KESTRILON_WINE_IN_XVFB="1") if os.environ.get("DISPLAY") else dict(os.environ)
OFF_DISPLAY = {name: value for name, value in os.environ.items() if name != "KESTRILON_WINE_IN_XVFB"}
WINE_RUN = os.path.join(SOURCE, "scripts", "wine-run")
PREFIX = os.path.join(BINARY, "wine-prefix-setup")
SETUP = os.path.join(BINARY, "kestrilon-assistant-%s-setup.exe" % VERSION)
PROGRAMS = ["kestrilon-assistant.exe", "kestrilon-shell.exe", "SysTray.exe"]
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrilon Assistant"
SETTINGS_KEY = r"HKCU\Software\Kestrilon\kestrilon-assistant\Settings"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
INSTALL_DIR = r"C:\Program Files (x86)\Kestrilon Assistant"
SHORTCUT = os.path.join(PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                        "Kestrilon 网银助手.lnk")
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        sys.stderr.write("FAILED: %s\n" % what)
    return condition


def wine(*args, stdin=None, check_code=None, display=False):
    command = [WINE_RUN, PREFIX] + (["--stdin"] if stdin is not None else []) + list(args)
    run = subprocess.run(command, input=stdin, capture_output=True, text=True, encoding="utf-8", errors="replace",
                         timeout=300, env=ON_DISPLAY if display else OFF_DISPLAY)
    if check_code is not None:
        expect(run.returncode == check_code,
               "%s exits %d (it exited %d: %s)" % (" ".join(args), check_code, run.returncode, run.stderr.strip()))
    return run


def wait_for_wine():
    """Waits until every program of the prefix has ended (an uninstaller runs on from a copy of itself)."""
    env = dict(os.environ, WINEPREFIX=PREFIX)
    subprocess.run(["wineserver", "-w"], env=env, timeout=300)


def host_path(windows_path):
    assert windows_path[1:3] == ":\\"
    return os.path.join(PREFIX, "drive_" + windows_path[0].lower(), *windows_path[3:].split("\\"))


def windows_path(host):
    """A host path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(host).replace("/", "\\")


def reg_values(key, view="32"):
    """The values of a key, read from reg.exe's export (UTF-16, so that Chinese texts come whole): texts
    as they are, DWORDs as numbers; {} when there is no such key."""
    export = os.path.join(BINARY, "setup-test-export.reg")
    if os.path.exists(export):
        os.remove(export)
    if wine("reg", "export", key, windows_path(export), "/y", "/reg:" + view).returncode != 0:
        return {}
    text = open(export, "rb").read().decode("utf-16")
    os.remove(export)
    values = {}
    for line in text.splitlines():
        match = re.match(r'^"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))$', line)
        if match:
            name = match.group(1).replace("\\\\", "\\").replace('\\"', '"')
            if match.group(3) is not None:
                values[name] = int(match.group(3), 16)
            else:
                values[name] = match.group(2).replace("\\\\", "\\").replace('\\"', '"')
    return values


# ---- What the build ships ---------------------------------------------------------------------------

def pe_sections(path):
    data = open(path, "rb").read()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, header + 6)[0]
    optional = struct.unpack_from("<H", data, header + 20)[0]
    table = header + 24 + optional
    strings = table + 40 * count  # long section names live in the string table after the symbols
    symbols, symbol_count = struct.unpack_from("<II", data, header + 12)
    names = []
    for index in range(count):
        raw = data[table + 40 * index: table + 40 * index + 8].rstrip(b"\0").decode("ascii", "replace")
        if raw.startswith("/") and symbols:
            offset = symbols + 18 * symbol_count + int(raw[1:])
            raw = data[offset:data.index(b"\0", offset)].decode("ascii", "replace")
        names.append(raw)
    return names


def file_version(path):
    """The fixed version block's file version, a.b.c.d; None without one."""
    data = open(path, "rb").read()
    # The block's key "VS_VERSION_INFO" (UTF-16), then the fixed part after it (the signature's value may
    # also occur in a program's code).
    at = -1
    key = data.find("VS_VERSION_INFO\0".encode("utf-16-le"))
    while key >= 0 and at < 0:  # the fixed part follows the key, aligned to 4 bytes
        found = data.find(struct.pack("<I", 0xFEEF04BD), key + 32, key + 40)
        at, key = found, data.find("VS_VERSION_INFO\0".encode("utf-16-le"), key + 1)
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def signature_holds(path):
    command = ["osslsigncode", "verify", "-in", path]
    if SIGNING_ROOT != "-":
        command[2:2] = ["-CAfile", SIGNING_ROOT]
    run = subprocess.run(command, capture_output=True, text=True)
    return run.returncode == 0 and ("Succeeded" in run.stdout or "Signature verification: ok" in run.stdout)


def check_what_ships():
    expect(os.path.isfile(SETUP), "the setup program %s was built" % SETUP)
    for path in [os.path.join(BINARY, "bin", name) for name in PROGRAMS] + [SETUP]:
        name = os.path.basename(path)
        expect(signature_holds(path), "%s carries a signature that verifies" % name)
        expect(file_version(path) == VERSION, "%s's version block says %s (it says %s)" % (name, VERSION, file_version(path)))
    for name in PROGRAMS:
        path = os.path.join(BINARY, "bin", name)
        sections = pe_sections(path)
        expect(not any(s.startswith(".debug") for s in sections), "%s ships without debug information" % name)
        expect(".gnu_debuglink" in sections, "%s names its debug information file" % name)
        debug = os.path.join(BINARY, "debug", name + ".debug")
        expect(os.path.isfile(debug) and ".debug_info" in pe_sections(debug),
               "%s's debug information is kept in %s" % (name, debug))
        expect(os.path.getsize(path) < 16 * 1024 * 1024, "%s is small once stripped (%d bytes)" % (name, os.path.getsize(path)))


# ---- The setup program in the prefix ----------------------------------------------------------------

def install(*options, code=0):
    wine(SETUP, "/S", *options, check_code=code, display=True)
    wait_for_wine()


def check_installed(folder):
    for name in PROGRAMS + ["uninstall.exe"]:
        path = host_path(folder + "\\" + name)
        expect(os.path.isfile(path), "%s is installed in %s" % (name, folder))
        if os.path.isfile(path):
            expect(signature_holds(path), "the installed %s carries a signature that verifies" % name)
    for name in PROGRAMS:
        built = open(os.path.join(BINARY, "bin", name), "rb").read()
        path = host_path(folder + "\\" + name)
        expect(os.path.isfile(path) and open(path, "rb").read() == built, "the installed %s is the built one" % name)
    entry = reg_values(UNINSTALL_KEY)
    wanted = {
        "DisplayName": "Kestrilon 网银助手", "DisplayVersion": VERSION, "Publisher": "Kestrilon",
        "InstallLocation": folder, "UninstallString": '"%s\\uninstall.exe"' % folder,
        "QuietUninstallString": '"%s\\uninstall.exe" /S' % folder,
        "DisplayIcon": folder + "\\kestrilon-assistant.exe,0", "NoModify": 1, "NoRepair": 1,
    }
    for name, value in wanted.items():
        expect(entry.get(name) == value, "the Programs list's %s is %r (it is %r)" % (name, value, entry.get(name)))
    expect(entry.get("EstimatedSize", 0) > 100, "the Programs list gives the size in KiB (%r)" % entry.get("EstimatedSize"))
    expect(reg_values(UNINSTALL_KEY, "64") == {}, "the entry is in the 32-bit view only")
    expect(os.path.isfile(SHORTCUT), "the Start menu of all users has the shortcut")


def check_programs_run(folder):
    version = wine(folder + "\\kestrilon-assistant.exe", "--version", check_code=0).stdout.strip()
    expect(version == "kestrilon-assistant " + VERSION, "the installed assistant runs: %r" % version)
    expect(reg_values(UNINSTALL_KEY).get("DisplayVersion") == version.split()[-1],
           "the Programs list's version is the one --version prints")
    tray = wine(folder + "\\SysTray.exe", "--version", check_code=0).stdout.strip()
    expect(tray == "SysTray " + VERSION, "the installed tray companion runs: %r" % tray)
    answer = wine(folder + "\\kestrilon-shell.exe", stdin='["save_settings", "ConfigUrl", "https://bank.example/a.xml"]\n',
                  check_code=0)
    expect(reg_values(SETTINGS_KEY, "64").get("ConfigUrl") == "https://bank.example/a.xml",
           "the installed shell runs and stores a setting (%s)" % answer.stdout.strip())


def check_install_over_running_copy():
    """Installed again while the companion and the shell run: both are replaced, the settings stay."""
    # Named by its host path, so that scripts/wine-run gives it the setup program's desktop by its file name.
    companion = subprocess.Popen([WINE_RUN, PREFIX, host_path(INSTALL_DIR + "\\SysTray.exe"), "kestrilon-assistant.exe",
                                  "103", "102", "199", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=ON_DISPLAY)
    shell = subprocess.Popen([WINE_RUN, PREFIX, "--stdin", INSTALL_DIR + "\\kestrilon-shell.exe"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=OFF_DISPLAY)
    time.sleep(3)  # both are up
    expect(companion.poll() is None, "the companion runs before the second install")
    wine(SETUP, "/S", check_code=0, display=True)
    try:
        companion.wait(timeout=30)
    except subprocess.TimeoutExpired:
        companion.kill()
    expect(companion.returncode == 0, "the setup asked the companion to end (it ended with %s)" % companion.returncode)
    shell.stdin.write(b'["get_version"]\n')
    shell.stdin.close()
    expect(shell.wait(timeout=60) == 0, "the shell that ran during the install went on to its end")
    wait_for_wine()
    check_installed(INSTALL_DIR)
    expect(reg_values(SETTINGS_KEY, "64").get("ConfigUrl") == "https://bank.example/a.xml", "the user's settings are kept")


def check_older_setup():
    """An installed copy newer than the setup: nothing changes unless the setup is told so."""
    wine("reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", "99.0.0.0", "/f", "/reg:32", check_code=0)
    before = os.stat(host_path(INSTALL_DIR + "\\kestrilon-assistant.exe")).st_mtime_ns
    time.sleep(1)
    install(code=1638 & 0xFF)  # Windows' exit code reaches Linux as its low 8 bits
    expect(reg_values(UNINSTALL_KEY).get("DisplayVersion") == "99.0.0.0", "an older setup leaves the entry alone")
    expect(os.stat(host_path(INSTALL_DIR + "\\kestrilon-assistant.exe")).st_mtime_ns == before,
           "an older setup leaves the programs alone")
    install("/ALLOWDOWNGRADE")
    expect(reg_values(UNINSTALL_KEY).get("DisplayVersion") == VERSION, "/ALLOWDOWNGRADE installs the older version")


def uninstall(*options):
    quiet = reg_values(UNINSTALL_KEY).get("QuietUninstallString", "")
    match = re.match(r'^"([^"]+)" (.*)$', quiet)
    if not expect(match, "the Programs list has a quiet uninstall string (%r)" % quiet):
        return
    wine(match.group(1), *match.group(2).split(), *options, check_code=0, display=True)
    wait_for_wine()


def check_nothing_left(folder):
    expect(not os.path.exists(host_path(folder)), "nothing is left of %s" % folder)
    expect(reg_values(UNINSTALL_KEY) == {}, "the Programs list has no entry")
    expect(not os.path.exists(SHORTCUT), "the Start menu has no shortcut")
    expect("Kestrilon Assistant Tray" not in reg_values(RUN_KEY, "64"), "the Run key has no companion")


def main():
    check_what_ships()
    if failures:
        return 1
    subprocess.run([WINE_RUN, PREFIX, "--init"], capture_output=True, timeout=300)
    try:
        install()
        check_installed(INSTALL_DIR)
        check_programs_run(INSTALL_DIR)
        check_install_over_running_copy()
        check_older_setup()
        # The installed assistant keeps its companion in the Run key; the uninstaller takes it away.
        wine("reg", "add", RUN_KEY, "/v", "Kestrilon Assistant Tray", "/d",
             '"%s\\SysTray.exe" kestrilon-assistant.exe 103 102 199 0' % INSTALL_DIR, "/f", check_code=0)
        # The log and a download the programs left beside themselves go with them.
        open(host_path(INSTALL_DIR + "\\Log.log"), "w").write("(1) a line\r\n")
        os.makedirs(host_path(INSTALL_DIR + "\\Download"), exist_ok=True)
        open(host_path(INSTALL_DIR + "\\Download\\setup.exe"), "w").write("x")
        uninstall()
        check_nothing_left(INSTALL_DIR)
        expect(reg_values(SETTINGS_KEY, "64").get("ConfigUrl") == "https://bank.example/a.xml",
               "the quiet uninstall keeps the user's settings")

        # /D= is the command line's last word and takes the rest of the line, blanks and all, unquoted: a
        # program's argument list would quote it, so cmd.exe starts the setup with the line as written.
        other = r"C:\Bank Tools\Assistant"
        wine("cmd", "/c", windows_path(SETUP) + " /S /D=" + other, check_code=0, display=True)
        wait_for_wine()
        check_installed(other)
        uninstall("/REMOVESETTINGS")
        check_nothing_left(other)
        expect(reg_values(SETTINGS_KEY, "64") == {}, "/REMOVESETTINGS removes the user's settings")
    finally:
        subprocess.run([WINE_RUN, PREFIX, "--end"], capture_output=True, timeout=120)
        shutil.rmtree(PREFIX, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
