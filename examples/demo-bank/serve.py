#!/usr/bin/env python3
"""The demo bank's web server, on loopback only.

    serve.py [--port N] [--url-file PATH] [--delay-ms N] [--trickle-ms N] [--release-record | --update-program PATH]
             [--windows-installer PATH]

Serves this folder. config.xml is filled in on the way out: {{BASE}} becomes the server's own
address, {{MD5:file}} and {{SHA1:file}} the digests of that file of this folder, so the document
always matches the installers it names. Port 0 (the default) picks a free port; the address of the
configuration document is printed on the first line of output and, with --url-file, written there.

The bank offers an update of the assistant only on request, so that a new machine starts straight into
its check-all: without an option the document goes out without its update record (appinfo); with
--release-record it keeps the document's own (release 1.0, recorded by installers/assistant-release.sh).
With --update-program the bank offers an update of the assistant: a copy of that program whose version
note (the ELF note "Kestrilon" that carries its version block) is one newer, written into the copy's
bytes where the note's section lies, and served as update/<its name>, and an update record (appinfo) that asks for that version in place of the
document's own.

With --windows-installer the document is the one for the Windows program: each installer names that
program (the build's kestrilon-demo-installer.exe, served as windows/kestrilon-demo-installer.exe) with
the shell script's name as its verb and the script's arguments after it, and the anti-phishing control's
uninstaller is the program's copy in the control's folder.
"""
import argparse
import hashlib
import http.server
import os
import re
import shutil
import signal
import struct
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.abspath(__file__))
PLACEHOLDER = re.compile(r"\{\{(BASE|MD5|SHA1)(?::([^}]+))?\}\}")
APPINFO = re.compile(r"<appinfo\b.*?</appinfo>", re.S)
NOTE_SECTION = ".note.kestrilon.version"
UPDATE = {}  # "name", "file", "version" of the offered update, when there is one
RELEASE_RECORD = []  # [True] when the document's own update record is served
WINDOWS_INSTALLER = {}  # "file": the Windows installer program, when the Windows document is served
WINDOWS_INSTALLER_PATH = "windows/kestrilon-demo-installer.exe"
SHELL_INSTALLER = re.compile(r"(<installer\b[^>]*>)installers/([\w-]+)\.sh(</installer>)")


def note_offset(data):
    """Where the version note's section starts in an ELF file's bytes; None when there is none."""
    if data[:4] != b"\x7fELF":
        return None
    wide = data[4] == 2  # ELFCLASS64
    order = "<" if data[5] == 1 else ">"
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x3A)
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x2E)

    def section(index):  # (name offset, file offset)
        at = shoff + index * shentsize
        name, = struct.unpack_from(order + "I", data, at)
        offset, = struct.unpack_from(order + ("Q" if wide else "I"), data, at + (0x18 if wide else 0x10))
        return name, offset

    names = section(shstrndx)[1]
    for index in range(shnum):
        name, offset = section(index)
        if data[names + name:data.index(b"\0", names + name)].decode() == NOTE_SECTION:
            return offset
    return None


def make_update(program):
    """A copy of `program` with the version in its note one newer; (file, "a.b.c.d")."""
    with open(program, "rb") as f:
        data = bytearray(f.read())
    note = note_offset(data)
    if note is None:
        raise SystemExit("serve.py: %s carries no version note" % program)
    name_size, desc_size, note_type = struct.unpack_from("<III", data, note)
    desc = note + 12 + ((name_size + 3) & ~3)
    if note_type != 1 or desc_size != 52 or data[note + 12:note + 12 + name_size] != b"Kestrilon\0":
        raise SystemExit("serve.py: %s carries no version note" % program)
    fields = list(struct.unpack_from("<13I", data, desc))
    major, minor = fields[2] >> 16, fields[2] & 0xFFFF
    build, revision = fields[3] >> 16, (fields[3] & 0xFFFF) + 1
    fields[3] = fields[5] = (build << 16) | (revision & 0xFFFF)
    struct.pack_into("<13I", data, desc, *fields)
    copy = os.path.join(tempfile.mkdtemp(prefix="demo-bank-update-"), os.path.basename(program))
    with open(copy, "wb") as f:
        f.write(data)
    os.chmod(copy, os.stat(program).st_mode & 0o777)
    return copy, "%d.%d.%d.%d" % (major, minor, build, revision)


def update_record():
    return ('<appinfo imperative="false">\n'
            '    <detect dtype="file" version=">=%s" remote="{{BASE}}update/%s">'
            '%%ProgramFiles%%\\Kestrilon\\Assistant\\%s</detect>\n'
            '  </appinfo>') % (UPDATE["version"], UPDATE["name"], UPDATE["name"])


def windows_document(text):
    """The document with the Windows installer program in place of each shell script."""
    def installer(match):
        start, name, end = match.groups()
        start = start.replace('command="/bin/sh &quot;%1&quot;', 'command="&quot;%1&quot; ' + name)
        start = re.sub(r"\{\{(MD5|SHA1):installers/[\w-]+\.sh\}\}", r"{{\1:" + WINDOWS_INSTALLER_PATH + "}}", start)
        return start + WINDOWS_INSTALLER_PATH + end

    text = SHELL_INSTALLER.sub(installer, text)
    return text.replace('\\KestrilonDemoBank\\AntiPhishing\\uninstall.sh"',
                        '\\KestrilonDemoBank\\AntiPhishing\\kestrilon-demo-installer.exe" uninstall antiphishing')


def digest(kind, relative):
    if WINDOWS_INSTALLER and relative == WINDOWS_INSTALLER_PATH:
        path = WINDOWS_INSTALLER["file"]
    else:
        path = os.path.realpath(os.path.join(ROOT, relative))
    if path != WINDOWS_INSTALLER.get("file") and not path.startswith(ROOT + os.sep):
        raise ValueError("outside the demo bank: " + relative)
    with open(path, "rb") as f:
        data = f.read()
    return (hashlib.md5 if kind == "MD5" else hashlib.sha1)(data).hexdigest()


def render_config(base):
    with open(os.path.join(ROOT, "config.xml"), encoding="utf-8") as f:
        text = f.read()
    if WINDOWS_INSTALLER:
        text = windows_document(text)
    if not RELEASE_RECORD:
        text = APPINFO.sub(lambda match: update_record() if UPDATE else "", text, count=1)

    def fill(match):
        kind, arg = match.group(1), match.group(2)
        return base if kind == "BASE" else digest(kind, arg)

    return PLACEHOLDER.sub(fill, text).encode("utf-8")


class Handler(http.server.SimpleHTTPRequestHandler):
    delay = 0.0
    trickle = 0.0

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=ROOT, **kwargs)

    def do_GET(self):
        if self.delay:
            time.sleep(self.delay)
        path = self.path.split("?", 1)[0]
        if WINDOWS_INSTALLER and path == "/" + WINDOWS_INSTALLER_PATH:
            with open(WINDOWS_INSTALLER["file"], "rb") as f:
                self.send_body(f.read(), "application/octet-stream")
            return
        if UPDATE and path == "/update/" + UPDATE["name"]:
            with open(UPDATE["file"], "rb") as f:
                self.send_body(f.read(), "application/octet-stream")
            return
        if path == "/config.xml":
            host, port = self.server.server_address[:2]
            try:
                body = render_config("http://%s:%d/" % (host, port))
            except (OSError, ValueError) as error:
                self.send_error(500, str(error))
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/xml; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if not self.trickle:
            super().do_GET()
            return
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            super().do_GET()
            return
        with open(path, "rb") as f:
            self.send_body(f.read(), self.guess_type(path))

    def send_body(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not self.trickle:
            self.wfile.write(body)
            return
        # In ten parts with a pause between them, so that the download's progress can be watched.
        part = max(1, (len(body) + 9) // 10)
        for start in range(0, len(body), part):
            self.wfile.write(body[start:start + part])
            self.wfile.flush()
            time.sleep(self.trickle)

    def log_message(self, fmt, *args):
        sys.stderr.write("demo-bank: " + (fmt % args) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--url-file")
    parser.add_argument("--delay-ms", type=int, default=0, help="answer every request this much later")
    parser.add_argument("--trickle-ms", type=int, default=0,
                        help="send every file in ten parts, this long apart")
    offer = parser.add_mutually_exclusive_group()
    offer.add_argument("--release-record", action="store_true", help="serve the document's own update record")
    offer.add_argument("--update-program", help="offer an update of this program (one version newer)")
    parser.add_argument("--windows-installer",
                        help="serve the document for the Windows program, with this installer program")
    args = parser.parse_args()
    if args.windows_installer:
        WINDOWS_INSTALLER["file"] = os.path.realpath(args.windows_installer)
    if args.release_record:
        RELEASE_RECORD.append(True)
    if args.update_program:
        UPDATE["file"], UPDATE["version"] = make_update(args.update_program)
        UPDATE["name"] = os.path.basename(args.update_program)
        sys.stderr.write("demo-bank: offering %s %s\n" % (UPDATE["name"], UPDATE["version"]))
    Handler.delay = args.delay_ms / 1000.0
    Handler.trickle = args.trickle_ms / 1000.0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    url = "http://127.0.0.1:%d/config.xml" % server.server_address[1]
    print(url, flush=True)
    if args.url_file:
        tmp = args.url_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(url + "\n")
        os.replace(tmp, args.url_file)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))  # ends through the clean-up below
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        if UPDATE:
            shutil.rmtree(os.path.dirname(UPDATE["file"]), ignore_errors=True)


if __name__ == "__main__":
    main()
