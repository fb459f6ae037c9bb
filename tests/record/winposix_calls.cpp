// The recording services where winposix stands in for Windows. The test
// link passes the linker --wrap for each of the stand-in's services, so
// that every call to one from the program's objects comes to its __wrap_
// name here, and __real_ reaches the stand-in. The names are the linker's:
// the services' mangled names, declared extern "C" so that none is mangled
// again.
#include <pthread.h>

#include <cstdint>

#include "calls.h"

// NOLINTBEGIN(bugprone-reserved-identifier)
#define INITIALIZE \
  _ZN8winposix25InitializeCriticalSectionEPNS_16CRITICAL_SECTIONE
#define ENTER _ZN8winposix20EnterCriticalSectionEPNS_16CRITICAL_SECTIONE
#define LEAVE _ZN8winposix20LeaveCriticalSectionEPNS_16CRITICAL_SECTIONE
#define DELETE _ZN8winposix21DeleteCriticalSectionEPNS_16CRITICAL_SECTIONE
#define SLEEP _ZN8winposix5SleepEj
#define BEGIN_THREAD _ZN8winposix14_beginthreadexEPvjPFjS0_ES0_jPj
#define WAIT _ZN8winposix22WaitForMultipleObjectsEjPKPvij
#define CLOSE _ZN8winposix11CloseHandleEPv
#define JOIN(a, b) a##b
#define WRAPPED(name) JOIN(__wrap_, name)
#define REAL(name) JOIN(__real_, name)

extern "C" {
void REAL(INITIALIZE)(CRITICAL_SECTION *);
void REAL(ENTER)(CRITICAL_SECTION *);
void REAL(LEAVE)(CRITICAL_SECTION *);
void REAL(DELETE)(CRITICAL_SECTION *);
void REAL(SLEEP)(DWORD);
std::uintptr_t REAL(BEGIN_THREAD)(void *, unsigned, record::Routine, void *,
                                  unsigned, unsigned *);
DWORD REAL(WAIT)(DWORD, const HANDLE *, BOOL, DWORD);
BOOL REAL(CLOSE)(HANDLE);

void WRAPPED(INITIALIZE)(CRITICAL_SECTION *section) {
  record::Initialize(section);
}
void WRAPPED(ENTER)(CRITICAL_SECTION *section) { record::Enter(section); }
void WRAPPED(LEAVE)(CRITICAL_SECTION *section) { record::Leave(section); }
void WRAPPED(DELETE)(CRITICAL_SECTION *section) { record::Remove(section); }
void WRAPPED(SLEEP)(DWORD milliseconds) { record::Pause(milliseconds); }
std::uintptr_t WRAPPED(BEGIN_THREAD)(void *security, unsigned stackSize,
                                     record::Routine routine, void *argument,
                                     unsigned flags, unsigned *id) {
  return record::BeginThread(security, stackSize, routine, argument, flags, id);
}
DWORD WRAPPED(WAIT)(DWORD count, const HANDLE *handles, BOOL all,
                    DWORD milliseconds) {
  return record::Wait(count, handles, all, milliseconds);
}
BOOL WRAPPED(CLOSE)(HANDLE handle) { return record::Close(handle); }
}

namespace record {

const Services &Real() {
  static const Services real = {
      REAL(INITIALIZE), REAL(ENTER),        REAL(LEAVE), REAL(DELETE),
      REAL(SLEEP),      REAL(BEGIN_THREAD), REAL(WAIT),  REAL(CLOSE)};
  return real;
}

std::uint64_t ThisThread() {
  return static_cast<std::uint64_t>(pthread_self());
}

}  // namespace record
// NOLINTEND(bugprone-reserved-identifier)
