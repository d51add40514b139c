// A Windows host linked against the import libraries of Veltrane.dll and of the
// message module: the exported entries called as a C++ program calls them, and the
// library's thrown texts caught across the module boundary.
#include <Veltrane.h>

#include <cstring>
#include <new>

#include "interface_checks.h"
#include "message_module.h"

namespace {

using veltrane_windows::EntryPoints;

const char* const clusterIndexText = "Cluster Class Error : InvalidIndex() const";

EntryPoints linkedEntries()
{
    EntryPoints entries;
    entries.construct = [](void* storage) { new (storage) CVeltrane; };
    entries.assign = [](CVeltrane& left, const CVeltrane& right) -> CVeltrane& { return left = right; };
    entries.findDistances = &CVeltrane::findDistances;
    entries.fnVeltrane = &fnVeltrane;
    entries.nVeltrane = &nVeltrane;
    return entries;
}

void checkTextCaughtAsConstCharPointer()
{
    const char* caught = nullptr;
    try {
        veltraneMessageModuleReadPastTheEnd();
    } catch (const char* text) {
        caught = text;
    }
    VELTRANE_CHECK(caught && std::strcmp(caught, clusterIndexText) == 0);
}

void checkTextCaughtAsCharPointer()
{
    char* caught = nullptr;
    try {
        veltraneMessageModuleReadPastTheEnd();
    } catch (char* text) {
        caught = text;
    }
    VELTRANE_CHECK(caught && std::strcmp(caught, clusterIndexText) == 0);
}

void checkTextCaughtAsVoidPointer()
{
    void* caught = nullptr;
    try {
        veltraneMessageModuleReadPastTheEnd();
    } catch (void* text) {
        caught = text;
    }
    VELTRANE_CHECK(caught && std::strcmp(static_cast<const char*>(caught), clusterIndexText) == 0);
}

}  // namespace

int main()
{
    veltrane_windows::checkInterface(linkedEntries());
    checkTextCaughtAsConstCharPointer();
    checkTextCaughtAsCharPointer();
    checkTextCaughtAsVoidPointer();
    return veltrane_windows::finish("linked_host");
}
