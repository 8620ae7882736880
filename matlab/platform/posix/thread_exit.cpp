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
        while (Exit *e = first) {
            first = e->next;
            e->fn(e->arg);
            delete e;
        }
    }
};

thread_local Exits exits;

}  // namespace

bool atThreadExit(void (*fn)(void *), void *arg)
{
    Exit *e = new (std::nothrow) Exit{fn, arg, exits.first};
    if (e == nullptr)
        return false;
    exits.first = e;
    return true;
}

}  // namespace platform
