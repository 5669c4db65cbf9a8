// A second process for the ledger tests: takes a named mutex, signals that it holds it,
// and releases it when told to (or, with "abandon", ends holding it).
//   mutex_holder <mutex name> <held event> <release event> [abandon]
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, argv[1]);
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (!mutex || !held || !release) return 3;
    if (WaitForSingleObject(mutex, 30000) != WAIT_OBJECT_0) return 4;
    SetEvent(held);
    // Bounded only so that a test that never releases leaves no process behind.
    DWORD r = WaitForSingleObject(release, 60000);
    if (argc > 4 && lstrcmpW(argv[4], L"abandon") == 0) ExitProcess(r == WAIT_OBJECT_0 ? 0 : 5);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    CloseHandle(held);
    CloseHandle(release);
    return r == WAIT_OBJECT_0 ? 0 : 5;
}
