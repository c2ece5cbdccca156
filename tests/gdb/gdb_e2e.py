#!/usr/bin/env python3
# GDB against the real program. Each case starts `vuvuve --headless --gdb 127.0.0.1:0
# --gdb-wait` in the build's run directory (the bundled monitor disk), runs Debian's gdb in
# batch mode with the case's commands, ends with `kill`, and checks what gdb printed and that
# the program ended.
#
#   usage: gdb_e2e.py VUVUVE RUN_DIR GDB
import os
import re
import subprocess
import sys

VUVUVE, RUN_DIR, GDB = (os.path.abspath(a) if os.sep in a else a for a in sys.argv[1:4])


def start_machine():
    proc = subprocess.Popen(
        [VUVUVE, "--headless", "--gdb", "127.0.0.1:0", "--gdb-wait", "--timeout", "120"],
        cwd=RUN_DIR, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = proc.stderr.readline()  # "vuvuve: gdb can attach on 127.0.0.1:PORT; ..."
    found = re.search(r"on 127\.0\.0\.1:(\d+)", line)
    if not found:
        proc.kill()
        raise RuntimeError("no port announced: %r" % line)
    return proc, int(found.group(1))


def run_gdb(port, commands):
    args = [GDB, "-batch", "-nx", "-ex", "set architecture i8086",
            "-ex", "target remote 127.0.0.1:%d" % port]
    for c in commands + ["kill"]:
        args += ["-ex", c]
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=90)
    return done.stdout


def expect(*patterns):
    def check(out):
        return [p for p in patterns if not re.search(p, out)]
    return check


# Stepping from 7C00: the jump over the boot sector's parameter block, then CLI (one byte)
# and XOR AX,AX (two). Before each step gdb shows the next two instructions; after it, IP
# must be the address of the second one.
STEP_COMMANDS = ["stepi"] + ["x/2i $eip", "stepi", "p/x $eip"] * 2


def check_steps(out):
    nexts = re.findall(r"=> 0x[0-9a-f]+:[^\n]*\n\s+(0x[0-9a-f]+):", out)
    ips = re.findall(r"\$\d+ = (0x[0-9a-f]+)", out)
    lengths = []
    listed = re.findall(r"=> (0x[0-9a-f]+):[^\n]*\n\s+(0x[0-9a-f]+):", out)
    for here, there in listed:
        lengths.append(int(there, 16) - int(here, 16))
    problems = []
    if len(nexts) != 2 or nexts != ips:
        problems.append("IP after each step %s, expected %s" % (ips, nexts))
    if lengths != [1, 2]:
        problems.append("instruction lengths %s, expected CLI then XOR AX,AX" % lengths)
    return problems


CASES = [
    ("attach at 7C00 and read the registers", ["info registers"],
     expect(r"0x00007c00 in", r"eax\s+0xaa55", r"esp\s+0xfffe", r"eip\s+0x7c00",
            r"eflags\s+0x293", r"cs\s+0x0\s")),
    ("the boot signature at linear 7DFEh", ["x/2xb 0x7dfe"],
     expect(r"0x7dfe:\s+0x55\s+0xaa")),
    # The monitor runs at 0800:0000: GDB's pc is IP (0), so it reports a SIGTRAP, and the
    # linear address CS*16+IP is the breakpoint's; the monitor's signature "VM" is at +2.
    ("break at a linear address in the monitor, then continue",
     ["break *0x8000", "continue", "p/x $cs*16+$eip", "x/2xb $cs*16+2"],
     expect(r"SIGTRAP", r"\$1 = 0x8000", r"0x8002:\s+0x56\s+0x4d")),
    ("a step moves IP by the instruction's length", STEP_COMMANDS, check_steps),
    ("set a register",
     ["set $eax = 0x1234", "set $ds = 0x40", "maint flush register-cache", "p/x $eax",
      "p/x $ds", "stepi", "p/x $eax"],
     expect(r"\$1 = 0x1234", r"\$2 = 0x40", r"\$3 = 0x1234")),
    # The cursor position of page 0 in the BIOS data area: the monitor moves the cursor.
    ("a write watchpoint on a BIOS data area word hits",
     ["watch *(short*)0x450", "continue", "p/x $cs"],
     expect(r"Hardware watchpoint 1: \*\(short\*\)0x450", r"Old value = \d+",
            r"New value = \d+", r"\$1 = 0x800")),
]


def main():
    failures = 0
    for name, commands, check in CASES:
        proc, port = start_machine()
        try:
            out = run_gdb(port, commands)
            problems = check(out)
            try:
                proc.wait(timeout=10)  # `kill` ends the program
            except subprocess.TimeoutExpired:
                problems.append("the program did not end on kill")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if problems:
            failures += 1
            print("FAIL: %s" % name)
            for p in problems:
                print("  missing or wrong: %s" % p)
            print("  gdb printed:\n    " + out.replace("\n", "\n    "))
        else:
            print("ok: %s" % name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
