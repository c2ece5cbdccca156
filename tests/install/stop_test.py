#!/usr/bin/env python3
"""`vuvuve --headless --write` ended every way but SIGKILL loses nothing the guest wrote.

The writer guest (writer_boot.asm) writes 72 sectors round after round and shows "DONE R"
once round R is whole. Each way of ending the run below (SIGTERM, SIGINT, SIGHUP, GDB's
kill packet) comes at a random moment; the program must then stop the machine, save, print
the final screen and end with its documented status, and every writer sector in the image
must hold round R or a later one. A last save that fails (the file size limit stands in for
a full disk) must be told on standard error, name the image and end with status 3.

Usage: stop_test.py VUVUVE NASM SOURCE_DIR RUN_DIR"""
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

VUVUVE, NASM, SRC, RUN_DIR = sys.argv[1:5]
DISKETTE = 1474560
failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


def gdb_kill(port):
    """Sends GDB's kill packet, as `kill` in gdb does."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"$k#6b")
        s.recv(16)


def default_stop_signals():
    """The program keeps a stop signal ignored when it starts ignored (nohup), and a test
    runner may start this script so: its child gets the default back."""
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def start(work, image, extra, **kwargs):
    return subprocess.Popen(
        [VUVUVE, "--headless", "--write", "--screen", "--timeout", "600"] + extra + [image],
        cwd=os.path.join(work, "run"), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True, preexec_fn=default_stop_signals, **kwargs)


def gdb_port(process):
    """The port from "gdb can attach on 127.0.0.1:PORT", the first line on stderr."""
    line = process.stderr.readline()
    found = re.search(r"gdb can attach on 127\.0\.0\.1:(\d+)", line)
    if not found:
        raise RuntimeError("no gdb port in: " + line)
    return int(found.group(1))


def check(work, original, image, stdout, what):
    done = re.search(r"DONE ([0-9A-F]{8})", stdout)
    if not done:
        fail(f"{what}: no DONE round on the final screen: {stdout[:400]!r}")
        return
    result = subprocess.run(
        [sys.executable, os.path.join(SRC, "check_image.py"), original, image, "--at-least",
         str(int(done.group(1), 16))], capture_output=True, text=True)
    print(f"{what}: screen DONE {int(done.group(1), 16)}; image {result.stdout.strip()}")
    if result.returncode != 0:
        fail(f"{what}: {result.stdout.strip()}")


# The ways of ending a run and the status each must end with.
STOPS = [
    ("SIGTERM", lambda p, port: p.send_signal(signal.SIGTERM), 128 + signal.SIGTERM),
    ("SIGINT", lambda p, port: p.send_signal(signal.SIGINT), 128 + signal.SIGINT),
    ("SIGHUP", lambda p, port: p.send_signal(signal.SIGHUP), 128 + signal.SIGHUP),
    ("gdb kill", lambda p, port: gdb_kill(port), 128 + signal.SIGTERM),
]


def main():
    work = tempfile.mkdtemp()
    try:
        os.mkdir(os.path.join(work, "run"))
        shutil.copytree(os.path.join(RUN_DIR, "BIOSData"), os.path.join(work, "run", "BIOSData"))
        original = os.path.join(work, "writer.original")
        subprocess.run([NASM, "-f", "bin", "-o", original, os.path.join(SRC, "writer_boot.asm")],
                       check=True)
        os.truncate(original, DISKETTE)
        image = os.path.join(work, "writer.img")

        for name, stop, status in STOPS:
            for attempt in range(3):
                what = f"{name} #{attempt + 1}"
                shutil.copy(original, image)
                gdb = name == "gdb kill"
                p = start(work, image, ["--gdb", "127.0.0.1:0"] if gdb else [])
                try:
                    port = gdb_port(p) if gdb else 0
                    time.sleep(random.uniform(0.3, 2.5))
                    stop(p, port)
                    out, err = p.communicate(timeout=60)
                except Exception as e:  # a hang or a missing port is this case's failure
                    p.kill()
                    p.communicate()
                    fail(f"{what}: {e}")
                    continue
                if p.returncode != status:
                    fail(f"{what}: status {p.returncode}, expected {status}; stderr: {err}")
                check(work, original, image, out, what)

        # A last save that fails: past 8 KB of the file nothing can be written (EFBIG), as on
        # a full disk; SIGXFSZ is ignored so that the write fails instead of killing.
        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))

        shutil.copy(original, image)
        p = subprocess.run(
            [VUVUVE, "--headless", "--write", "--timeout", "2", image],
            cwd=os.path.join(work, "run"), capture_output=True, text=True, timeout=60,
            preexec_fn=limit_file_size)
        last = p.stderr.strip().splitlines()[-1] if p.stderr.strip() else ""
        print(f"failed last save: status {p.returncode}; {last}")
        if p.returncode != 3:
            fail(f"failed last save: status {p.returncode}, expected 3; stderr: {p.stderr}")
        if "could not be saved" not in last or image not in last or "sectors" not in last:
            fail(f"failed last save: the last line does not say what was lost where: {last!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
