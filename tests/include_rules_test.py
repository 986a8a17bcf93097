#!/usr/bin/env python3
"""The layer map, checked: every #include "<folder>/..." under src/ and every library a CMake target of
src/ links must follow an arrow the map allows.

    include_rules_test.py [SRC]      checks SRC (default: the src/ beside this file's folder)
    include_rules_test.py --self     checks the checker on small trees that break each rule

The rules (DESIGN.md, section 1):
  - arrows point down the layers of LEVELS; tools/ sits on top of everything;
  - the only sideways arrow is config/ -> net/;
  - GTK and WebKit headers (and libraries) only in ui/ and tools/;
  - platform/ uses nothing of ours, and its facilities (platform/<facility>/) use each other without a
    cycle; files at platform/'s top (status.h) use nothing;
  - operating-system headers (POSIX and Linux ones such as <unistd.h>, <sys/...>, <netinet/...>,
    <libudev.h>, <X11/...>; Windows ones such as <windows.h>, <winhttp.h>) only in platform/, where an
    implementation file says its system by its name: "_linux" (a real Linux facility), "_image" (one
    emulated over the machine image, Linux only) or "_win" before the extension; a platform/ source
    without one of these is shared by both systems and includes none. Headers of libraries that are not
    the operating system (curl, OpenSSL, SQLite, GTK, ...) are not system headers here;
  - the exceptions are the window host and the Linux-only programs: a file of ui/ or tools/ may include
    system headers when its name ends in its system ("_gtk", "_linux" or "_win" before the extension).
A violation is printed as "file:line: what" and the test fails.
"""
import os
import re
import sys
import tempfile
import unittest

# Bottom-up; a folder may use the folders of every lower level.
LEVELS = [
    ["platform"],
    ["util"],
    ["host"],
    ["net", "config", "usbkey"],
    ["engine"],
    ["probes"],
    ["app"],
    ["ui"],
    ["page"],
    ["tools"],
]
SIDEWAYS = {("config", "net")}
PART_OF = {"resources": "host"}  # the string table compiled into host/
WINDOW_LAYERS = {"ui", "tools"}
WINDOW_HEADER = re.compile(r"^(gtk|gdk|webkit2?|jsc|JavaScriptCore|libsoup)[-/.0-9]", re.IGNORECASE)
WINDOW_PACKAGE = re.compile(r"^(gtk|gdk|webkit|javascriptcore|ayatana-appindicator)", re.IGNORECASE)

# Operating-system headers: POSIX/Linux (and the X and Wayland display servers), and Windows.
SYSTEM_HEADER = re.compile(
    r"^(sys|arpa|netinet|net|linux|asm|bits|X11|wayland-[^/]*|gdk/gdk(x|wayland)[^/]*)/"
    r"|^(unistd|fcntl|dirent|pwd|grp|spawn|poll|netdb|dlfcn|termios|pthread|signal|sched|ifaddrs|libudev|resolv"
    r"|semaphore|syslog|mqueue|aio|utmpx?|shadow|glob|fnmatch|ftw|wordexp|elf|link|execinfo|malloc|mntent|paths"
    r"|err|getopt|ucontext|utime|libgen|langinfo|iconv|byteswap|endian|features|gnu/[^/]*|wayland-client|X11)\.h$"
    r"|^(windows|winhttp|wininet|wincrypt|winsock2?|ws2tcpip|winreg|winbase|winnt|winuser|wingdi|winver|windns"
    r"|shlobj|shellapi|shlwapi|knownfolders|objbase|ole2|oleauto|oaidl|ocidl|comdef|atlbase|urlmon|mshtml|mshtmhst"
    r"|exdisp|exdispid|docobj|setupapi|cfgmgr32|dbt|wbemidl|netfw|wuapi|commctrl|iphlpapi|tlhelp32|psapi|userenv"
    r"|wtsapi32|sddl|aclapi|schannel|security|sspi|bcrypt|ncrypt|io|direct|process|winerror|ntstatus|lm)\.h$"
    r"|^wrl/",
    re.IGNORECASE)
# The endings (before the file's extension) that name a system.
PLATFORM_SYSTEMS = ("_linux", "_image", "_win")
WINDOW_HOST_SYSTEMS = ("_gtk", "_linux", "_win")

LEVEL_OF = {folder: rank for rank, level in enumerate(LEVELS) for folder in level}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def layer_allows(user, used):
    if user == used or user == "tools":
        return True
    if (user, used) in SIDEWAYS:
        return True
    if user not in LEVEL_OF or used not in LEVEL_OF:
        return False
    return LEVEL_OF[used] < LEVEL_OF[user]


class Node:
    """A place in the map: a layer, or for platform/ one facility ("platform/registry") or its top ("platform")."""

    @staticmethod
    def of(parts):
        layer = PART_OF.get(parts[0], parts[0])
        if layer == "platform" and len(parts) > 2:
            return "platform/" + parts[1]
        return layer

    @staticmethod
    def layer(node):
        return node.split("/")[0]


class Arrow:
    def __init__(self, user, used, where, what):
        self.user, self.used, self.where, self.what = user, used, where, what


def relative(path, root):
    return os.path.relpath(path, os.path.dirname(root.rstrip("/")) or ".")


def names_system(parts, endings):
    stem = os.path.splitext(parts[-1])[0]
    return stem.endswith(endings)


def system_header_problem(parts, target):
    """Why the file at `parts` (below src/) may not include the operating-system header <target>, or None."""
    if not SYSTEM_HEADER.search(target):
        return None
    layer = PART_OF.get(parts[0], parts[0])
    if layer == "platform":
        if len(parts) < 3 or not parts[-1].endswith(".cpp") or names_system(parts, PLATFORM_SYSTEMS):
            return None
        return (f"the shared platform/ source {parts[-1]} may not include the system header <{target}>"
                " (a file of one system ends in _linux, _image or _win)")
    if layer in WINDOW_LAYERS and names_system(parts, WINDOW_HOST_SYSTEMS):
        return None
    hint = "; in ui/ and tools/ only a file ending in _gtk, _linux or _win" if layer in WINDOW_LAYERS else ""
    return f"{layer}/ may not include the system header <{target}> (system calls go behind platform/{hint})"


def include_arrows(src, problems):
    arrows = []
    top_folders = {name for name in os.listdir(src) if os.path.isdir(os.path.join(src, name))}
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            parts = os.path.relpath(path, src).split(os.sep)
            user = Node.of(parts)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, target = match.groups()
                    where = f"{relative(path, src)}:{number}"
                    if kind == "<":
                        why = system_header_problem(parts, target)
                        if why:
                            problems.append(f"{where}: {why}")
                        if WINDOW_HEADER.match(target) and Node.layer(user) not in WINDOW_LAYERS:
                            problems.append(f"{where}: {Node.layer(user)}/ may not include the window header <{target}>"
                                            " (GTK and WebKit stay in ui/)")
                        continue
                    used_parts = target.split("/")
                    if len(used_parts) < 2 or (used_parts[0] not in top_folders and used_parts[0] not in LEVEL_OF):
                        continue  # a header of the same folder, or not one of ours
                    arrows.append(Arrow(user, Node.of(used_parts), where, f'#include "{target}"'))
    return arrows


CMAKE_CALL = re.compile(r"\b(kestrilon_library|add_library|add_executable|target_link_libraries|pkg_check_modules)\s*\(",
                        re.IGNORECASE)
LINK_KEYWORDS = {"PRIVATE", "PUBLIC", "INTERFACE", "STATIC", "SHARED", "OBJECT", "SOURCES", "LIBS", "REQUIRED",
                 "IMPORTED_TARGET", "GLOBAL"}


def cmake_calls(path):
    """(command, [(token, line)]) for each call of interest, comments removed."""
    with open(path, encoding="utf-8", errors="replace") as file:
        text = file.read()
    text = re.sub(r"#[^\n]*", lambda m: " " * len(m.group(0)), text)
    for match in CMAKE_CALL.finditer(text):
        depth, end = 1, match.end()
        while end < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            end += 1
        tokens = []
        for token in re.finditer(r"[^\s()]+", text[match.end():end - 1]):
            line = text.count("\n", 0, match.end() + token.start()) + 1
            tokens.append((token.group(0).strip('"'), line))
        yield match.group(1).lower(), tokens


def link_arrows(src, problems):
    owner, links, window_packages = {}, [], set()
    for folder, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        path = os.path.join(folder, "CMakeLists.txt")
        parts = os.path.relpath(path, src).split(os.sep)
        node = Node.of(parts)
        for command, tokens in cmake_calls(path):
            if not tokens:
                continue
            name = tokens[0][0]
            if command == "pkg_check_modules":
                if any(WINDOW_PACKAGE.match(token) for token, _ in tokens[1:]):
                    window_packages.add("PkgConfig::" + name)
                continue
            if command != "target_link_libraries":
                owner[name] = node
            in_libs = command == "target_link_libraries"
            for token, line in tokens[1:]:
                if command == "kestrilon_library" and token in ("LIBS", "SOURCES"):
                    in_libs = token == "LIBS"
                    continue
                if in_libs and token not in LINK_KEYWORDS:
                    links.append((name, token, f"{relative(path, src)}:{line}"))
    arrows = []
    for target, library, where in links:
        user = owner.get(target)
        if user is None:
            continue
        if library in window_packages and Node.layer(user) not in WINDOW_LAYERS:
            problems.append(f"{where}: {target} ({Node.layer(user)}/) may not link the window library {library}"
                            " (GTK and WebKit stay in ui/)")
        if library in owner:
            arrows.append(Arrow(user, owner[library], where, f"{target} links {library}"))
    return arrows


def platform_cycles(arrows):
    """Each cycle among platform facilities once, as a list of arrows."""
    graph = {}
    for arrow in arrows:
        if arrow.user != arrow.used and arrow.user.startswith("platform/") and arrow.used.startswith("platform/"):
            graph.setdefault(arrow.user, {}).setdefault(arrow.used, arrow)
    # Tarjan's strongly connected components; one cycle shown for each component of two or more.
    index, low, stack, on_stack, components = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for used in sorted(graph.get(node, {})):
            if used not in index:
                visit(used)
                low[node] = min(low[node], low[used])
            elif used in on_stack:
                low[node] = min(low[node], index[used])
        if low[node] == index[node]:
            component = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.add(member)
                if member == node:
                    break
            if len(component) > 1:
                components.append(component)

    for node in sorted(graph):
        if node not in index:
            visit(node)
    cycles = []
    for component in components:
        start = min(component)
        # The shortest way back to the start inside the component (breadth first).
        previous, frontier = {start: None}, [start]
        while frontier and start not in [u for n in frontier for u in graph.get(n, {})]:
            following = []
            for node in frontier:
                for used in sorted(graph.get(node, {})):
                    if used in component and used not in previous:
                        previous[used] = node
                        following.append(used)
            frontier = following
        last = next(n for n in frontier if start in graph.get(n, {}))
        path = [graph[last][start]]
        while previous[last] is not None:
            path.append(graph[previous[last]][last])
            last = previous[last]
        cycles.append(list(reversed(path)))
    return cycles


def check(src):
    problems = []
    arrows = include_arrows(src, problems) + link_arrows(src, problems)
    for arrow in arrows:
        user_layer, used_layer = Node.layer(arrow.user), Node.layer(arrow.used)
        if user_layer not in LEVEL_OF:
            problems.append(f"{arrow.where}: {user_layer}/ is not a folder of the map (DESIGN.md section 1)")
        elif used_layer not in LEVEL_OF:
            problems.append(f"{arrow.where}: {used_layer}/ is not a folder of the map ({arrow.what})")
        elif arrow.user == "platform" and arrow.used != "platform":
            problems.append(f"{arrow.where}: platform/'s top uses nothing, not {arrow.used}/ ({arrow.what})")
        elif not layer_allows(user_layer, used_layer):
            direction = "sideways" if LEVEL_OF[used_layer] == LEVEL_OF[user_layer] else "upward"
            problems.append(f"{arrow.where}: {user_layer}/ may not use {used_layer}/, an arrow {direction} ({arrow.what})")
    for cycle in platform_cycles(arrows):
        names = " -> ".join([cycle[0].user] + [arrow.used for arrow in cycle])
        for arrow in cycle:
            problems.append(f"{arrow.where}: platform cycle {names} ({arrow.what})")
    return sorted(set(problems))


class RulesOnFixtures(unittest.TestCase):
    """The checker itself, on small trees that each break one rule."""

    def tree(self, files):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        src = os.path.join(root.name, "src")
        for name, text in files.items():
            path = os.path.join(src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
        return src

    def test_allowed_arrows_pass(self):
        src = self.tree({
            "config/loader.cpp": '#include "net/http.h"\n#include "platform/status.h"\n#include "xml_scan.h"\n',
            "probes/do_check.cpp": '#include "engine/engine.h"\n#include "usbkey/usbkey.h"\n',
            "app/self_update.cpp": '#include "probes/probes.h"\n',
            "ui/window.cpp": "#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n",
            "tools/shell/main.cpp": '#include "ui/window.h"\n#include <nlohmann/json.hpp>\n',
            "platform/zones/zones.cpp": '#include "platform/registry/registry.h"\n#include "platform/status.h"\n',
            "platform/registry/key.cpp": '#include "platform/text/text.h"\n',
            "host/strings.cpp": '#include "resources/strings.inc"\n',
        })
        self.assertEqual(check(src), [])

    def test_each_forbidden_arrow_is_named_with_file_and_line(self):
        cases = [
            ("net/agent.cpp", '#include "config/config.h"\n', "src/net/agent.cpp:1: net/ may not use config/, an arrow sideways"),
            ("usbkey/key.cpp", '#include "net/http.h"\n', "usbkey/ may not use net/, an arrow sideways"),
            ("util/paths.cpp", '\n#include "app/commands.h"\n', "src/util/paths.cpp:2: util/ may not use app/, an arrow upward"),
            ("engine/item.cpp", '#include "probes/probes.h"\n', "engine/ may not use probes/, an arrow upward"),
            ("platform/dns/dns.cpp", '#include "util/digest.h"\n', "platform/ may not use util/"),
            ("platform/status.h", '#include "platform/text/text.h"\n', "platform/'s top uses nothing"),
            ("config/loader.cpp", "#include <gtk/gtk.h>\n", "config/ may not include the window header <gtk/gtk.h>"),
            ("app/app.cpp", "#include <webkit2/webkit2.h>\n", "window header <webkit2/webkit2.h>"),
            ("widgets/w.cpp", '#include "platform/status.h"\n', "widgets/ is not a folder of the map"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                problems = check(self.tree({name: text}))
                self.assertTrue(any(expected in problem for problem in problems), problems)

    def test_system_headers_only_in_platform_and_files_named_after_their_system(self):
        allowed = {
            "platform/fd/fd_linux.cpp": "#include <unistd.h>\n#include <sys/stat.h>\n",
            "platform/services/services_image.cpp": "#include <signal.h>\n",
            "platform/registry/registry_win.cpp": "#include <windows.h>\n",
            "platform/process/process.h": "#include <sys/types.h>\n",
            "platform/text/text.cpp": "#include <cstdint>\n#include <string>\n",
            "ui/window_gtk.cpp": "#include <gtk/gtk.h>\n#include <gdk/gdkx.h>\n",
            "ui/browser_host_win.cpp": "#include <Windows.h>\n#include <exdisp.h>\n",
            "tools/kestrilon-hosts-helper/main_linux.cpp": "#include <fcntl.h>\n#include <sys/random.h>\n",
            "net/http.cpp": "#include <curl/curl.h>\n#include <openssl/evp.h>\n#include <sqlite3.h>\n",
        }
        self.assertEqual(check(self.tree(allowed)), [])
        cases = [
            ("engine/check_fix_host.cpp", "#include <unistd.h>\n",
             "src/engine/check_fix_host.cpp:1: engine/ may not include the system header <unistd.h>"),
            ("util/file_io.cpp", "#include <vector>\n#include <sys/stat.h>\n",
             "src/util/file_io.cpp:2: util/ may not include the system header <sys/stat.h>"),
            ("util/digest_linux.cpp", "#include <sys/random.h>\n",
             "util/ may not include the system header <sys/random.h>"),
            ("net/agent.cpp", "#include <winhttp.h>\n", "net/ may not include the system header <winhttp.h>"),
            ("host/console_host.cpp", "  #  include <poll.h>\n", "host/ may not include the system header <poll.h>"),
            ("ui/assistant_notify.cpp", "#include <sys/un.h>\n",
             "ui/ may not include the system header <sys/un.h> (system calls go behind platform/; in ui/ and tools/"),
            ("tools/kestrilon-shell/main.cpp", "#include <fcntl.h>\n", "tools/ may not include the system header"),
            ("app/window_gtk.cpp", "#include <X11/Xlib.h>\n", "app/ may not include the system header <X11/Xlib.h>"),
            ("usbkey/key_commands.cpp", "#include <wincrypt.h>\n", "usbkey/ may not include the system header <wincrypt.h>"),
            ("usbkey/usb_watcher_linux.cpp", "#include <libudev.h>\n", "usbkey/ may not include the system header"),
            # The crypto API's users on Windows go through platform/ like every other folder.
            ("util/digest_win.cpp", "#include <windows.h>\n#include <wincrypt.h>\n",
             "src/util/digest_win.cpp:2: util/ may not include the system header <wincrypt.h>"),
            ("usbkey/certificate_summary_win.cpp", "#include <windows.h>\n",
             "src/usbkey/certificate_summary_win.cpp:1: usbkey/ may not include the system header <windows.h>"),
            ("platform/pe/pe_reader.cpp", "#include <sys/stat.h>\n",
             "the shared platform/ source pe_reader.cpp may not include the system header <sys/stat.h>"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                problems = check(self.tree({name: text}))
                self.assertTrue(any(expected in problem for problem in problems), problems)

    def test_platform_cycle_through_an_include_and_a_link(self):
        src = self.tree({
            "platform/registry/key.cpp": '#include "platform/machine/machine_image.h"\n',
            "platform/registry/CMakeLists.txt": "kestrilon_library(kestrilon_platform_registry SOURCES key.cpp\n"
                                                "  LIBS kestrilon_platform_text)\n",
            "platform/machine/CMakeLists.txt": "# machine images\nkestrilon_library(kestrilon_platform_machine\n"
                                               "  SOURCES image.cpp LIBS kestrilon_platform_registry)\n",
            "platform/machine/image.cpp": "",
            "platform/text/CMakeLists.txt": "kestrilon_library(kestrilon_platform_text SOURCES text.cpp)\n",
        })
        problems = check(src)
        self.assertIn("src/platform/registry/key.cpp:1: platform cycle platform/machine -> platform/registry -> "
                      'platform/machine (#include "platform/machine/machine_image.h")', problems)
        self.assertIn("src/platform/machine/CMakeLists.txt:3: platform cycle platform/machine -> platform/registry -> "
                      "platform/machine (kestrilon_platform_machine links kestrilon_platform_registry)", problems)

    def test_links_follow_the_same_arrows(self):
        src = self.tree({
            "net/CMakeLists.txt": "kestrilon_library(kestrilon_net SOURCES a.cpp LIBS kestrilon_config)\n",
            "config/CMakeLists.txt": "pkg_check_modules(WEB REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)\n"
                                     "kestrilon_library(kestrilon_config SOURCES b.cpp)\n"
                                     "target_link_libraries(kestrilon_config PRIVATE PkgConfig::WEB)\n",
        })
        problems = check(src)
        self.assertIn("src/net/CMakeLists.txt:1: net/ may not use config/, an arrow sideways "
                      "(kestrilon_net links kestrilon_config)", problems)
        self.assertTrue(any("src/config/CMakeLists.txt:3: kestrilon_config (config/) may not link the window library"
                            in problem for problem in problems), problems)


def main(argv):
    if argv[1:2] == ["--self"]:
        return 0 if unittest.main(argv=[argv[0]], exit=False).result.wasSuccessful() else 1
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = os.path.normpath(src)
    problems = check(src)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) or link(s) the map (DESIGN.md section 1) does not allow")
        return 1
    print(f"every include and link under {src} follows the map")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
