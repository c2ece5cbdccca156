// The requests to end the program that come from outside the window: SIGINT (Ctrl+C where
// the program was started), SIGTERM (kill, a session ending, GDB's `kill`) and SIGHUP (the
// terminal closed). Every front end takes them as it takes closing its window: it stops the
// machine, saves what the guest wrote with --write, and ends with 128 + the signal's number,
// as a shell reports a program ended by that signal.
#pragma once

// Catches SIGINT, SIGTERM and SIGHUP (where the host has it) from here on. The handlers only
// note the signal; a front end looks with vmStopSignal() from its own loop.
void vmCatchStopSignals();
// The first stop request's signal number, 0 while there has been none.
int vmStopSignal();
// How many stop requests have come in so far: a front end that waits for the user at exit (a
// message box) gives up when another one comes.
int vmStopRequests();
// Files a stop request as if `signal` had come in (GDB's `kill`). Safe from any thread.
void vmRequestStop(int signal);
// The exit status for a run ended by `signal`: 128 + its number.
int vmStopExitStatus(int signal);
// "SIGTERM", "SIGINT", "SIGHUP", or "a signal" for any other.
const char* vmStopSignalName(int signal);
