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
//
// Where the system lets them be made, the helper also runs on a token that
// opens nothing (Lockdown below) and with the process mitigations that keep
// it from starting processes and loading code from remote or low-integrity
// places. Its handles are inherited, so it needs no access of its own to
// anything; only its start (the loader reading its libraries) does, and for
// that its first thread impersonates a token with the caller's own access,
// which the helper drops (RevertToSelf, matlab/mat73read/sandbox_win32.cpp)
// before it touches the file. Where a call is missing or fails (older
// systems; Wine, which checks no token's access to files), the helper runs
// with what could be had, the job object at least.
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
    int step = 0;  // the confinement it was started with (helperStep)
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

// The process mitigations asked for at the start (the values of Windows 10's
// headers; a system that knows none of them refuses the attribute or the
// start, and the helper starts without): no legacy extension points, no
// image of low integrity, no child process, and no image from a remote place
// unless the helper itself lies on one (a share), whose libraries beside it
// it must load.
constexpr DWORD64 kNoExtensionPoints = DWORD64(1) << 32;
constexpr DWORD64 kNoRemoteImages = DWORD64(1) << 52;
constexpr DWORD64 kNoLowLabelImages = DWORD64(1) << 56;
constexpr DWORD_PTR kChildProcessPolicyAttribute = 0x0002000E;
constexpr DWORD kChildProcessRestricted = 0x01;

// Whether path lies on a network share (a UNC name or a remote drive).
bool onRemotePlace(const std::string &path)
{
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
        (path[1] == '\\' || path[1] == '/'))
        return true;
    char volume[MAX_PATH];
    return !GetVolumePathNameA(path.c_str(), volume, MAX_PATH) ||
           GetDriveTypeA(volume) == DRIVE_REMOTE;
}

// A token of the caller's for the helper. primary opens nothing: no
// privilege but the ones a token cannot lose, the user and every group
// deny-only, and restricted to the NULL SID (which no object grants), at low
// integrity. start has the caller's own access (restricted to the caller's
// own SIDs, since an impersonation token may not be less restricted than
// the process's), also at low integrity, for the helper's first thread until
// it drops it.
struct Lockdown {
    HANDLE primary = nullptr;
    HANDLE start = nullptr;
};

void lockdownFree(Lockdown &lockdown)
{
    closeIfOpen(lockdown.primary);
    closeIfOpen(lockdown.start);
}

// The SIDs of token that grant access: the user first, then its groups (the
// integrity label and deny-only groups left out).
bool tokenSids(HANDLE token, std::vector<unsigned char> &userBytes,
               std::vector<unsigned char> &groupBytes, std::vector<SID_AND_ATTRIBUTES> &sids)
{
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    userBytes.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, userBytes.data(), size, &size))
        return false;
    size = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    groupBytes.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenGroups, groupBytes.data(), size, &size))
        return false;
    const auto *user = reinterpret_cast<const TOKEN_USER *>(userBytes.data());
    const auto *groups = reinterpret_cast<const TOKEN_GROUPS *>(groupBytes.data());
    sids.clear();
    sids.push_back({user->User.Sid, 0});
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        const DWORD attributes = groups->Groups[i].Attributes;
        if ((attributes & (SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED)) != 0 ||
            (attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0)
            continue;
        sids.push_back({groups->Groups[i].Sid, 0});
    }
    return true;
}

bool setLowIntegrity(HANDLE token)
{
    SID_IDENTIFIER_AUTHORITY label = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    if (!AllocateAndInitializeSid(&label, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low))
        return false;
    TOKEN_MANDATORY_LABEL level = {};
    level.Label.Sid = low;
    level.Label.Attributes = SE_GROUP_INTEGRITY;
    bool set = SetTokenInformation(token, TokenIntegrityLevel, &level,
                                   sizeof level + GetLengthSid(low)) != 0;
    FreeSid(low);
    return set;
}

bool makeLockdown(Lockdown &lockdown)
{
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY |
                              TOKEN_ADJUST_DEFAULT | TOKEN_IMPERSONATE,
                          &own))
        return false;
    std::vector<unsigned char> userBytes, groupBytes;
    std::vector<SID_AND_ATTRIBUTES> sids;
    SID_IDENTIFIER_AUTHORITY nullAuthority = SECURITY_NULL_SID_AUTHORITY;
    PSID nobody = nullptr;
    HANDLE sameAccess = nullptr;
    bool made = tokenSids(own, userBytes, groupBytes, sids) &&
                AllocateAndInitializeSid(&nullAuthority, 1, SECURITY_NULL_RID, 0, 0, 0, 0, 0, 0, 0,
                                         &nobody);
    if (made) {
        SID_AND_ATTRIBUTES restrictTo = {nobody, 0};
        made =
            CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, static_cast<DWORD>(sids.size()),
                                  sids.data(), 0, nullptr, 1, &restrictTo, &lockdown.primary) &&
            CreateRestrictedToken(own, 0, 0, nullptr, 0, nullptr, static_cast<DWORD>(sids.size()),
                                  sids.data(), &sameAccess) &&
            DuplicateTokenEx(sameAccess, TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT,
                             nullptr, SecurityImpersonation, TokenImpersonation, &lockdown.start) &&
            setLowIntegrity(lockdown.primary) && setLowIntegrity(lockdown.start);
    }
    if (nobody != nullptr)
        FreeSid(nobody);
    closeIfOpen(sameAccess);
    CloseHandle(own);
    if (!made)
        lockdownFree(lockdown);
    return made;
}

// How much of the confinement a start asks for, from the strictest down.
enum class Confinement { kFull, kToken, kJobOnly };
constexpr int kSteps = 3;

// One try at starting the helper, suspended, with the confinement asked for:
// false when a call it needs fails (the next try asks for less).
bool tryStart(const std::string &program, std::string &command, HANDLE *inherited,
              size_t inheritedBytes, Confinement confinement, const Lockdown &lockdown,
              PROCESS_INFORMATION &created)
{
    const bool mitigated = confinement == Confinement::kFull;
    const bool locked = confinement != Confinement::kJobOnly && lockdown.primary != nullptr;
    const DWORD attributes = mitigated ? 3 : 1;
    SIZE_T listBytes = 0;
    InitializeProcThreadAttributeList(nullptr, attributes, 0, &listBytes);
    std::vector<unsigned char> listMemory(listBytes);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    if (!InitializeProcThreadAttributeList(list, attributes, 0, &listBytes))
        return false;
    DWORD64 mitigations = kNoExtensionPoints | kNoLowLabelImages;
    if (!onRemotePlace(program))
        mitigations |= kNoRemoteImages;
    DWORD childProcesses = kChildProcessRestricted;
    bool ready = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                           inheritedBytes, nullptr, nullptr) &&
                 (!mitigated ||
                  (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY,
                                             &mitigations, sizeof mitigations, nullptr, nullptr) &&
                   UpdateProcThreadAttribute(list, 0, kChildProcessPolicyAttribute, &childProcesses,
                                             sizeof childProcesses, nullptr, nullptr)));
    bool started = false;
    if (ready) {
        STARTUPINFOEXA info = {};
        info.StartupInfo.cb = sizeof info;
        info.lpAttributeList = list;
        const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | DETACHED_PROCESS;
        started = locked
                      ? CreateProcessAsUserA(lockdown.primary, program.c_str(), command.data(),
                                             nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                             &info.StartupInfo, &created) != 0
                      : CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                       flags, nullptr, nullptr, &info.StartupInfo, &created) != 0;
        // the locked-down helper's start needs the start token to load its
        // libraries
        if (started && locked && !SetThreadToken(&created.hThread, lockdown.start)) {
            TerminateProcess(created.hProcess, 1);
            CloseHandle(created.hProcess);
            CloseHandle(created.hThread);
            started = false;
        }
    }
    DeleteProcThreadAttributeList(list);
    return started;
}

bool spawn(Helper *helper, const std::string &program, const HelperStart &start, HANDLE childFile,
           HANDLE childRequests, HANDLE childReplies, HANDLE childMapping)
{
    HANDLE inherited[] = {childFile, childRequests, childReplies, childMapping};
    std::string command = "\"" + program + "\" " + std::to_string(start.memoryBudget) + " " +
                          std::to_string(start.sharedBytes) + " " + std::to_string(start.fileSize) +
                          " " + std::to_string(GetCurrentProcessId()) + " ";
    const size_t stepAt = command.size();
    command += handleText(childFile) + " " + handleText(childRequests) + " " +
                          handleText(childReplies) + " " + handleText(childMapping);
    helper->job = makeJob(start.memoryBudget);
    if (helper->job == nullptr)
        return false;
    Lockdown lockdown;
    makeLockdown(lockdown);
    PROCESS_INFORMATION created = {};
    bool started = false;
    const Confinement steps[] = {Confinement::kFull, Confinement::kToken, Confinement::kJobOnly};
    for (int step = start.step < 0 ? 0 : start.step; step < kSteps && !started; ++step) {
        // the helper is told its step (for its test switch)
        std::string stepped = command.substr(0, stepAt);
        stepped += std::to_string(step);
        stepped += ' ';
        stepped.append(command, stepAt, std::string::npos);
        started = tryStart(program, stepped, inherited, sizeof inherited, steps[step], lockdown,
                           created);
        if (started)
            helper->step = step;
    }
    lockdownFree(lockdown);
    if (!started)
        return false;
    helper->process = created.hProcess;
    // it runs only once it is in the job
    started = AssignProcessToJobObject(helper->job, created.hProcess) &&
              ResumeThread(created.hThread) != static_cast<DWORD>(-1);
    if (!started)
        TerminateProcess(created.hProcess, 1);
    CloseHandle(created.hThread);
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

int helperSteps()
{
    return kSteps;
}

int helperStep(const Helper *helper)
{
    return helper->step;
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
