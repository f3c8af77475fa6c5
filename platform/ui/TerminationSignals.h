#pragma once
// A program ended by SIGTERM, SIGINT or SIGHUP (a log-out, a kill, Ctrl+C, its terminal closed) closes as it
// closes normally, so its work folder and what it downloaded there go with it. A signal the program was
// started with ignored (nohup) stays ignored. The signal handler only writes to a pipe; the event loop
// reads it and ends every running loop, after which the program's own clean-up runs. A second signal ends
// the program at once, should that clean-up hang. Children started on their own (a console tool the tool
// runner started) are left running.
namespace platform::ui {

// Call once, after the QApplication exists. The loops end with exit code 128 + the signal's number.
void closeOnTerminationSignals();

} // namespace platform::ui
