#!/usr/bin/env python3
"""Checks the application manifest of every Windows program the build ships, read out of the programs
themselves (resource type 24, RT_MANIFEST), as Windows' loader reads it:

    windows_manifests_test.py BIN         every *.exe in the folder BIN
    windows_manifests_test.py --self PROGRAM.exe
                                          the checker on manifests that break each rule, and on a
                                          program without a manifest (PROGRAM.exe), which it must report

Each program has a manifest with an execution level (so Windows never virtualises it) and no UI access:
kestrilon-assistant.exe asks for an administrator's rights (its repairs write the machine's registry,
services and files), every other program runs as invoked. Each has common controls 6, DPI awareness and
the Windows versions from Vista to 10 and 11 in its supported-OS list (without 8.1's and 10's,
GetVersionExW answers 6.2 there).
"""
import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

from windows_xp_imports_test import PeFile

RT_MANIFEST = 24
ADMINISTRATOR_PROGRAMS = {"kestrilon-assistant.exe"}
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
WINDOWS_SETTINGS = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"


def manifests(path):
    """The RT_MANIFEST resources of a 32-bit PE file, as bytes (usually one)."""
    program = PeFile(path)
    header = struct.unpack_from("<I", program.data, 0x3C)[0]
    directory_rva = struct.unpack_from("<I", program.data, header + 24 + 96 + 2 * 8)[0]
    if not directory_rva:
        return []
    base = program.offset(directory_rva)

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", program.data, base + offset + 12)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", program.data, base + offset + 16 + 8 * index)
            yield name, target

    def leaves(offset):
        for _, target in entries(offset):
            if target & 0x80000000:
                yield from leaves(target & 0x7FFFFFFF)
            else:
                rva, size = struct.unpack_from("<II", program.data, base + target)
                start = program.offset(rva)
                yield program.data[start:start + size]

    found = []
    for name, target in entries(0):
        if name == RT_MANIFEST and target & 0x80000000:
            found.extend(leaves(target & 0x7FFFFFFF))
    return found


def manifest_problems(text, level):
    """What is wrong with one manifest for a program that should run at `level`."""
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        return [f"the manifest is not XML: {error}"]
    if root.tag != f"{{{ASM_V1}}}assembly":
        return [f"the manifest's root is {root.tag}, not an assembly"]
    found = []
    levels = [element for trust in root.iter() if trust.tag.endswith("}trustInfo")
              for element in trust.iter() if element.tag.endswith("}requestedExecutionLevel")]
    if len(levels) != 1:
        found.append(f"{len(levels)} execution levels (one is wanted: {level})")
    else:
        if levels[0].get("level") != level:
            found.append(f"execution level {levels[0].get('level')}, not {level}")
        if levels[0].get("uiAccess", "false") != "false":
            found.append("asks for UI access")
    listed = {element.get("Id", "").lower() for element in root.iter(f"{{{COMPATIBILITY}}}supportedOS")}
    for guid, name in SUPPORTED_OS.items():
        if guid not in listed:
            found.append(f"Windows {name} is not in its supported-OS list")
    controls = [identity for identity in root.iter(f"{{{ASM_V1}}}assemblyIdentity")
                if identity.get("name") == "Microsoft.Windows.Common-Controls"]
    if not any(identity.get("version", "").startswith("6.") for identity in controls):
        found.append("no common controls 6")
    if not any((element.text or "").strip().lower() in ("true", "true/pm", "per monitor")
               for element in root.iter(f"{{{WINDOWS_SETTINGS}}}dpiAware")):
        found.append("not DPI-aware")
    return found


def program_problems(path):
    level = "requireAdministrator" if os.path.basename(path).lower() in ADMINISTRATOR_PROGRAMS else "asInvoker"
    found = manifests(path)
    if len(found) != 1:
        return [f"{len(found)} application manifests (one is wanted)"]
    return manifest_problems(found[0], level)


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "--self":
        return self_test(arguments[1])
    if len(arguments) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    programs = sorted(os.path.join(arguments[0], name) for name in os.listdir(arguments[0])
                      if name.lower().endswith(".exe"))
    if not programs:
        print(f"no programs in {arguments[0]}")
        return 1
    failed = False
    for program in programs:
        for problem in program_problems(program):
            failed = True
            print(f"{program}: {problem}")
    if failed:
        print("Each program takes its manifest from kestrilon_windows_manifest (cmake/Windows.cmake).")
        return 1
    print("the manifests are right: " + ", ".join(os.path.basename(program) for program in programs))
    return 0


GOOD = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>
    <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
  </requestedPrivileges></security></trustInfo>
  <dependency><dependentAssembly>
    <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"/>
  </dependentAssembly></dependency>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1"><application>
""" + "".join(f'    <supportedOS Id="{guid}"/>\n' for guid in SUPPORTED_OS) + """  </application></compatibility>
  <application xmlns="urn:schemas-microsoft-com:asm.v3"><windowsSettings>
    <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>
  </windowsSettings></application>
</assembly>
"""


class ManifestRules(unittest.TestCase):
    def test_a_right_manifest_passes(self):
        self.assertEqual(manifest_problems(GOOD, "asInvoker"), [])

    def test_each_broken_rule_is_named(self):
        cases = [
            (GOOD, "requireAdministrator", "execution level asInvoker, not requireAdministrator"),
            (GOOD.replace('<requestedExecutionLevel level="asInvoker" uiAccess="false"/>', ""), "asInvoker",
             "0 execution levels"),
            (GOOD.replace('uiAccess="false"', 'uiAccess="true"'), "asInvoker", "asks for UI access"),
            (GOOD.replace('<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>', ""), "asInvoker",
             "Windows 8.1 is not in its supported-OS list"),
            (GOOD.replace('version="6.0.0.0"', 'version="5.82.0.0"'), "asInvoker", "no common controls 6"),
            (GOOD.replace(">true</dpiAware>", ">false</dpiAware>"), "asInvoker", "not DPI-aware"),
            ("<assembly", "asInvoker", "not XML"),
        ]
        for text, level, expected in cases:
            with self.subTest(expected=expected):
                self.assertTrue(any(expected in problem for problem in manifest_problems(text, level)),
                                manifest_problems(text, level))


def self_test(program_without_manifest):
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(ManifestRules))
    reported = program_problems(program_without_manifest)
    if reported != ["0 application manifests (one is wanted)"]:
        print(f"{program_without_manifest}: expected to be reported without a manifest, got {reported}")
        return 1
    print(f"{program_without_manifest}: reported, as expected: {reported[0]}")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
