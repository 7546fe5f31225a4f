#pragma once

#include <sys/types.h>

// The MP3 files being written, each with the length it had after its last whole frame, so that a
// process that must end at once can cut them back to well-formed files. Safe in a signal
// handler: lock-free atomics and ftruncate only.
constexpr int OUTPUT_GUARD_SLOTS = 16;

// Returns a slot for the open file, or -1 when all are taken or fd is -1 (the file is then not
// guarded). A file that already holds whole frames is guarded at its length from the start: a
// cut never finds it at a length of 0. With a path (the file's name, which it owns), a cut that
// finds the file still empty removes it: a file written only at its end (one encoded in parts)
// is then no empty MP3 left behind.
int GuardOutput(int fd, off_t length = 0, const char* removeWhenEmpty = nullptr);
// The file's length is whole frames up to here.
void MarkWholeFrames(int slot, off_t length);
// Around every write to a guarded file: false when a cut has come, and the write must not
// happen (the process is ending). -1 is no slot: always true.
bool BeginWrite(int slot);
void EndWrite(int slot);
// Ends the guard; once it returns no handler can still cut the descriptor, so it may be closed.
void ReleaseOutput(int slot);

// Cuts every guarded file back to its last whole frame.
void TruncateGuardedOutputs();
// For tests: called by the cut between reading a descriptor and cutting it; null for none.
void SetBeforeCutHook(void (*hook)());
