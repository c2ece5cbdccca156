#!/usr/bin/env python3
"""The program as a user runs it with bad files and odd command lines: each row of CASES
sets up a folder, runs vuvuve in it and expects an exit status and a message on standard
error. Nothing may hang (every run is bounded), a usage error prints nothing before its
message, and a refused start never boots a machine (nothing on standard output).

Usage: cli_test.py VUVUVE RUN_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

VUVUVE, RUN_DIR = sys.argv[1:3]
IS_ROOT = os.geteuid() == 0
BIOS_CODE = "BIOSData/VirtualBios_0xf0000.bin"


# ---- set-ups: each gets the case's empty folder ---------------------------------------------
def run_dir(d):
    """The built run directory: DOS.bin and BIOSData/."""
    shutil.copy(os.path.join(RUN_DIR, "DOS.bin"), d)
    shutil.copytree(os.path.join(RUN_DIR, "BIOSData"), os.path.join(d, "BIOSData"))


def bios_only(d):
    shutil.copytree(os.path.join(RUN_DIR, "BIOSData"), os.path.join(d, "BIOSData"))


def image(size):
    def make(d):
        bios_only(d)
        with open(os.path.join(d, "x.img"), "wb") as f:
            f.write(b"\0" * size)
    return make


def symlink_loop(d):
    bios_only(d)
    os.symlink("loop.img", os.path.join(d, "loop.img"))


def folder_image(d):
    bios_only(d)
    os.mkdir(os.path.join(d, "x.img"))


def no_bios(d):
    shutil.copy(os.path.join(RUN_DIR, "DOS.bin"), d)


def bios_code(change):
    def make(d):
        run_dir(d)
        path = os.path.join(d, BIOS_CODE)
        data = open(path, "rb").read()
        os.remove(path)
        change(path, data)
    return make


def write_bytes(data):
    def change(path, _):
        with open(path, "wb") as f:
            f.write(data)
    return change


def unreadable(d):
    run_dir(d)
    os.chmod(os.path.join(d, "DOS.bin"), 0o200)  # write-only


def fifo(d):
    run_dir(d)
    os.mkfifo(os.path.join(d, "shot.png"))


def nothing(d):
    pass


# As another user than root, whose reads no permission stops (the write-only image).
def as_nobody(argv):
    if not IS_ROOT:
        return argv
    setpriv = shutil.which("setpriv")
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"] + argv if setpriv else None


# name, set-up, arguments after the program, status, text on stderr, text never on stderr
CASES = [
    # Files the machine cannot use are refused before it starts, by name.
    ("no image and no DOS.bin", bios_only, ["--headless"], 1, "no disk image to boot", None),
    ("empty image", image(0), ["--headless", "x.img"], 1, '"x.img" is empty', None),
    ("image shorter than a sector", image(100), ["--headless", "x.img"], 1,
     '"x.img" is shorter than one sector: 100 bytes', None),
    ("symbolic link loop", symlink_loop, ["--headless", "loop.img"], 1,
     '"loop.img" is a symbolic link loop', None),
    ("folder as image", folder_image, ["--headless", "x.img"], 1,
     '"x.img" is a directory, not a file', None),
    ("missing BIOS folder", no_bios, ["--headless"], 1, 'cannot find the BIOS folder "BIOSData"',
     None),
    ("truncated BIOS image", bios_code(lambda p, d: write_bytes(d[:1000])(p, d)),
     ["--headless"], 1, BIOS_CODE + '" has 1000 bytes; it must have 1024', None),
    ("oversized BIOS image", bios_code(lambda p, d: write_bytes(d + d)(p, d)), ["--headless"], 1,
     BIOS_CODE + '" has 2048 bytes; it must have 1024', None),
    ("folder as BIOS image", bios_code(lambda p, d: os.mkdir(p)), ["--headless"], 1,
     BIOS_CODE + '" is a directory, not a file', None),
    ("unreadable image with --write", unreadable, ["--headless", "--write", "DOS.bin"], 1,
     'cannot read the disk image "DOS.bin"', "read-only"),
    # Nothing waits past the run: a FIFO as the screenshot is refused at once.
    ("screenshot to a FIFO", fifo, ["--headless", "--screenshot", "shot.png", "--timeout", "2"], 1,
     "not a regular file", None),
    # Command lines.
    ("empty --screenshot", run_dir, ["--headless", "--screenshot", ""], 64,
     "--screenshot needs a file name", None),
    ("empty --dir", run_dir, ["--headless", "--dir", ""], 64, "--dir needs a directory", None),
    ("--keys takes --gdb-wait as its text", run_dir,
     ["--headless", "--until", "> ", "--keys", "--gdb-wait", "--until", "gdb-wait", "--timeout",
      "20"], 0, None, "--gdb-wait needs --gdb"),
    ("usage error after --gdb", run_dir, ["--headless", "--gdb", "127.0.0.1:0", "--bogus"], 64,
     'unknown option "--bogus"', "gdb can attach"),
    ("headless --help with a bad option", nothing, ["--headless", "--help", "--bogus"], 64,
     'unknown option "--bogus"', None),
    ("terminal --help with a bad option", nothing, ["--terminal", "--help", "--bogus"], 64,
     'unknown option "--bogus"', None),
    ("window --help with a bad option", nothing, ["--help", "--bogus"], 64,
     'unknown option "--bogus"', None),
    ("terminal --help", nothing, ["--terminal", "--help"], 0, None, None),
    ("unknown --cpu", run_dir, ["--headless", "--cpu", "286"], 64,
     '--cpu "286": the processor is 8086 or 186', None),
    ("--cpu without a value", run_dir, ["--headless", "--until", "x", "--cpu"], 64,
     "--cpu needs a processor", None),
    ("--keys takes --cpu as its text", run_dir,
     ["--headless", "--until", "> ", "--keys", "--cpu", "--until", "--cpu", "--timeout", "20"], 0,
     None, "--cpu"),
    ("--speed below its range", run_dir, ["--headless", "--speed", "0.05"], 64,
     '--speed "0.05": a speed in MHz from 0.1 to 1000, or max', None),
    ("--speed that is no number", run_dir, ["--headless", "--speed", "fast"], 64,
     '--speed "fast": a speed in MHz from 0.1 to 1000, or max', None),
    ("--speed in the window, out of range", run_dir, ["--speed", "1001"], 64,
     '--speed "1001": a speed in MHz from 0.1 to 1000, or max', None),
    ("--speed without a value", run_dir, ["--headless", "--until", "x", "--speed"], 64,
     "--speed needs a speed in MHz", None),
    ("--start-time on a day that does not exist", run_dir,
     ["--headless", "--deterministic", "--start-time", "1990-02-30 00:00:00"], 64,
     '--start-time "1990-02-30 00:00:00": a date and time from 1980 to 2099 as '
     "YYYY-MM-DD HH:MM:SS", None),
    ("--start-time without a time of day", run_dir, ["--terminal", "--start-time", "1990-01-01"],
     64, '--start-time "1990-01-01": a date and time', None),
    ("--wav into a folder that does not exist", run_dir,
     ["--headless", "--wav", "no/such/folder/x.wav"], 1,
     'cannot record the sound into "no/such/folder/x.wav"', None),
    ("--wav without a file", run_dir, ["--terminal", "--wav"], 64,
     "--wav needs a file to record the sound into", None),
    ("--keys takes --speed as its text", run_dir,
     ["--headless", "--until", "> ", "--keys", "--speed", "--until", "--speed", "--timeout", "20"],
     0, None, "--speed"),
]


def main():
    failures = 0
    for name, setup, args, status, text, never in CASES:
        work = tempfile.mkdtemp()
        os.chmod(work, 0o755)  # another user (as_nobody) reaches the files
        try:
            setup(work)
            argv = [VUVUVE] + args
            if setup is unreadable:
                argv = as_nobody(argv)
                if argv is None:
                    print(f"skipped: {name}: running as root without setpriv")
                    continue
            started = time.monotonic()
            try:
                p = subprocess.run(argv, cwd=work, capture_output=True, text=True, timeout=60,
                                   stdin=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                print(f"FAIL: {name}: still running after 60 s")
                failures += 1
                continue
            took = time.monotonic() - started
            problems = []
            if p.returncode != status:
                problems.append(f"status {p.returncode}, expected {status}")
            if text is not None and text not in p.stderr:
                problems.append(f"{text!r} not on stderr")
            if never is not None and never in p.stderr:
                problems.append(f"{never!r} on stderr")
            if status != 0 and "--help" not in args and p.stdout:
                problems.append(f"a refused start printed {p.stdout[:200]!r}")
            if status == 64 and not p.stderr.startswith("vuvuve: "):
                problems.append("something was printed before the usage error")
            if problems:
                print(f"FAIL: {name}: {'; '.join(problems)}; stderr: {p.stderr.strip()!r}")
                failures += 1
            else:
                print(f"ok: {name} ({took:.1f} s)")
        finally:
            for root, dirs, _ in os.walk(work):
                for d in dirs:
                    os.chmod(os.path.join(root, d), 0o755)
            shutil.rmtree(work, ignore_errors=True)
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
