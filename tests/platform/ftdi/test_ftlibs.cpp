// Both FT libraries without a device: the real one on a machine with no
// duplicator attached, the simulated one with no device configured.
#include "deliverables.h"
#include "ftapi.h"
#include "osmodule.h"
#include "zucontext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Holds one function pointer per entry of FT_API_FUNCTIONS, named like the exported function and
// typed by its name_t alias, plus the module handle. Every pointer starts null, so anything Load
// did not resolve stays null.
struct FtLib {
#define FT_LIB_ENTRY(name, args) name##_t name = nullptr;
    FT_API_FUNCTIONS(FT_LIB_ENTRY)
#undef FT_LIB_ENTRY
    void* module = nullptr;

    // Opens the module and resolves every listed function by its exported name. It returns false
    // at the first symbol the library lacks, so a library missing even one function fails to load.
    // The module stays open in that case, and the destructor frees it.
    bool Load(const std::string& path)
    {
        module = OsLoadModule(path.c_str());
        if (!module)
            return false;
// memcpy moves the symbol's address bits into the typed function pointer rather than casting an
// object pointer to a function pointer.
#define FT_LIB_RESOLVE(fn, args)                                                                   \
    {                                                                                              \
        void* s = OsModuleSymbol(module, #fn);                                                     \
        if (!s)                                                                                    \
            return false;                                                                          \
        memcpy(&fn, &s, sizeof s);                                                                 \
    }
        FT_API_FUNCTIONS(FT_LIB_RESOLVE)
#undef FT_LIB_RESOLVE
        return true;
    }
    // Runs whether Load succeeded or stopped partway, so a module opened by a failed Load is still
    // freed.
    ~FtLib()
    {
        if (module)
            OsFreeModule(module);
    }
};

// Parameterized by a library file name, which is appended directly to DeliverablesDir() with no
// separator added.
class FtLibNoDevice : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        // Clearing this before the load keeps the simulated library from being given devices, so
        // both libraries face the same empty bus.
        unsetenv("KDR_FTDI_SIM_DEVICES");
        path_ = DeliverablesDir() + GetParam();
        // An assert in SetUp ends the test before its body runs, and the failing path is printed.
        ASSERT_TRUE(lib_.Load(path_)) << path_;
    }
    std::string path_;
    FtLib lib_;
};

TEST_P(FtLibNoDevice, ListsNothingAndOpensNothing)
{
    // Seeding with 99 means a call that leaves count untouched fails the check for zero.
    uint32_t count = 99;
    EXPECT_EQ(lib_.FT_CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(count, 0u);
    FtDeviceListInfoNode node;
    // Offers room for one node; with no device the library must report that none were written.
    count = 1;
    EXPECT_EQ(lib_.FT_GetDeviceInfoList(&node, &count), FT_OK);
    EXPECT_EQ(count, 0u);

    // The handle starts non-null, so the check after the call proves FT_Open clears it on failure.
    FtHandle h = reinterpret_cast<FtHandle>(1);
    EXPECT_EQ(lib_.FT_Open(0, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
    char serial[] = "KDR0001";
    EXPECT_EQ(lib_.FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(lib_.FT_OpenEx(reinterpret_cast<void*>(0x11), FT_OPEN_BY_LOCATION, &h),
              FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(lib_.FT_OpenEx(nullptr, FT_OPEN_BY_DESCRIPTION, &h), FT_INVALID_PARAMETER);
    EXPECT_EQ(lib_.FT_OpenEx(serial, 3, &h), FT_INVALID_PARAMETER);
    EXPECT_EQ(lib_.FT_CreateDeviceInfoList(nullptr), FT_INVALID_PARAMETER);

    // The library must report a non-zero version even with no device present.
    uint32_t version = 0;
    EXPECT_EQ(lib_.FT_GetLibraryVersion(&version), FT_OK);
    EXPECT_NE(version, 0u);
}

TEST_P(FtLibNoDevice, NullAndUnknownHandlesAreInvalid)
{
    uint32_t a = 0, b = 0, c = 0;
    char buf[FT_DESCRIPTION_SIZE];
    int dummy = 0;
    // Checks two handles, null and the address of a local int that no library ever opened. Every
    // call must reject both.
    for (FtHandle h : {static_cast<FtHandle>(nullptr), static_cast<FtHandle>(&dummy)}) {
        EXPECT_EQ(lib_.FT_Close(h), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_SetTimeouts(h, 1, 1), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_SetUSBParameters(h, 64, 64), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_SetDtr(h), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_SetRts(h), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_SetFlowControl(h, 0, 0x11, 0x13), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_ClrDtr(h), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_ClrRts(h), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_SetBreakOff(h), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_SetBreakOn(h), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_Read(h, buf, 1, &a), FT_INVALID_HANDLE);
        // A failed read must report zero bytes read.
        EXPECT_EQ(a, 0u);
        EXPECT_EQ(lib_.FT_Write(h, buf, 1, &a), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_GetModemStatus(h, &a), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_GetDeviceInfo(h, &a, &b, buf, buf, nullptr), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_StopInTask(h), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_Purge(h, FT_PURGE_RX), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_RestartInTask(h), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_ResetPort(h), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_SetBaudRate(h, 9600), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_GetStatus(h, &a, &b, &c), FT_INVALID_HANDLE);
        EXPECT_EQ(lib_.FT_GetDriverVersion(h, &a), FT_INVALID_HANDLE);
    }
}

TEST_P(FtLibNoDevice, LoadsAndUnloadsRepeatedly)
{
    // Each pass builds a fresh FtLib, and its destructor frees the module at the end of the pass.
    // Fifty cycles check that every reload yields a working library.
    for (int i = 0; i < 50; i++) {
        FtLib again;
        ASSERT_TRUE(again.Load(path_));
        uint32_t count = 1;
        EXPECT_EQ(again.FT_CreateDeviceInfoList(&count), FT_OK);
        EXPECT_EQ(count, 0u);
    }
}

// Any name containing "Sim" is labelled Simulated and any other is labelled Real, so each test
// appears once per library under a readable suffix.
INSTANTIATE_TEST_SUITE_P(Libraries, FtLibNoDevice,
                         testing::Values("libVokFtdi.so", "libVokFtdiSim.so"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param).find("Sim") != std::string::npos
                                        ? std::string("Simulated")
                                        : std::string("Real");
                         });

} // namespace
