/*
 * Wraps the dynamic loader (dlopen, dlsym, dlclose) and turns each failure into the library's last
 * error, carrying the loader's own message where it gives one. Each call clears dlerror first, so
 * the text read after a failure belongs to that call.
 */
#include "osmodule.h"

#include "oserror.h"

#include <dlfcn.h>

namespace
{

constexpr uint32_t OS_ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t OS_ERROR_PROC_NOT_FOUND = 127;

void setLoaderError(uint32_t code)
{
    // dlerror gives null when no message is pending, and a fixed text is used then.
    const char* text = dlerror();
    OsSetLastErrorText(code, text ? text : "The module could not be loaded");
}

} // namespace

void* OsLoadModule(const char* path)
{
    dlerror();
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        setLoaderError(OS_ERROR_MOD_NOT_FOUND);
    return module;
}

void* OsModuleSymbol(void* module, const char* name)
{
    dlerror();
    void* symbol = dlsym(module, name);
    if (!symbol)
        setLoaderError(OS_ERROR_PROC_NOT_FOUND);
    return symbol;
}

bool OsFreeModule(void* module)
{
    dlerror();
    if (dlclose(module) != 0) {
        setLoaderError(OS_ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}
