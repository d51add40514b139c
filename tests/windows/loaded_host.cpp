// A Windows host that knows Veltrane.dll only at run time: LoadLibrary, then
// GetProcAddress by ordinal, 1 to 5 in the order of the export table. Uses the header
// for the types only; nothing of the library is linked.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <Veltrane.h>


#include "interface_checks.h"

namespace {

using veltrane_windows::EntryPoints;

// The member functions use the thiscall convention of 32-bit Windows: the object in ECX.
// GCC applies the attribute to plain function types too, and says so under -Wpedantic.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using Constructor = void(__thiscall*)(void* self);
using Assignment = CVeltrane&(__thiscall*)(CVeltrane* self, const CVeltrane& right);
#pragma GCC diagnostic pop
using FindDistances = bool (*)(unsigned, const CVeltrane::point3d*, const CVeltrane::point3d*, double*);
using Function = int (*)();

struct Export {
    int ordinal;
    const char* name;
};

const Export exports[5] = {
    {1, "_ZN9CVeltraneC1Ev"},
    {2, "_ZN9CVeltraneaSERKS_"},
    {3, "_ZN9CVeltrane13findDistancesEjPKNS_7point3dES2_Pd"},
    {4, "_Z10fnVeltranev"},
    {5, "nVeltrane"},
};

FARPROC byOrdinal(HMODULE module, int ordinal)
{
    return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

// FARPROC stands for any entry; the cast goes through void (*)(), the type that GCC
// accepts as a stand-in for every function type.
template <class Entry>
Entry entryAt(HMODULE module, int ordinal)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(byOrdinal(module, ordinal)));
}

Constructor constructor;
Assignment assignment;

EntryPoints loadedEntries(HMODULE module)
{
    constructor = entryAt<Constructor>(module, 1);
    assignment = entryAt<Assignment>(module, 2);
    EntryPoints entries;
    entries.construct = [](void* storage) { constructor(storage); };
    entries.assign = [](CVeltrane& left, const CVeltrane& right) -> CVeltrane& {
        return assignment(&left, right);
    };
    entries.findDistances = entryAt<FindDistances>(module, 3);
    entries.fnVeltrane = entryAt<Function>(module, 4);
    entries.nVeltrane = entryAt<const int*>(module, 5);
    return entries;
}

// Each ordinal is the entry of that name, and there is no sixth.
bool checkExportTable(HMODULE module)
{
    bool complete = true;
    for (const Export& entry : exports) {
        FARPROC address = byOrdinal(module, entry.ordinal);
        VELTRANE_CHECK(address != nullptr);
        VELTRANE_CHECK(address == GetProcAddress(module, entry.name));
        complete = complete && address;
    }
    VELTRANE_CHECK(byOrdinal(module, 6) == nullptr);
    VELTRANE_CHECK(GetProcAddress(module, "_ZN9CVeltraneC2Ev") == nullptr);
    return complete;
}

DWORD WINAPI runFivePointExample(void* entries)
{
    veltrane_windows::checkFivePointExample(*static_cast<const EntryPoints*>(entries));
    return 0;
}

// A second thread makes the loader call the entry routine for thread attach and
// detach; the library works on that thread as on the first.
void checkOnAnotherThread(const EntryPoints& entries)
{
    void* argument = const_cast<EntryPoints*>(&entries);
    HANDLE thread = CreateThread(nullptr, 0, runFivePointExample, argument, 0, nullptr);
    VELTRANE_CHECK(thread != nullptr);
    if (!thread)
        return;
    VELTRANE_CHECK(WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0);
    CloseHandle(thread);
}

}  // namespace

int main()
{
    HMODULE module = LoadLibraryA("Veltrane.dll");
    VELTRANE_CHECK(module != nullptr);
    if (module && checkExportTable(module)) {
        const EntryPoints entries = loadedEntries(module);
        veltrane_windows::checkInterface(entries);
        checkOnAnotherThread(entries);
    }
    if (module)
        VELTRANE_CHECK(FreeLibrary(module) != 0);
    return veltrane_windows::finish("loaded_host");
}
