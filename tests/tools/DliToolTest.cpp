// ketrel-dli as a user runs it: each case a file and a command line, the exit code and what the
// tool says about it.

#include "livedata/ParameterFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace
{

// A file that cannot be opened gives the same empty array as an empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Loaded during static initialisation, before any test runs, and shared by the helpers below.
const QByteArray kPlain = readFile(QStringLiteral(KETREL_DATA_DIR "/tarvo-plain.txt"));

// The sample's first lines (Windows-1251, CR LF).
QByteArray firstEntries(int lines)
{
    return kPlain.split('\n').mid(0, lines).join('\n') + '\n';
}

QByteArray scrambled(const QByteArray& plain)
{
    const ketrel::Bytes out = ketrel::scrambleParameterFile(ketrel::Bytes(plain.begin(), plain.end()));
    return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
}

struct Case {
    // Becomes the suffix of the test's name, so it holds only letters, digits and underscores, and
    // no two cases may share one.
    const char* name;
    QByteArray file; // written to IN
    QStringList args;
    int exit;
    const char* said; // in stdout or stderr
    // False by default, so a case that does not set it also proves that the tool left no OUT file
    // behind.
    bool outWritten = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class DliTool : public testing::TestWithParam<Case>
{
};

// Writes the case's bytes to a file in a fresh directory, runs the tool as a separate process and
// compares exit code, message and the presence of the output file.
TEST_P(DliTool, ExitAndMessage)
{
    const Case& c = GetParam();
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.file);
    // Closing flushes the buffered bytes, so that the tool finds the whole file.
    f.close();
    QStringList args;
    // Only an argument that is exactly IN or OUT becomes a path; options such as --plain pass
    // through as they are.
    for (const QString& a : c.args)
        args << (a == QLatin1String("IN") ? in : a == QLatin1String("OUT") ? out : a);

    QProcess tool;
    tool.start(QStringLiteral(KETREL_DLI), args);
    // This is also false when the program could not be started, so the checks below see only a
    // finished run.
    ASSERT_TRUE(tool.waitForFinished(30000));
    const QString said = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    EXPECT_EQ(tool.exitCode(), c.exit) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromUtf8(c.said))) << said.toStdString();
    EXPECT_EQ(QFile::exists(out), c.outWritten);
}

QByteArray withMinAboveMax()
{
    QList<QByteArray> lines = kPlain.split('\n');
    // @TWAT (line 5): minimum -40 (line 8), maximum 215.
    lines[7] = "300\r";
    return lines.join('\n');
}

// The exit codes follow one scheme: 2 for a wrong command line, 1 for a file the tool refuses, 0
// for success. A warning alone keeps the 0, as minimum_above_maximum shows.
INSTANTIATE_TEST_SUITE_P(
    Table, DliTool,
    testing::Values(Case{"help_on_stdout", {}, {"--help"}, 0, "usage: ketrel-dli scramble"},
                    Case{"version", {}, {"--version"}, 0, "ketrel-dli " KETREL_VERSION},
                    Case{"unknown_command", {}, {"mix", "IN"}, 2, "ketrel-dli: unknown command mix"},
                    Case{"unknown_option", {}, {"check", "--fast", "IN"}, 2, "unknown option --fast"},
                    Case{"missing_file_argument", {}, {"scramble", "IN"}, 2, "scramble takes two files"},
                    Case{"sample_checks", scrambled(kPlain), {"check", "IN"}, 0, "81 entries, 0 warnings"},
                    Case{"empty_file", {}, {"check", "--plain", "IN"}, 1, "the file is empty"},
                    Case{"scrambled_checked_as_plain",
                         scrambled(kPlain),
                         {"check", "--plain", "IN"},
                         1,
                         "this is a scrambled file: check it without --plain"},
                    Case{"plain_checked_as_scrambled", kPlain, {"check", "IN"}, 1, "this is a plain file"},
                    Case{"cut_inside_an_entry",
                         firstEntries(16),
                         {"check", "--plain", "IN"},
                         1,
                         "line 16: the file ends inside entry 2"},
                    Case{"garbage_for_a_number",
                         firstEntries(7) + "abc\r\n",
                         {"check", "--plain", "IN"},
                         1,
                         "line 8: 'abc' is not a valid integer value"},
                    Case{"minimum_above_maximum",
                         withMinAboveMax(),
                         {"check", "--plain", "IN"},
                         0,
                         "warning: line 5: minimum 300 above maximum 215"},
                    Case{"scramble_refuses_a_rejected_file",
                         firstEntries(16),
                         {"scramble", "IN", "OUT"},
                         1,
                         "nothing written"},
                    Case{"scramble_refuses_a_scrambled_file",
                         scrambled(kPlain),
                         {"scramble", "IN", "OUT"},
                         1,
                         "nothing written"},
                    Case{"scramble_writes_a_good_file", kPlain, {"scramble", "IN", "OUT"}, 0, "", true}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

} // namespace
