// A program started as a shell starts a command, for the tests that drive the real binary and watch it run:
// its own working folder, an environment derived from the test's, standard output and error into a file,
// and every signal at its default (a test runner may have ignored some) with none blocked.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// The process id (-1 when it could not be started). `set` holds NAME=value entries that replace or join the
// test's environment; the names in `unset` are left out of it.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                          const std::string& outputFile, const std::vector<std::string>& set,
                          const std::vector<std::string>& unset = {})
{
    std::vector<std::string> env(set);
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& gone : unset) replaced |= gone == name;
        for (const std::string& mine : set) replaced |= mine.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) env.push_back(entry);
    }
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::chdir(folder.c_str()) != 0) _exit(126);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

}  // namespace testsupport
