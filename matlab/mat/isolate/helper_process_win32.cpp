// The v7.3 helper as a child process on Windows (see helper_process.h):
// CreateProcess with the list of the handles it may inherit (the file, the
// read end of the request pipe, the write end of the reply pipe, the shared
// block's file mapping: PROC_THREAD_ATTRIBUTE_HANDLE_LIST), started suspended
// and put in a job object before it runs: the job caps its memory at the
// budget, lets it start no process of its own, ends it when libmat's handle
// of the job is closed (libmat ends, or the file is closed) and keeps a crash
// from raising an error dialog. It has no console (DETACHED_PROCESS: it
// prints nothing). A write to a helper that has gone fails
// (Windows has no SIGPIPE). Replies come through a named pipe of a unique
// name that only this process opens, its own end overlapped, so that a read
// waits at most the time bound (an anonymous pipe has no timed read).
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "isolate/helper_process.h"

namespace mat::isolate {

struct Helper {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE requests = nullptr;  // our end: the write end of the request pipe
    HANDLE replies = nullptr;   // our end: the read end of the reply pipe (overlapped)
    HANDLE replied = nullptr;   // its event
    unsigned char *shared = nullptr;
};

namespace {

constexpr char kProgramName[] = "mat73read.exe";
constexpr DWORD kExitGraceMs = 200;
constexpr DWORD kReplyBuffer = 64 * 1024;
constexpr DWORD kMostPerCall = 0x40000000;

void closeIfOpen(HANDLE &handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

std::string moduleFolder()
{
    HMODULE module = nullptr;
    char path[MAX_PATH];
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&helperProgram), &module))
        return std::string();
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    std::string file(path, length);
    size_t slash = file.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// The job the helper runs in: its memory, no process of its own, its end
// with the job's handle, no dialog on a crash.
HANDLE makeJob(uint64_t budget)
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
        JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = budget < SIZE_MAX ? static_cast<SIZE_T>(budget) : SIZE_MAX;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// The reply pipe: our end (overlapped, inbound, the one instance of a name
// no other process knows) and the helper's (inheritable).
bool makeReplyPipe(Helper *helper, SECURITY_ATTRIBUTES *inherit, HANDLE *childEnd)
{
    static LONG made = 0;
    std::string name = "\\\\.\\pipe\\mat73read-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount64()) + "-" +
                       std::to_string(InterlockedIncrement(&made));
    helper->replies = CreateNamedPipeA(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        kReplyBuffer, 0, nullptr);
    if (helper->replies == INVALID_HANDLE_VALUE) {
        helper->replies = nullptr;
        return false;
    }
    *childEnd = CreateFileA(name.c_str(), GENERIC_WRITE, 0, inherit, OPEN_EXISTING, 0, nullptr);
    if (*childEnd == INVALID_HANDLE_VALUE) {
        *childEnd = nullptr;
        return false;
    }
    helper->replied = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return helper->replied != nullptr;
}

std::string handleText(HANDLE handle)
{
    return std::to_string(reinterpret_cast<uintptr_t>(handle));
}

bool spawn(Helper *helper, const std::string &program, const HelperStart &start, HANDLE childFile,
           HANDLE childRequests, HANDLE childReplies, HANDLE childMapping)
{
    HANDLE inherited[] = {childFile, childRequests, childReplies, childMapping};
    SIZE_T listBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    std::vector<unsigned char> listMemory(listBytes);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listBytes))
        return false;
    bool started = false;
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof inherited, nullptr, nullptr)) {
        std::string command = "\"" + program + "\" " + std::to_string(start.memoryBudget) + " " +
                              std::to_string(start.sharedBytes) + " " +
                              std::to_string(start.fileSize) + " " +
                              std::to_string(GetCurrentProcessId()) + " " + handleText(childFile) +
                              " " + handleText(childRequests) + " " + handleText(childReplies) +
                              " " + handleText(childMapping);
        STARTUPINFOEXA info = {};
        info.StartupInfo.cb = sizeof info;
        info.lpAttributeList = list;
        PROCESS_INFORMATION created = {};
        helper->job = makeJob(start.memoryBudget);
        if (helper->job != nullptr &&
            CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | DETACHED_PROCESS,
                           nullptr, nullptr, &info.StartupInfo, &created)) {
            helper->process = created.hProcess;
            // it runs only once it is in the job
            started = AssignProcessToJobObject(helper->job, created.hProcess) &&
                      ResumeThread(created.hThread) != static_cast<DWORD>(-1);
            if (!started)
                TerminateProcess(created.hProcess, 1);
            CloseHandle(created.hThread);
        }
    }
    DeleteProcThreadAttributeList(list);
    return started;
}

}  // namespace

std::string helperProgram()
{
    std::string folder = moduleFolder();
    if (folder.empty())
        return std::string();
    for (const char *place : {"\\", "\\..\\bin\\"}) {
        std::string path = folder + place + kProgramName;
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return path;
    }
    return std::string();
}

Helper *startHelper(const std::string &program, const HelperStart &start)
{
    auto *helper = new (std::nothrow) Helper;
    if (helper == nullptr)
        return nullptr;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(start.sharedBytes), nullptr);
    HANDLE childRequests = nullptr, childReplies = nullptr, childFile = nullptr;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(start.fd));
    bool ready = mapping != nullptr &&
                 (helper->shared = static_cast<unsigned char *>(MapViewOfFile(
                      mapping, FILE_MAP_ALL_ACCESS, 0, 0, start.sharedBytes))) != nullptr &&
                 CreatePipe(&childRequests, &helper->requests, &inherit, 0) &&
                 SetHandleInformation(helper->requests, HANDLE_FLAG_INHERIT, 0) &&
                 makeReplyPipe(helper, &inherit, &childReplies) && file != INVALID_HANDLE_VALUE &&
                 DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &childFile, 0,
                                 TRUE, DUPLICATE_SAME_ACCESS);
    bool started =
        ready && spawn(helper, program, start, childFile, childRequests, childReplies, mapping);
    // the child has its own copies now
    closeIfOpen(childFile);
    closeIfOpen(childRequests);
    closeIfOpen(childReplies);
    closeIfOpen(mapping);
    if (!started) {
        stopHelper(helper);
        return nullptr;
    }
    return helper;
}

unsigned char *helperShared(Helper *helper)
{
    return helper->shared;
}

bool sendToHelper(Helper *helper, const void *bytes, size_t count)
{
    const auto *next = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
        DWORD written = 0;
        DWORD piece = count < kMostPerCall ? static_cast<DWORD>(count) : kMostPerCall;
        if (!WriteFile(helper->requests, next, piece, &written, nullptr) || written == 0)
            return false;
        next += written;
        count -= written;
    }
    return true;
}

int64_t receiveFromHelper(Helper *helper, void *dst, size_t count, int timeoutMs)
{
    OVERLAPPED reading = {};
    reading.hEvent = helper->replied;
    ResetEvent(helper->replied);
    DWORD piece = count < kMostPerCall ? static_cast<DWORD>(count) : kMostPerCall;
    DWORD got = 0;
    if (!ReadFile(helper->replies, dst, piece, &got, &reading)) {
        DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE)
            return 0;
        if (code != ERROR_IO_PENDING)
            return -1;
        if (WaitForSingleObject(helper->replied, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
            // the time bound: the read is called off before its buffer goes
            CancelIo(helper->replies);
            GetOverlappedResult(helper->replies, &reading, &got, TRUE);
            return -1;
        }
        if (!GetOverlappedResult(helper->replies, &reading, &got, FALSE))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return got;
}

void stopHelper(Helper *helper)
{
    if (helper == nullptr)
        return;
    closeIfOpen(helper->requests);
    if (helper->process != nullptr &&
        WaitForSingleObject(helper->process, kExitGraceMs) != WAIT_OBJECT_0) {
        TerminateProcess(helper->process, 1);
        WaitForSingleObject(helper->process, INFINITE);
    }
    closeIfOpen(helper->process);
    closeIfOpen(helper->job);
    closeIfOpen(helper->replies);
    closeIfOpen(helper->replied);
    if (helper->shared != nullptr)
        UnmapViewOfFile(helper->shared);
    delete helper;
}

}  // namespace mat::isolate
