// Thread-exit work from a fiber-local storage callback: Windows runs those as
// the thread ends, before the DLLs' thread-detach work, which is where
// MinGW's emulated thread_local storage is freed (so a thread_local object's
// destructor cannot safely reach other thread_local variables there).
#include <platform/thread_exit.h>

#include <new>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

namespace {

struct Exit {
    void (*fn)(void *);
    void *arg;
    Exit *next;
};

void WINAPI runExits(void *value)
{
    Exit *entry = static_cast<Exit *>(value);
    while (entry != nullptr) {
        Exit *next = entry->next;
        entry->fn(entry->arg);
        delete entry;
        entry = next;
    }
}

DWORD exitSlot()
{
    static DWORD slot = FlsAlloc(runExits);
    return slot;
}

}  // namespace

bool atThreadExit(void (*fn)(void *), void *arg)
{
    DWORD slot = exitSlot();
    if (slot == FLS_OUT_OF_INDEXES)
        return false;
    Exit *entry = new (std::nothrow) Exit{fn, arg, static_cast<Exit *>(FlsGetValue(slot))};
    if (entry == nullptr || !FlsSetValue(slot, entry)) {
        delete entry;
        return false;
    }
    return true;
}

}  // namespace platform
