#pragma once

// A file being rewritten in place is half old and half new until its last byte is written. The
// stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that would end the process meanwhile wait
// for it: the process ends, by the signal that came, as soon as no file of it is being
// rewritten. SIGKILL cannot wait; the rewrite's journal answers for it (rewrite_journal.h).
//
// A signal whose action is the default one is held by a handler put in place for the time of
// the rewrite. A program with a handler of its own that ends the process (say, on a second
// Ctrl-C) ends it through EndProcessBySignal, which waits in the same way.

// While one lives, stop signals do not end the process. The rewrite makes one before its first
// byte and lets it go once the file is whole; any thread may hold one.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
};

// Ends the process by `signal` (its default action) now or, while a file is being rewritten in
// place, as soon as none is. For a program's own signal handler: async-signal-safe.
void EndProcessBySignal(int signal);

// Whether a file is being rewritten in place at this moment (for tests).
bool RewritingInPlace();
