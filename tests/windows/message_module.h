// A second DLL built like Veltrane.dll (same compiler settings, same shared GCC
// runtime) around the library's own containers. Veltrane.dll cannot be made to throw
// one of its texts through the five exports (every precondition is checked before the
// numerical library sees the data), so this module raises one the way the library
// does, for the host to catch across a module boundary.
#pragma once

#if defined(VELTRANE_MESSAGE_MODULE)
#define VELTRANE_MESSAGE_MODULE_API __declspec(dllexport)
#else
#define VELTRANE_MESSAGE_MODULE_API __declspec(dllimport)
#endif

// Reads past the end of an empty cluster: throws "Cluster Class Error : InvalidIndex() const".
extern "C" VELTRANE_MESSAGE_MODULE_API void veltraneMessageModuleReadPastTheEnd();
