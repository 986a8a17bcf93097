#!/usr/bin/env python3
"""Runs a test program beside HTTPS sites on loopback, for the Windows build's trust tests.

    https_test_sites.py [--each-test] PROGRAM [ARGS...]

Wine's TLS has no server side, so a Windows test cannot serve HTTPS itself: this script, run by CTest on
the Linux side of the loopback, makes a test root and two server certificates it issued (with the
`openssl` command), serves each on 127.0.0.1 with Python's TLS, runs the program and ends with its exit
status. Both sites answer "/cfg.xml" with "<cfg/>" and any other path with 404, and close every
connection after its answer, so that a client's next request always makes a new handshake. The program
finds them through its environment (tests/support/https_test_sites.h reads it):

    KESTRILON_TEST_HTTPS_ROOT             the root's DER certificate, in hexadecimal
    KESTRILON_TEST_HTTPS_PORT             the site whose certificate names 127.0.0.1 and localhost
    KESTRILON_TEST_HTTPS_WRONG_NAME_PORT  the site whose certificate names another host
    KESTRILON_TEST_HTTPS_TLS12_PORT       the first site again, speaking TLS 1.2 and no other version

With --each-test the program is a GoogleTest program, run once per test in a process of its own (Wine's
certificate chains read the root stores once per process, and each test starts from its own stores).
"""
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_certificates(folder):
    """root.der, and site.pem / wrong-name.pem (each a certificate with its key) issued by that root.

    The keys are RSA: Wine 8's certificate chains refuse an ECDSA signature whose r or s happens to be
    shorter than the curve's size (about one run in sixty with P-256), which failed every trusted case
    of such a run."""
    openssl("req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes",
            "-keyout", "root.key", "-out", "root.pem", "-days", "30", "-subj", "/CN=Kestrilon Test Root",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("x509", "-in", "root.pem", "-outform", "DER", "-out", "root.der", cwd=folder)
    for name, alternative_names in (("site", "IP:127.0.0.1,DNS:localhost"),
                                    ("wrong-name", "DNS:other.kestrilon.test")):
        common_name = alternative_names.split(",")[0].split(":")[1]
        with open(os.path.join(folder, name + ".ext"), "w") as extensions:
            extensions.write("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                             f"authorityKeyIdentifier=keyid:always\nsubjectAltName={alternative_names}\n")
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes",
                "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + common_name, cwd=folder)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "root.pem", "-CAkey", "root.key",
                "-CAcreateserial", "-days", "30", "-sha256", "-extfile", name + ".ext", "-out", name + ".crt",
                cwd=folder)
        with open(os.path.join(folder, name + ".pem"), "w") as identity:
            for part in (name + ".crt", name + ".key"):
                with open(os.path.join(folder, part)) as source:
                    identity.write(source.read())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        # A server takes the absolute form of a target too (Wine's WinHTTP sends it through a tunnel).
        found = urllib.parse.urlsplit(self.path).path == "/cfg.xml"
        body = b"<cfg/>" if found else b"not found"
        self.send_response(200 if found else 404)
        self.send_header("Content-Type", "text/xml" if found else "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    do_POST = do_GET

    def log_message(self, *arguments):
        pass


class Site(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, identity, tls12_only=False):
        super().__init__(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(identity)
        if tls12_only:
            context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_2
        # The handshake happens on the connection's own thread: a client that refuses the certificate
        # (as the trust tests expect) holds up no other connection.
        self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        pass  # a refused handshake is what several tests ask for

    def start(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()


def test_names(command, environment):
    """The full names of a GoogleTest program's tests, from its --gtest_list_tests."""
    listing = subprocess.run(command + ["--gtest_list_tests"], env=environment, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    names, suite = [], None
    for line in listing.splitlines():
        entry = line.split("#")[0].rstrip()  # parameterised tests name their parameter after "#"
        if not entry:
            continue
        if not entry.startswith(" "):
            suite = entry
        elif suite:
            names.append(suite + entry.strip())
    return names


def run_each_test(command, environment):
    names = test_names(command, environment)
    if not names:
        print("the program lists no tests", file=sys.stderr)
        return 1
    failed = [name for name in names
              if subprocess.run(command + ["--gtest_filter=" + name], env=environment).returncode != 0]
    print(f"{len(names) - len(failed)} of {len(names)} tests passed, each in a process of its own")
    for name in failed:
        print("FAILED: " + name)
    return 1 if failed else 0


def main():
    arguments = sys.argv[1:]
    each_test = arguments[:1] == ["--each-test"]
    if each_test:
        arguments = arguments[1:]
    if not arguments:
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="kestrilon-https-") as folder:
        make_certificates(folder)
        sites = {name: Site(os.path.join(folder, name + ".pem")) for name in ("site", "wrong-name")}
        sites["tls12"] = Site(os.path.join(folder, "site.pem"), tls12_only=True)
        for site in sites.values():
            site.start()
        with open(os.path.join(folder, "root.der"), "rb") as root:
            environment = dict(os.environ,
                               KESTRILON_TEST_HTTPS_ROOT=root.read().hex(),
                               KESTRILON_TEST_HTTPS_PORT=str(sites["site"].server_address[1]),
                               KESTRILON_TEST_HTTPS_WRONG_NAME_PORT=str(sites["wrong-name"].server_address[1]),
                               KESTRILON_TEST_HTTPS_TLS12_PORT=str(sites["tls12"].server_address[1]))
        try:
            if each_test:
                return run_each_test(arguments, environment)
            return subprocess.run(arguments, env=environment).returncode
        finally:
            for site in sites.values():
                site.shutdown()
                site.server_close()


if __name__ == "__main__":
    sys.exit(main())
