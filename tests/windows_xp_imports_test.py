#!/usr/bin/env python3
"""Checks that Windows XP's loader would start the Windows programs: every function they import is one
XP's system libraries export, and their headers ask for no newer Windows.

    windows_xp_imports_test.py EXPORTS PROGRAM.exe...
    windows_xp_imports_test.py EXPORTS --expect-missing DLL!NAME[,DLL!NAME...] PROGRAM.exe

EXPORTS is windows_xp_exports.txt: "[DLL]" lines, each followed by the names XP's DLL exports (a line
each; "#" starts a comment). The import tables are read from the files themselves (32-bit PE). With
--expect-missing the check is turned on a program made to import those functions, and passes only
when it reports each of them.
"""
import struct
import sys

XP_VERSION = (5, 1)


def read_exports(path):
    exports, dll = set(), None
    for line in open(path, encoding="utf-8"):
        line = line.split("#")[0].strip()
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            dll = line[1:-1].upper()
        elif dll:
            exports.add((dll, line))
    return exports


class PeFile:
    """The parts of a 32-bit PE file the check reads."""

    def __init__(self, path):
        with open(path, "rb") as file:
            self.data = file.read()
        header = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[header:header + 4] != b"PE\0\0":
            raise ValueError(f"{path}: not a PE file")
        sections, = struct.unpack_from("<H", self.data, header + 6)
        optional_size, = struct.unpack_from("<H", self.data, header + 20)
        optional = header + 24
        if struct.unpack_from("<H", self.data, optional)[0] != 0x10B:
            raise ValueError(f"{path}: not a 32-bit program")
        self.os_version = struct.unpack_from("<HH", self.data, optional + 40)
        self.subsystem_version = struct.unpack_from("<HH", self.data, optional + 48)
        self.import_table = struct.unpack_from("<I", self.data, optional + 96 + 8)[0]
        self.sections = []
        for index in range(sections):
            entry = optional + optional_size + 40 * index
            virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", self.data, entry + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return rva - address + raw_offset
        raise ValueError(f"address {rva:#x} is in no section")

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        """(DLL in upper case, function name or "#ordinal") of every import."""
        found = set()
        if not self.import_table:
            return found
        descriptor = self.offset(self.import_table)
        while True:
            names, _, _, dll_name, addresses = struct.unpack_from("<IIIII", self.data, descriptor)
            if not dll_name:
                return found
            dll = self.text(dll_name).upper()
            thunk = self.offset(names or addresses)
            while True:
                value, = struct.unpack_from("<I", self.data, thunk)
                if not value:
                    break
                found.add((dll, f"#{value & 0xFFFF}" if value & 0x80000000 else self.text(value + 2)))
                thunk += 4
            descriptor += 20


def problems(path, exports):
    program = PeFile(path)
    found = [f"{dll}!{name}" for dll, name in sorted(program.imports() - exports)]
    for what, version in (("operating system", program.os_version), ("subsystem", program.subsystem_version)):
        if tuple(version) > XP_VERSION:
            found.append(f"asks for {what} version {version[0]}.{version[1]} (XP is {XP_VERSION[0]}.{XP_VERSION[1]})")
    return found


def main(arguments):
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    exports = read_exports(arguments[0])
    if arguments[1] == "--expect-missing":
        expected, programs = set(arguments[2].split(",")), arguments[3:]
        reported = {problem for program in programs for problem in problems(program, exports)}
        if expected <= reported:
            print("reported, as expected: " + ", ".join(sorted(expected)))
            return 0
        print("not reported: " + ", ".join(sorted(expected - reported)))
        return 1
    failed = False
    for program in arguments[1:]:
        for problem in problems(program, exports):
            failed = True
            print(f"{program}: {problem}")
    if failed:
        print("Windows XP would refuse to start these programs. A function XP lacks is looked up at run time"
              " (Platform::SystemFunction) with a way for XP; one XP has goes into windows_xp_exports.txt.")
        return 1
    print(f"every import of {len(arguments) - 1} programs is in Windows XP")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
