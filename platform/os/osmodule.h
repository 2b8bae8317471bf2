// Shared libraries loaded at run time.
#pragma once

// Loads a library by path, resolving every symbol now; nullptr with the last
// error set (126, with the loader's text).
void* OsLoadModule(const char* path);
// The address of an exported symbol; nullptr with the last error set (127).
void* OsModuleSymbol(void* module, const char* name);
// False with the last error set when the loader refused.
bool OsFreeModule(void* module);
