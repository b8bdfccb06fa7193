#pragma once
// The C-runtime points where Windows and Linux differ.
//
// Files: every path the program opens goes through win_fopen. It maps '\' to
// '/' and, when the exact path does not exist, matches each component of the
// path case-insensitively against the folder's entries, as Windows does. The
// Windows-only mode letter 't' is accepted (text and binary are the same on
// this platform). win_map_path gives the mapped path alone, for callers that
// need a name rather than a stream (stat, folders, child programs).
//
// Random numbers: crt_rand is the Windows runtime's generator: per-thread
// seed, initially 1; seed = seed * 214013 + 2531011; result (seed >> 16) &
// 0x7FFF. The system calls crt_rand wherever it means the runtime's rand, so
// frame-by-frame sequences are the same everywhere.
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int CRT_RAND_MAX = 32767;

int crt_rand();
void crt_srand(unsigned int seed);

std::string win_map_path(const char* path);
FILE* win_fopen(const char* path, const char* mode);

// Thread start: runs start(argument) on a new thread (the security and stack
// arguments and the flags are not used: default stack, running at once) and
// answers its handle, 0 when no thread can be made. The thread ends with the
// exit code start answers. The handle is waited on with WaitForSingleObject
// and closed with CloseHandle, which does not stop the thread.
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start)(void*), void* argument,
                         unsigned init_flags, unsigned* thread_id);

// Writing a file so that it is either complete or not there: the data goes to
// a new file beside the chosen name, which replaces the chosen name only once
// every write succeeded. win_fopen_temp_beside creates that file ("wb") in the
// folder of path, named ".NAME.PID.XXXXXX" (NAME the chosen name, PID this
// process), and answers its path in *temp_path; it takes the permissions of
// the file it will replace, else the usual ones for a new file. First it
// removes the files of that form that processes no longer running left
// beside the same name. Null, with errno set, when the folder cannot take a
// new file.
FILE* win_fopen_temp_beside(const char* path, std::string* temp_path);
// Flushes the stream and has the system put its data on the disk (the
// runtime's _commit); false, with errno set, when either fails.
bool win_fcommit(FILE* file);
// Puts the file from in the place of to in one step, replacing any file of
// that name (as MoveFileEx with MOVEFILE_REPLACE_EXISTING; the runtime's
// rename refuses an existing target on Windows).
bool win_replace_file(const char* from, const char* to);
// Removes a file; false when it was not there or cannot be removed.
bool win_remove_file(const char* path);
