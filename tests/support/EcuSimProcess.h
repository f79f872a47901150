/*
 * Forks and runs a program with its standard output on a pipe, and takes the first line it prints
 * as the device path before the constructor returns. Every read goes through one line reader,
 * whose buffer and end flag the constructor and stop() share, so text that arrived behind the
 * first line waits there until stop() collects it. stop() signals the child, drains the pipe and
 * only then reaps it; the destructor calls it too, so an explicit call is needed only for the
 * output or the exit status.
 */
#pragma once

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ketrel::test
{

// ketrel-ecu-sim run as a child process, its standard output read line by line.
class EcuSimProcess
{
public:
    EcuSimProcess(const std::string& program, const std::vector<std::string>& args)
    {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork");
        if (m_pid == 0) {
            // A test killed on its timeout must not leave the simulator holding ctest's output pipe.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
        m_path = readLine(std::chrono::seconds(10));
    }

    ~EcuSimProcess()
    {
        stop();
        if (m_out >= 0)
            ::close(m_out);
    }

    EcuSimProcess(const EcuSimProcess&) = delete;
    EcuSimProcess& operator=(const EcuSimProcess&) = delete;

    // The first line the program printed.
    const std::string& devicePath() const { return m_path; }

    // Ends the program (as an interrupt does) and gives every further line it printed.
    std::vector<std::string> stop()
    {
        // A second call returns an empty list, as m_pid is -1 by then; the destructor relies on
        // this.
        std::vector<std::string> lines;
        if (m_pid <= 0)
            return lines;
        ::kill(m_pid, SIGTERM);
        for (;;) {
            std::string line = readLine(std::chrono::seconds(10));
            // An empty string alone does not end the loop, since a blank line comes back the same
            // way.
            if (line.empty() && m_eof)
                break;
            lines.push_back(line);
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS: an exit
        // code of 2 is stored as 512.
        m_exitStatus = status;
        m_pid = -1;
        return lines;
    }

    int exitStatus() const { return m_exitStatus; }

private:
    std::string readLine(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Running out of time sets the end flag as well, so later calls hand out only what is
            // buffered.
            if (m_eof || left.count() <= 0) {
                m_eof = true;
                std::string rest;
                rest.swap(m_buffer);
                return rest;
            }
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                m_eof = true;
            else
                m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_eof = false;
    std::string m_path;
    int m_exitStatus = -1;
};

} // namespace ketrel::test
