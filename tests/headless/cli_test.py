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


def run_dir_with(*files):
    """The run directory and image files beside DOS.bin: (name, size) or (name, size, mode)."""
    def make(d):
        run_dir(d)
        for name, size, *mode in files:
            path = os.path.join(d, name)
            with open(path, "wb") as f:
                f.truncate(size)
            if mode:
                os.chmod(path, mode[0])
    return make


DISKETTE = 1474560
HARD_DISK = 2048 * 512


# As another user than root, whose reads no permission stops (the write-only image).
def as_nobody(argv):
    if not IS_ROOT:
        return argv
    setpriv = shutil.which("setpriv")
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"] + argv if setpriv else None


# name, set-up, arguments after the program, status, text (or texts) on stderr, text never on
# stderr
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
    ("unknown --engine", run_dir, ["--terminal", "--engine", "fast"], 64,
     '--engine "fast": the engine is jit or interp', None),
    ("--engine without a value", run_dir, ["--until", "x", "--engine"], 64,
     "--engine needs an engine: jit or interp", None),
    ("--keys takes --engine as its text", run_dir,
     ["--headless", "--until", "> ", "--keys", "--engine", "--until", "--engine", "--timeout",
      "20"], 0, None, "--engine"),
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
    # The drives: B:, the hard disks and the boot drive. Files the machine cannot use and a
    # boot drive without a disk are refused at start (1), option values that cannot be right
    # as command-line errors (64).
    ("--hd not of whole sectors", run_dir_with(("hd.img", 1000)), ["--headless", "--hd", "hd.img"],
     1, 'the hard disk image "hd.img" has 1000 bytes, which is not a whole number of 512-byte '
     "sectors", None),
    ("--hd that is not there", run_dir, ["--terminal", "--hd", "nope.img"], 1,
     'cannot find the hard disk image "nope.img"', None),
    ("--hd takes --cpu as its image", run_dir, ["--headless", "--hd", "--cpu"], 1,
     'cannot find the hard disk image "--cpu"', "--cpu needs"),
    ("--fdb that is not there", run_dir, ["--headless", "--fdb", "nope.img"], 1,
     'cannot find the diskette image "nope.img"', None),
    ("one image in two drives", run_dir, ["--headless", "--fdb", "DOS.bin"], 1,
     'the image "DOS.bin" is given for both A: and B:', None),
    ("--boot c without --hd", run_dir, ["--headless", "--boot", "c"], 1,
     "--boot c starts the hard disk C:, and no hard disk is given: name one (--hd IMAGE)", None),
    ("--boot a with --hd and no IMAGE", run_dir_with(("hd.img", HARD_DISK)),
     ["--boot", "a", "--hd", "hd.img"], 1, "--boot a starts the diskette in A:", None),
    ("--write with a read-only --hd", run_dir_with(("hd.img", HARD_DISK, 0o444)),
     ["--headless", "--write", "--hd", "hd.img"], 1, 'the disk image "hd.img" is read-only', None),
    ("--write with a read-only --fdb", run_dir_with(("b.img", DISKETTE, 0o444)),
     ["--headless", "--write", "--fdb", "b.img", "--until", "> "], 1,
     'the disk image "b.img" is read-only', None),
    ("--fdb twice", run_dir_with(("b.img", DISKETTE), ("c.img", DISKETTE)),
     ["--headless", "--fdb", "b.img", "--fdb", "c.img"], 64,
     'drive B: holds one diskette: --fdb "b.img" and --fdb "c.img"', None),
    ("--fdb twice in the window", nothing, ["--fdb", "b.img", "--fdb", "c.img"], 64,
     'drive B: holds one diskette', None),
    ("a third --hd", nothing, ["--terminal", "--hd", "c.img", "--hd", "d.img", "--hd", "e.img"], 64,
     'two hard disks at most (C: and D:): --hd "e.img" is a third', None),
    ("--fdb without an image", nothing, ["--headless", "--fdb"], 64,
     "--fdb needs a diskette image for drive B:", None),
    ("--hd without an image", nothing, ["--hd", ""], 64, "--hd needs a hard disk image", None),
    ("unknown --boot", nothing, ["--headless", "--boot", "d"], 64,
     '--boot "d": the boot drive is a (the diskette) or c (the hard disk)', None),
    ("--boot without a drive", nothing, ["--terminal", "--boot"], 64, "--boot needs a drive", None),
    ("--keys takes --hd as its text", run_dir,
     ["--headless", "--until", "> ", "--keys", "--hd", "--until", "--hd", "--timeout", "20"], 0,
     None, "--hd"),
    # The --log of the window and the terminal names each image; the terminal then refuses
    # standard input that is no terminal.
    ("--log names each image", run_dir_with(("hd.img", HARD_DISK), ("b.img", 368640)),
     ["--terminal", "--log", "--hd", "hd.img", "--fdb", "b.img", "DOS.bin"], 1,
     ('vuvuve: A: "DOS.bin": 80 cylinders, 2 heads, 18 sectors per track (from the size)',
      'vuvuve: B: "b.img": 40 cylinders, 2 heads, 9 sectors per track (from the size)',
      'vuvuve: C: "hd.img", 2048 sectors:', "standard input and output must be a terminal"),
     None),
    # --insert and --eject: a value that names no diskette drive is a command-line error; a
    # drive the machine lacks or an image it cannot read fails the run at that step.
    ("--insert into C:", nothing, ["--headless", "--insert", "c:x.img"], 64,
     '--insert "c:x.img": the diskette drive and its image: a:FILE or b:FILE', None),
    ("--insert without a file", nothing, ["--headless", "--insert", "a:"], 64,
     '--insert "a:": the diskette drive and its image', None),
    ("--insert without a value", nothing, ["--headless", "--until", "x", "--insert"], 64,
     "--insert needs a value", None),
    ("--eject with a file", nothing, ["--headless", "--eject", "a:x.img"], 64,
     '--eject "a:x.img": the diskette drive: a: or b:', None),
    ("--insert into B: without --fdb", run_dir_with(("b.img", DISKETTE)),
     ["--headless", "--until", "> ", "--insert", "b:b.img", "--timeout", "20"], 1,
     "step 2 (--insert b:b.img): there is no diskette drive B:", None),
    ("--eject B: without --fdb", run_dir, ["--headless", "--eject", "b:", "--timeout", "20"], 1,
     "step 1 (--eject b:): there is no diskette drive B:", None),
    ("--insert of a missing image", run_dir,
     ["--headless", "--until", "> ", "--insert", "a:nope.img", "--timeout", "20"], 1,
     'step 2 (--insert a:nope.img): cannot find the diskette image "nope.img"', None),
    ("--insert of an image in the other drive", run_dir_with(("b.img", DISKETTE)),
     ["--headless", "--fdb", "b.img", "--insert", "a:b.img", "--timeout", "20"], 1,
     'step 1 (--insert a:b.img): the diskette image "b.img" is already in drive B:', None),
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
            for wanted in (text,) if isinstance(text, str) else text or ():
                if wanted not in p.stderr:
                    problems.append(f"{wanted!r} not on stderr")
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
