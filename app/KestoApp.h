#pragma once

// Runs Quillon: one instance per user, the main window, and the process's end with exit
// status 0 when the window closes. A later start hands its files to the running window and
// returns 0, or 1 when the running window never confirmed them.
int RunQuillon(int argc, char** argv);
