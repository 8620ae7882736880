// mexrun: a command window for gateways. It finds NAME.mexa64 (NAME.mexw32 on
// Windows) on its search
// path, loads it once, builds the input arrays of each command, runs
// mexFunction through libmex's host call, and reports a gateway error as
// MATLAB does ("Error using NAME" and the message, on standard error) without
// ending. Managed memory the gateway left allocated is released after each
// call (mxHostBeginCall / mxHostEndCall), inputs and outputs are destroyed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <matrix.h>
#include <mex.h>
#include <matsuite_version.h>
#include <platform/module.h>

#include "command.h"

// The gateways' file name ending, set by the build: ".mexa64" or ".mexw32".
#ifndef MEXRUN_GATEWAY_SUFFIX
#define MEXRUN_GATEWAY_SUFFIX ".mexa64"
#endif

namespace {

const char kUsage[] =
    "Usage: mexrun [-p DIR]... [NAME [ARG...] | \"COMMAND\"]\n"
    "\n"
    "Runs MEX gateways (NAME" MEXRUN_GATEWAY_SUFFIX ") the way MATLAB's command window does.\n"
    "\n"
    "  mexrun brindlow a.mat b.mat          command syntax: every argument is a text\n"
    "  mexrun \"brindlow('a.mat', 5, [])\"    function syntax, given as one argument\n"
    "  mexrun                               prompt: reads commands from standard input\n"
    "\n"
    "Function syntax takes texts in single or double quotes (a doubled quote stands\n"
    "for one: 'it''s'), numbers (3, -2.5, 1e3, Inf, NaN), [] (an empty 0x0 double)\n"
    "and true / false (logical scalars), separated by commas. In command syntax a\n"
    "'quoted part' of an argument may hold blanks. A trailing ';' is allowed; a line\n"
    "starting with '%' is a comment. At the prompt (\">> \") each line is one command,\n"
    "in either syntax, until the end of input or exit / quit (optionally with a\n"
    "status: exit 3).\n"
    "\n"
    "A gateway NAME" MEXRUN_GATEWAY_SUFFIX
    " is looked for in the folders given with -p DIR (in their\n"
    "order), then in the current directory, then in mexrun's own gateway folder\n"
    "(../mex next to the program). It is loaded on first use and stays loaded.\n"
    "\n"
    "A gateway's output goes to standard output as it prints it. A gateway error\n"
    "prints \"Error using NAME\" and the message on standard error; an unknown\n"
    "command or a syntax error prints an error line there too; mexrun then goes on\n"
    "with the next command. Exit status: for a single command 0 on success and 1\n"
    "when it failed; at the prompt 0 (or the status given to exit); 2 for a usage\n"
    "error.\n"
    "\n"
    "Options:\n"
    "  -p DIR, --path DIR   also look for gateways in DIR (repeatable)\n"
    "  -h, --help           show this help\n"
    "  --version            show the version\n";

struct Session {
    std::vector<std::string> searchPath;
    std::map<std::string, mexFunctionPtr> loaded;
};

// mexrun's own gateway folder: ../mex beside the executable.
std::string ownGatewayFolder()
{
    std::string folder = platform::programFolder();
    return folder.empty() ? folder : folder + "/../mex";
}

void printError(const std::string &text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// Finds and loads the gateway NAME; nullptr (error printed) when it cannot.
mexFunctionPtr findGateway(Session &session, const std::string &name)
{
    auto it = session.loaded.find(name);
    if (it != session.loaded.end())
        return it->second;
    std::string file;
    // A name that is no valid function name could lead the search out of the
    // search folders: it is not looked up.
    if (mexrun::isValidName(name)) {
        for (const std::string &dir : session.searchPath) {
            std::string candidate =
                (dir.empty() ? std::string(".") : dir) + "/" + name + MEXRUN_GATEWAY_SUFFIX;
            if (platform::pathExists(candidate)) {
                file = candidate;
                break;
            }
        }
    }
    if (file.empty()) {
        printError("Unrecognized function or variable '" + name + "'.");
        return nullptr;
    }
    auto reportInvalid = [&file](const std::string &why) {
        printError("Invalid MEX-file '" + file + "': " + why + ".");
    };
    std::string why;
    void *handle = platform::loadModule(file, &why);
    if (handle == nullptr) {
        reportInvalid(why);
        return nullptr;
    }
    void *symbol = platform::moduleSymbol(handle, "mexFunction");
    if (symbol == nullptr) {
        reportInvalid("it does not export mexFunction");
        platform::closeModule(handle);
        return nullptr;
    }
    mexFunctionPtr fn = reinterpret_cast<mexFunctionPtr>(symbol);
    session.loaded[name] = fn;
    return fn;
}

mxArray *makeInput(const mexrun::Argument &arg)
{
    switch (arg.kind) {
    case mexrun::Argument::kText: return mxCreateString(arg.text.c_str());
    case mexrun::Argument::kNumber: return mxCreateDoubleScalar(arg.number);
    case mexrun::Argument::kEmpty: return mxCreateDoubleMatrix(0, 0, mxREAL);
    case mexrun::Argument::kLogical: return mxCreateLogicalScalar(arg.logical);
    }
    return nullptr;
}

// Runs one call; true when it succeeded.
bool runCall(Session &session, const mexrun::Command &command)
{
    mexFunctionPtr fn = findGateway(session, command.name);
    if (fn == nullptr)
        return false;

    std::vector<mxArray *> inputs;
    bool built = true;
    for (const mexrun::Argument &arg : command.arguments) {
        mxArray *input = makeInput(arg);
        if (input == nullptr) {
            built = false;
            break;
        }
        inputs.push_back(input);
    }
    if (!built) {
        for (mxArray *input : inputs)
            mxDestroyArray(input);
        printError("Error: Out of memory.");
        return false;
    }

    // MATLAB always leaves room for one output (ans), even when none is asked for.
    mxArray *outputs[1] = {nullptr};
    std::vector<const mxArray *> rhs(inputs.begin(), inputs.end());
    mxHostBeginCall();
    int rc = mexHostCall(command.name.c_str(), fn, 0, outputs, static_cast<int>(rhs.size()),
                         rhs.empty() ? nullptr : rhs.data());
    for (mxArray *&out : outputs) {
        mxDestroyArray(out);
        out = nullptr;
    }
    mxHostEndCall();
    for (mxArray *input : inputs)
        mxDestroyArray(input);

    if (rc != 0) {
        std::string text = "Error using " + command.name;
        const char *message = mexHostErrorMessageForConsole();
        if (message != nullptr && message[0] != '\0')
            text += std::string("\n") + message;
        printError(text);
        return false;
    }
    return true;
}

// Runs one command line; returns false when it failed. Sets exitRequested (and
// status) for exit / quit.
bool runLine(Session &session, const std::string &line, bool &exitRequested, int &status)
{
    mexrun::Command command;
    std::string error;
    if (!mexrun::parseLine(line, command, error)) {
        printError(error);
        return false;
    }
    switch (command.kind) {
    case mexrun::Command::kNothing: return true;
    case mexrun::Command::kExit:
        exitRequested = true;
        status = command.status;
        return true;
    case mexrun::Command::kCall: return runCall(session, command);
    }
    return true;
}

// One line of standard input with its line end (bytes as read, zeros
// included), into line; false at the end of input when nothing was read.
bool readLine(std::string &line)
{
    line.clear();
    int next;
    while ((next = std::getc(stdin)) != EOF) {
        line += static_cast<char>(next);
        if (next == '\n')
            return true;
    }
    return !line.empty();
}

int promptLoop(Session &session)
{
    std::string line;
    int status = 0;
    for (;;) {
        std::fputs(">> ", stdout);
        std::fflush(stdout);
        if (!readLine(line)) {
            if (platform::stdinIsTerminal())
                std::fputc('\n', stdout);
            break;
        }
        bool exitRequested = false;
        runLine(session, line, exitRequested, status);
        if (exitRequested)
            break;
    }
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // The arguments are texts as given, the C API's own encoding (on Windows,
    // the ANSI code page).
    Session session;
    std::vector<std::string> extra;
    int i = 1;
    for (; i < argc; ++i) {
        const char *option = argv[i];
        if (std::strcmp(option, "-h") == 0 || std::strcmp(option, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(option, "--version") == 0) {
            std::printf("mexrun (matsuite) %s\n", MATSUITE_VERSION_STRING);
            return 0;
        }
        if (std::strcmp(option, "-p") == 0 || std::strcmp(option, "--path") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mexrun: %s needs a folder\n%s", option, kUsage);
                return 2;
            }
            extra.push_back(argv[++i]);
            continue;
        }
        if (std::strncmp(option, "-p", 2) == 0) {
            extra.push_back(option + 2);
            continue;
        }
        if (std::strncmp(option, "--path=", 7) == 0) {
            extra.push_back(option + 7);
            continue;
        }
        if (std::strcmp(option, "--") == 0) {
            ++i;
            break;
        }
        if (option[0] == '-' && option[1] != '\0') {
            std::fprintf(stderr, "mexrun: unknown option %s\n%s", option, kUsage);
            return 2;
        }
        break;
    }
    session.searchPath = extra;
    session.searchPath.push_back(".");
    std::string own = ownGatewayFolder();
    if (!own.empty())
        session.searchPath.push_back(own);

    if (i >= argc)
        return promptLoop(session);

    bool exitRequested = false;
    int status = 0;
    bool ok;
    if (argc - i == 1 || std::strcmp(argv[i], "exit") == 0 || std::strcmp(argv[i], "quit") == 0) {
        std::string line = argv[i];
        for (int k = i + 1; k < argc; ++k)
            line += std::string(" ") + argv[k];
        ok = runLine(session, line, exitRequested, status);
    } else {
        // Command syntax from the shell: the words are already split.
        mexrun::Command command;
        command.kind = mexrun::Command::kCall;
        command.name = argv[i];
        for (int k = i + 1; k < argc; ++k) {
            mexrun::Argument arg;
            arg.kind = mexrun::Argument::kText;
            arg.text = argv[k];
            command.arguments.push_back(std::move(arg));
        }
        ok = runCall(session, command);
    }
    std::fflush(stdout);
    if (exitRequested)
        return status;
    return ok ? 0 : 1;
}
