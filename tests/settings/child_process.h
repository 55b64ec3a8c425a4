// A program of the tests' own, built beside the test, run as a second process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves the declaration of environ to the program; posix_spawn takes it below to give the
// child this process's environment.
extern char** environ;
#endif

namespace mistveil::testing {

// `program`, built beside this program, started with `arguments`.
class ChildProcess {
public:
    // The program's path is built from this executable's own location, so the working directory
    // and PATH play no part. When the system refuses the start, process_ stays null or pid_
    // becomes -1, and started() reports it.
    ChildProcess(const std::string& program_name, const std::vector<std::string>& arguments) {
#ifdef _WIN32
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::wstring program = (std::filesystem::path(self).parent_path() / (program_name + ".exe")).wstring();
        std::wstring command = L"\"" + program + L"\"";
        for (const std::string& argument : arguments) {
            command += L" \"" + std::wstring(argument.begin(), argument.end()) + L"\"";
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        // CreateProcessW may write into its command line, so it gets the string's own mutable
        // buffer.
        if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &started)) {
            CloseHandle(started.hThread);
            process_ = started.hProcess;
        }
#else
        const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / program_name);
        std::vector<std::string> words = {program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // These pointers lead into words, so words must not change between here and the spawn; the
        // null pointer ends the list.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
#endif
    }
    // May block, as it waits for the child to end; the same call closes the handle or reaps the
    // process.
    ~ChildProcess() { exit_code(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const {
#ifdef _WIN32
        return process_ != nullptr;
#else
        return pid_ > 0;
#endif
    }

    bool running() {
#ifdef _WIN32
        return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
#else
        if (pid_ <= 0 || exited_) return false;
        int status = 0;
        // WNOHANG gives 0 while the child runs. Once it gives the pid, the child is reaped and
        // cannot be waited for again, so its code is kept for exit_code().
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        exited_ = true;
        // A child ended by a signal gives 128 plus the signal's number: 9 becomes 137.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
#endif
    }

    // Waits for the end; -1 when it never started.
    int exit_code() {
#ifdef _WIN32
        if (process_ == nullptr) return -1;
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        // Cleared so that the destructor's later call does not wait on or close the handle again.
        process_ = nullptr;
        code_ = static_cast<int>(code);
#else
        if (pid_ <= 0) return -1;
        if (!exited_) {
            int status = 0;
            waitpid(pid_, &status, 0);
            exited_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
#endif
        return code_;
    }

private:
#ifdef _WIN32
    HANDLE process_ = nullptr;
#else
    pid_t pid_ = -1;
    bool exited_ = false;
#endif
    int code_ = -1;
};

}  // namespace mistveil::testing
