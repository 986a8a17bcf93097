#!/usr/bin/env python3
"""The Windows build's report under Wine against the Linux build's, on the same demo-bank document.

    windows_report.py --build BUILD_DIR --build-windows WINDOWS_BUILD_DIR [--rounds N] [--goal 5]

Starts the demo bank on loopback (its document for Windows: the rows and items are the same for both
programs, only the installers differ, and a report runs none), a fresh machine image for the Linux build
and a fresh Wine prefix for the Windows build, each pointed at the document by its own `save_settings`.
One warm-up run of each side, then N rounds, each of three runs in turn:

  linux     kestrilon-shell --machine IMAGE --report
  windows   kestrilon-shell.exe --report, under Wine in the prefix
  wine      an empty program of the Windows build (it returns at once) under Wine in the same prefix:
            what Wine's own process start costs, with the prefix's server kept running throughout

The rounds run twice. First as Wine runs each program by itself: every process that opens the machine's
root store (the CFCA row does) has Wine build it anew from the host's certificates, where a Windows
machine keeps it in its registry. Then with a program of the prefix keeping that store built
(bench_root_store_keeper.exe), so that each report reads the roots from the registry as on Windows; the
goal is judged on these rounds.

The ratio is (windows - wine) / linux per round; the median of the rounds (with the least and the
most) is printed, and the exit status is 1 when the median with the store kept is above the goal. Wall
time each.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")


class Finished:
    """What a run left: its exit status, its output and how long it took."""

    def __init__(self, command, returncode, stdout, elapsed):
        self.args, self.returncode, self.stdout, self.elapsed = command, returncode, stdout, elapsed

    def check_returncode(self):
        if self.returncode != 0:
            raise subprocess.CalledProcessError(self.returncode, self.args, self.stdout)


def quiet(command, input=None, **kwargs):
    """Runs a command to its end, its output in a file: Wine's background programs (services, devices)
    inherit the output and outlive the command, so reading a pipe to its end would wait for them.
    The wait blocks until the command ends: a wait with a time limit polls with sleeps of up to 50 ms,
    which would round every time measured up to its next poll. A timer ends a command that hangs."""
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        process = subprocess.Popen(command, stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.DEVNULL, **kwargs)
        watchdog = threading.Timer(300, process.kill)
        watchdog.start()
        try:
            if input is not None:
                process.stdin.write(input)
                process.stdin.close()
            returncode = process.wait()
        finally:
            watchdog.cancel()
        elapsed = time.monotonic() - start
        out.seek(0)
        return Finished(command, returncode, out.read(), elapsed)


def wait_for_file(path, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return
        time.sleep(0.05)
    raise SystemExit("bench: timed out waiting for " + path)


def report_rows(run):
    """The rows of a report's JSON, to check both sides judged the same machine-independent document."""
    try:
        return [row.get("type") for row in json.loads(run.stdout).get("rows", [])]
    except (ValueError, AttributeError):
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--build-windows", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--goal", type=float, default=5.0)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    windows = os.path.abspath(args.build_windows)
    linux_shell = os.path.join(build, "bin", "kestrilon-shell")
    windows_shell = os.path.join(windows, "bin", "kestrilon-shell.exe")
    empty_program = os.path.join(windows, "bench", "bench_empty_program.exe")
    keeper_program = os.path.join(windows, "bench", "bench_root_store_keeper.exe")
    installer = os.path.join(windows, "bin", "kestrilon-demo-installer.exe")
    for path in (linux_shell, windows_shell, empty_program, keeper_program, installer):
        if not os.path.exists(path):
            raise SystemExit("bench: %s is missing (build both folders first)" % path)

    work = tempfile.mkdtemp(prefix="kestrilon-bench-windows-report-")
    prefix = os.path.join(work, "prefix")
    image = os.path.join(work, "machine")
    wine_env = dict(os.environ, WINEPREFIX=prefix)
    bank = None
    keeper = None
    try:
        url_file = os.path.join(work, "url")
        bank = subprocess.Popen([sys.executable, os.path.join(ROOT, "examples", "demo-bank", "serve.py"),
                                 "--url-file", url_file, "--windows-installer", installer],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_file(url_file, 10)
        url = open(url_file).read().strip()
        setting = json.dumps(["save_settings", "ConfigUrl", url]) + "\n"

        quiet([WINE_RUN, prefix, "--init"]).check_returncode()
        # The prefix's server and Wine's own background programs stay up between the runs, as a Windows
        # machine's do: only the program's own start is measured.
        subprocess.run(["wineserver", "-p"], env=wine_env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        quiet([WINE_RUN, prefix, "cmd", "/c", "exit"]).check_returncode()
        quiet([WINE_RUN, prefix, "--stdin", windows_shell], input=setting.encode()).check_returncode()
        quiet([linux_shell, "--machine", image], input=setting.encode()).check_returncode()

        sides = {
            "linux": [linux_shell, "--machine", image, "--report"],
            "windows": [WINE_RUN, prefix, windows_shell, "--report"],
            "wine": [WINE_RUN, prefix, empty_program],
        }
        # Warm-up: the first report fetches and caches the document, the first Wine runs load its libraries.
        rows = {}
        for name, command in sides.items():
            run = quiet(command)
            rows[name] = report_rows(run) if name != "wine" else None
        if not rows["linux"] or rows["linux"] != rows["windows"]:
            raise SystemExit("bench: the two reports differ in their rows: %r / %r" % (rows["linux"], rows["windows"]))

        def rounds():
            times = {name: [] for name in sides}
            ratios = []
            for _ in range(args.rounds):
                for name, command in sides.items():
                    times[name].append(quiet(command).elapsed)
                ratios.append((times["windows"][-1] - times["wine"][-1]) / times["linux"][-1])
            return times, ratios

        results = [("as Wine runs each program by itself", *rounds())]
        with tempfile.TemporaryFile() as out:
            keeper = subprocess.Popen([WINE_RUN, prefix, keeper_program], stdout=out, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 60
            while True:
                out.seek(0)
                if b"ready" in out.read():
                    break
                if keeper.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("bench: the root store keeper did not start")
                time.sleep(0.05)
            results.append(("with the machine's root store kept built, as on Windows", *rounds()))
    finally:
        if bank:
            bank.terminate()
            bank.wait()
        subprocess.run([WINE_RUN, prefix, "--end"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if keeper:  # ended with the prefix's server
            try:
                keeper.wait(10)
            except subprocess.TimeoutExpired:
                keeper.kill()
        shutil.rmtree(work, ignore_errors=True)

    median = None
    for title, times, ratios in results:
        print(title + ":")
        for name in sides:
            print("  %-8s median %.3f s [%.3f-%.3f]" % (name, statistics.median(times[name]), min(times[name]),
                                                      max(times[name])))
        median = statistics.median(ratios)
        print("  (windows - wine) / linux: median %.2f [%.2f-%.2f] over %d rounds"
              % (median, min(ratios), max(ratios), len(ratios)))
    print("goal: at most %.2f with the root store kept built" % args.goal)
    return 0 if median <= args.goal else 1


if __name__ == "__main__":
    sys.exit(main())
