// Entry point of every Windows test executable.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "TestSupport.h"

// Installs the crash filter first, so that a fault during start-up also ends the process, then
// runs all tests in a multithreaded apartment.
int wmain(int argc, wchar_t** argv) {
    transpos::test::ExitOnUnhandledException();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    CoUninitialize();
    std::fflush(stdout);
    return rc;
}
