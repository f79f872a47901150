/*
 * Runs the simulator binary as a child process with a table of command lines and checks how it
 * ends and what it prints. The one test body hands a case's arguments to runEcuSim, which forks,
 * puts both output streams on pipes, executes the program and returns its exit code with the two
 * texts. The exit code the case expects then decides which text must hold the answer and which
 * must be empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Takes over the descriptor and closes it at the end. End of file comes once no process holds the
// pipe's write end, so the parent has to close its own copies before calling this, or the read
// would block for good.
std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The program's command line alone: each case ends before it opens a pseudo-terminal. The error
// output is small enough to sit in its pipe while the standard output is read.
ProgramRun runEcuSim(const std::vector<std::string>& args)
{
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        // The pointers refer to the strings in `args`, which outlive the call to execv.
        std::vector<char*> argv{const_cast<char*>("ketrel-ecu-sim")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the list by this null pointer. It returns only when it fails, and
        // the child then exits with 127, a code no case expects.
        argv.push_back(nullptr);
        ::execv(KETREL_ECU_SIM, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ProgramRun run;
    // Both pipes are emptied before waitpid: a child stuck on a full pipe would never exit.
    run.out = drain(out[0]);
    run.err = drain(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal yields -1, which fails the comparison in every case of the table.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // Found on stdout for exit code 0, on stderr otherwise; the other stream stays empty.
    std::string says;
};

class EcuSimArguments : public testing::TestWithParam<ArgumentCase>
{
};

TEST_P(EcuSimArguments, AnswerOrNameWhatIsWrong)
{
    const ArgumentCase& c = GetParam();
    const ProgramRun run = runEcuSim(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    const std::string& said = c.exitCode == 0 ? run.out : run.err;
    const std::string& quiet = c.exitCode == 0 ? run.err : run.out;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(quiet, "");
    if (c.exitCode == 2) {
        EXPECT_NE(run.err.find("--help"), std::string::npos) << "where the usage is";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EcuSimArguments,
    testing::Values(
        ArgumentCase{"help", {"--help"}, 0, "--session-timeout MS\n"},
        ArgumentCase{"help_explains_every_option", {"--help"}, 0, "--seed N        the seed"},
        ArgumentCase{"version", {"--version"}, 0, "ketrel-ecu-sim " KETREL_VERSION "\n"},
        ArgumentCase{"missing_value", {"--trace", "--p2"}, 2, "option --p2 needs a value"},
        ArgumentCase{
            "not_a_number", {"--session-timeout", "5s"}, 2, "--session-timeout: '5s' is not a whole"},
        ArgumentCase{"negative", {"--seed", "-1"}, 2, "--seed: '-1' is not a whole number of 0 or more"},
        ArgumentCase{"rate_above_one", {"--faults", "2"}, 2, "--faults: '2' is not a rate above 0"},
        ArgumentCase{"unknown", {"--port", "x"}, 2, "unknown option '--port'"}),
    [](const testing::TestParamInfo<ArgumentCase>& i) { return std::string(i.param.name); });

} // namespace
