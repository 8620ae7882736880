// Thread-exit work from the destructor of a thread_local list (run by the C
// library before the thread's TLS goes).
#include <platform/thread_exit.h>

#include <new>

namespace platform {

namespace {

struct Exit {
    void (*fn)(void *);
    void *arg;
    Exit *next;
};

struct Exits {
    Exit *first = nullptr;
    ~Exits()
    {
        while (Exit *entry = first) {
            first = entry->next;
            entry->fn(entry->arg);
            delete entry;
        }
    }
};

thread_local Exits exits;

}  // namespace

bool atThreadExit(void (*fn)(void *), void *arg)
{
    Exit *entry = new (std::nothrow) Exit{fn, arg, exits.first};
    if (entry == nullptr)
        return false;
    exits.first = entry;
    return true;
}

}  // namespace platform
