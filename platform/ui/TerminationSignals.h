#pragma once
// A program ended by SIGTERM or SIGINT (a log-out, a kill, Ctrl+C) closes as it closes normally, so its work
// folder and what it downloaded there go with it. The signal handler only writes to a pipe; the event loop
// reads it and ends every running loop, after which the program's own clean-up runs. A second signal ends
// the program at once, should that clean-up hang. Children started on their own (a console tool the tool
// runner started) are left running.
namespace platform::ui {

// Call once, after the QApplication exists. The loops end with exit code 128 + the signal's number.
void closeOnTerminationSignals();

} // namespace platform::ui
