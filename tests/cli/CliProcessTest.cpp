// The ketrel-cli program against ketrel-ecu-sim on a pseudo-terminal: the real serial backend, the
// real signals and exit codes.

#include "Csv.h"

#include "tests/support/EcuSimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using ketrel::test::EcuSimProcess;

namespace
{

// ketrel-cli as a child, its output going to files, run from the sample data folder.
class CliProcess
{
public:
    // Forks and returns in the parent at once, while the program is still starting. A test
    // therefore has to call wait() before it relies on the output being complete.
    explicit CliProcess(const std::vector<std::string>& args)
    {
        // mkdtemp writes the real name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dirTemplate[] = "/tmp/ketrel-cli-test-XXXXXX";
        m_dir = ::mkdtemp(dirTemplate);
        m_pid = ::fork();
        // The child must never leave this block: it either becomes the program or ends by _exit.
        // Returning would run the rest of the tests a second time, and exit() would run the
        // parent's cleanup in the copy.
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The program's default folder is the current one, so starting it here lets it find
            // the sample files without --folder. Code 126 marks a failure here and 127 a failed
            // exec.
            if (::chdir(KETREL_DATA_DIR) != 0)
                ::_exit(126);
            const int out = ::open((m_dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((m_dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::dup2(in, STDIN_FILENO);
            // The first element is the program's own path and the list ends with a null pointer,
            // as execv requires. The strings are not copied; the child has its own copy of args
            // after the fork.
            std::vector<char*> argv{const_cast<char*>(KETREL_CLI)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(KETREL_CLI, argv.data());
            ::_exit(127);
        }
    }

    ~CliProcess()
    {
        // The guard is essential: kill with -1 signals every process the user may reach. m_pid is
        // -1 after a finished wait() or a failed fork.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::system(("rm -rf " + m_dir).c_str());
    }

    // The exit code, or -1 when it did not end in time.
    int wait(std::chrono::seconds timeout = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs, so the loop can watch the
            // deadline instead of blocking.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // Once collected, the number may be given to another process. Forgetting it keeps
                // the destructor from killing a stranger.
                m_pid = -1;
                // A death by signal is mapped as a shell does it: SIGINT, number 2, would give
                // 130. A test expecting 0 thus also proves that the program handled the signal
                // itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    // Call this before wait() has collected the child. Afterwards m_pid is -1, which kill takes as
    // every process within reach.
    void signal(int number) { ::kill(m_pid, number); }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    std::string out() const { return ketrel::test::readText(path("out")); }
    std::string err() const { return ketrel::test::readText(path("err")); }

private:
    std::string m_dir;
    pid_t m_pid = -1;
};

// The tester's frames in a --trace listing, as hex text: "82 11 F1 82 06".
std::vector<std::string> testerFrames(const std::vector<std::string>& trace)
{
    std::vector<std::string> frames;
    for (const std::string& line : trace) {
        // The marker has eight characters including both spaces, so the kept part starts at the
        // first hex digit. A note after the bytes stays in and is left to the caller to cut.
        const auto at = line.find(" tester ");
        if (at != std::string::npos)
            frames.push_back(line.substr(at + 8));
    }
    return frames;
}

TEST(CliProgram, CodesOverThePosixPort)
{
    // Declared before the program so that it is destroyed after it: the line must still be there
    // while the child is being ended.
    EcuSimProcess sim(KETREL_ECU_SIM, {});
    ASSERT_FALSE(sim.devicePath().empty());
    CliProcess cli({"--port", sim.devicePath(), "codes"});
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_NE(cli.out().find("Количество обноруженных ошибок: 6\nP0102 :  Низкий уровень сигнала"),
              std::string::npos)
        << cli.out();
}

TEST(CliProgram, LiveCsvOverThePosixPort)
{
    EcuSimProcess sim(KETREL_ECU_SIM, {});
    char dir[] = "/tmp/ketrel-cli-csv-XXXXXX";
    // mkdtemp returns the array it was given, so dir holds the final name as well and can be used
    // for the removal below.
    const std::string csv = std::string(::mkdtemp(dir)) + "/drive.csv";
    CliProcess cli({"--port", sim.devicePath(), "live", "--csv", csv, "--seconds", "3"});
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    const auto rows = ketrel::test::parseCsv(ketrel::test::readText(csv));
    std::system(("rm -rf " + std::string(dir)).c_str());
    ASSERT_GE(rows.size(), 2u);
    // Columns 0 and 1 are the time and the elapsed seconds, so index 2 is the first parameter.
    EXPECT_EQ(rows[0][2], "Температура охлаждающей жидкости, °C");
    // Record 1 alone: a tick every 200 ms, 15 of them start within 3 s.
    EXPECT_GE(rows.size() - 1, 12u);
    EXPECT_LE(rows.size() - 1, 15u);
}

TEST(CliProgram, InterruptSendsStopCommunicationAndEndsWithZero)
{
    EcuSimProcess sim(KETREL_ECU_SIM, {"--trace"});
    CliProcess cli({"--port", sim.devicePath(), "live", "--records", "both"});
    // Gives the wake-up and the first drawing time to finish. A signal sent too early would find
    // no table in the output.
    std::this_thread::sleep_for(2500ms);
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(10s), 0) << cli.err();
    // The table was drawn at least once before the stop.
    EXPECT_NE(cli.out().find("Обороты двигателя, об/мин"), std::string::npos);
    // The trace is collected after the program has ended, so its last request is already in the
    // list.
    const std::vector<std::string> frames = testerFrames(sim.stop());
    ASSERT_FALSE(frames.empty());
    // The last byte is the sum of the others, low byte only: 81 + 11 + F1 + 81 is 204 in hex,
    // hence 04. With 82 as the request it becomes 05.
    EXPECT_EQ(frames.front(), "81 11 F1 81 04");
    EXPECT_EQ(frames.back(), "81 11 F1 82 05");
}

TEST(CliProgram, SilentLineEndsWithFour)
{
    // A pseudo-terminal nobody answers on: no echo, no ECU.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a buffer that a later call may overwrite, so the name is copied into a
    // string. The master stays open until the program has ended, otherwise the slave side would
    // not remain usable.
    const std::string slave = ::ptsname(master);
    CliProcess cli({"--port", slave, "id"});
    EXPECT_EQ(cli.wait(), 4) << cli.err();
    EXPECT_NE(cli.err().find("the ECU does not answer on " + slave), std::string::npos) << cli.err();
    ::close(master);
}

// The check over the real POSIX port: ketrel-ecu-sim as it is, off the car and with the ignition
// off; a pseudo-terminal nobody is on (it echoes nothing); a port that does not exist.
struct CheckCase {
    const char* name;
    enum { Sim, BarePty, Missing } port;
    std::vector<std::string> simArgs;
    int code;
    const char* line;
};

class CliProgramCheck : public testing::TestWithParam<CheckCase>
{
};

TEST_P(CliProgramCheck, ExitCodeAndVerdict)
{
    const CheckCase& c = GetParam();
    std::unique_ptr<EcuSimProcess> sim;
    int master = -1;
    // The path used when neither branch below replaces it, which is the case of the missing port.
    std::string port = "/dev/ketrel-no-such-port";
    if (c.port == CheckCase::Sim) {
        std::vector<std::string> args = c.simArgs;
        // Without the trace the list of frames at the end would be empty and its loop would check
        // nothing.
        args.push_back("--trace");
        sim = std::make_unique<EcuSimProcess>(KETREL_ECU_SIM, args);
        port = sim->devicePath();
    } else if (c.port == CheckCase::BarePty) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        port = ::ptsname(master);
    }
    CliProcess cli({"--port", port, "check"});
    EXPECT_EQ(cli.wait(), c.code) << cli.out() << cli.err();
    EXPECT_NE(cli.out().find(c.line), std::string::npos) << cli.out();
    if (sim) {
        // The unit saw the wake-up's StartCommunication and, if it answered, StopCommunication
        // (with the ignition off it ignored them, as the trace notes after the bytes).
        for (const std::string& line : testerFrames(sim->stop())) {
            // When the line has no note, find returns npos and substr keeps it whole, so both
            // forms end up as bare hex text.
            const std::string frame = line.substr(0, line.find("  ("));
            EXPECT_TRUE(frame == "81 11 F1 81 04" || frame == "81 11 F1 82 05") << line;
        }
    }
    if (master >= 0)
        ::close(master);
}

// The exit codes separate how far the check came: 3 when the port does not open, 6 when it opens
// but nothing is echoed, 4 when the echo comes but the unit is silent, and 0 when both answer.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CliProgramCheck,
    testing::Values(
        CheckCase{"unit_answers", CheckCase::Sim, {}, 0, "verdict: the adapter and the unit answer"},
        CheckCase{
            "adapter_off_the_car",
            CheckCase::Sim,
            {"--off-car"},
            6,
            "no echo: the adapter is not powered from the car, not on the line, or this is not its port"},
        CheckCase{
            "ignition_off",
            CheckCase::Sim,
            {"--ignition-off"},
            4,
            "adapter works, the unit does not answer: ignition off, wrong connector, or another protocol"},
        CheckCase{"nobody_on_the_pty", CheckCase::BarePty, {}, 6, "verdict: no echo from the adapter"},
        CheckCase{
            "no_such_port", CheckCase::Missing, {}, 3, "cannot open the port /dev/ketrel-no-such-port"}),
    [](const testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.name); });

} // namespace
