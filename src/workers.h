// What the main routine and the two workers share.
#ifndef WORKERS_H
#define WORKERS_H

#include <windows.h>

#include <cstddef>

// Guards SharedText, and the workers' writes to standard output.
extern CRITICAL_SECTION SharedTextLock;

// The longest SharedText grows: a creation text and three additions. Making
// this much room before the workers start means they never allocate.
constexpr std::size_t SharedTextMaxLength = 80;

// Thread start routines. The argument is the address of SharedText, the
// std::string both workers lengthen; the result is always 0.
unsigned WINAPI Thread1Proc(void *sharedText);
unsigned WINAPI Thread2Proc(void *sharedText);

#endif
