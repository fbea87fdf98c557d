// Requests to stop: SIGINT (Ctrl-C), SIGTERM (a service being stopped) and
// SIGHUP (the terminal closed). A program that must not stop half way
// through a change catches them: the handler only notes the first signal,
// and the program looks at the note at its next safe point, makes what it
// has done durable, tidies up and ends with exit code 128 + the signal.
// System calls under way when a signal comes are restarted, so that no
// write of the report is cut short by it.
#pragma once

namespace pc {

// From now on the three signals are noted instead of ending the process.
void catchStopSignals();

// The signal caught first, or 0 while none has come.
int stopSignal();

// The signals end the process again, as before catchStopSignals (the fatal
// report, whose key wait must not be held up by a note nobody reads).
void releaseStopSignals();

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N" for another.
const char* stopSignalName(int signal);

// Test steering: notes `signal` as if it had come (0 forgets the note).
void noteStopSignalForTest(int signal);

}  // namespace pc
