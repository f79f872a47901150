// Writes and checks parameter files with the program's own key and parser.

#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"
#include "livedata/RecordDefinitions.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace ketrel;

namespace
{

// A console gets the text as UTF-16, readable whatever its code page; files and pipes get UTF-8.
void print(FILE* to, const QString& text)
{
#ifdef _WIN32
    // Any stream other than stderr is taken to be standard output, so callers should pass only
    // stdout or stderr.
    const HANDLE handle = GetStdHandle(to == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a real console, which makes it the test for redirected
    // output: on failure control falls through to the UTF-8 branch.
    if (GetConsoleMode(handle, &mode)) {
        // WriteConsoleW bypasses the C stream's buffer, so text still waiting there has to go out
        // first or the output would appear out of order.
        std::fflush(to);
        DWORD written = 0;
        // The length is in UTF-16 code units, which is what both QString::size and WriteConsoleW
        // count, so a surrogate pair counts as two.
        WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<DWORD>(text.size()),
                      &written, nullptr);
        return;
    }
#endif
    std::fputs(text.toUtf8().constData(), to);
}

// Converted with fromLatin1 wherever it is printed, so keep this text within Latin-1.
const char* const kUsage =
    "usage: ketrel-dli scramble PLAIN OUT     scramble a plain parameter file\n"
    "       ketrel-dli unscramble DLI OUT     give back the plain text\n"
    "       ketrel-dli check [--plain] FILE   list every entry and report the first error\n"
    "       ketrel-dli --help | --version\n"
    "\n"
    "Parameter files are the tester's tarvo.dli: scrambled with the program's key, read in\n"
    "Windows-1251. check reads a scrambled file, or with --plain its plain text.\n"
    "\n"
    "exit codes: 0 done, 1 the file cannot be read or written or has an error, 2 usage\n";

int usageError(const QString& message)
{
    // The usage text is appended after arg has run, so a percent sign in it would not be taken for
    // a placeholder.
    print(stderr, QStringLiteral("ketrel-dli: %1\n").arg(message) + QString::fromLatin1(kUsage));
    return 2;
}

// An empty optional means the file could not be opened and the message is already printed, so
// callers just return 1. An empty file gives empty Bytes instead, which fileProblem rejects later.
std::optional<Bytes> readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        print(stderr, QStringLiteral("%1: %2\n").arg(path, file.errorString()));
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    return Bytes(data.begin(), data.end());
}

bool writeAll(const QString& path, const Bytes& bytes)
{
    QFile file(path);
    // Opening truncates an existing file, so main calls this only once the contents have passed
    // every check. A write shorter than asked counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
        print(stderr, QStringLiteral("%1: %2\n").arg(path, file.errorString()));
        return false;
    }
    return true;
}

QString kindText(const ParameterEntry& e)
{
    // Bit kinds are one above the bit they name: a kind of 3, if within the bit range, prints as
    // "bit 2".
    if (e.ParamKind >= kBitFlagFirst && e.ParamKind <= kBitFlagLast)
        return QStringLiteral("bit %1").arg(e.ParamKind - 1);
    if (e.ParamKind == kByteValue)
        return QStringLiteral("byte");
    if (e.ParamKind == kWordValue)
        return QStringLiteral("word");
    return QStringLiteral("kind %1").arg(e.ParamKind);
}

// Whatever the program would silently show as no value or not at all.
QStringList warnings(int number, const ParameterEntry& e)
{
    QStringList w;
    // The number is the entry's one-based place in the file, as check counts it.
    if (number > kDecodedEntries)
        w << QStringLiteral("entry above %1 is never decoded").arg(kDecodedEntries);
    if (e.ParamKind < kBitFlagFirst || e.ParamKind > kWordValue)
        w << QStringLiteral("no decoding for this kind");
    // Set 1 selects the first record; every other value is measured against the second.
    const int length = recordDataLength(e.ParamSet == 1 ? streamRecord1Items() : streamRecord2Items());
    // Positions are one-based and a word covers two bytes. In a record of 40 bytes, a byte at 40
    // fits, while a word at 40 ends at 41 and is reported.
    const int last = e.ParamPosition + (e.ParamKind == kWordValue ? 1 : 0);
    if (e.ParamPosition < 1 || last > length)
        w << QStringLiteral("outside the %1 bytes of the stream record").arg(length);
    // The divisor is looked at only for kinds above the bit flags, the same ones for which check
    // prints the scaling.
    if (e.ParamKind > kBitFlagLast && e.ParamDivisor == 0)
        w << QStringLiteral("divisor 0");
    return w;
}

// The lines of the text, split as the loader does: at a line feed, a carriage return before it
// dropped.
QList<QByteArray> textLines(const Bytes& plain)
{
    QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size()))
            .split('\n');
    // A final line feed leaves an empty piece after it: "a\r\nb\r\n" splits into "a\r", "b\r" and
    // "", and ends as "a" and "b". Only that one piece goes; blank lines before it stay and count,
    // which keeps line numbers right.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// A plain parameter file is text with entry markers; the same bytes the wrong way round are not.
bool looksPlain(const Bytes& bytes)
{
    bool marker = false;
    for (const QByteArray& line : textLines(bytes)) {
        for (char c : line) {
            // Without the cast, a Windows-1251 letter such as 0xC0 would be negative where char is
            // signed, and would be rejected as a control character.
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 && b != '\t')
                return false;
        }
        // One line starting with '@' is enough, but the loop goes on, since a control character
        // further down still rules the file out.
        marker = marker || line.startsWith('@');
    }
    return marker;
}

// What makes a file unusable before its entries are read: empty, or scrambled the other way.
std::optional<QString> fileProblem(const Bytes& raw, bool plain)
{
    if (raw.empty())
        return QStringLiteral("the file is empty");
    const Bytes text = plain ? raw : unscrambleParameterFile(raw);
    if (looksPlain(text))
        return std::nullopt;
    // The opposite reading is tried only after the requested one has failed, to tell a file given
    // the wrong way round from one that is no parameter file.
    if (plain && looksPlain(unscrambleParameterFile(raw)))
        return QStringLiteral("this is a scrambled file: check it without --plain");
    if (!plain && looksPlain(raw))
        return QStringLiteral("this is a plain file: check it with --plain, or scramble it first");
    return QStringLiteral("line 1: no entry (a line starting with '@') in the file");
}

// The first error of the file, with its line, or none: the loader's own, an error past the last
// line read as the file ending inside an entry.
std::optional<QString> parseProblem(const Bytes& plain, const ParameterFileParse& parse)
{
    if (!parse.error)
        return std::nullopt;
    const int lines = static_cast<int>(textLines(plain).size());
    if (parse.error->kind == ParameterFileError::Kind::NotAnInteger && parse.error->line > lines) {
        return QStringLiteral("line %1: the file ends inside entry %2, a number is missing")
            .arg(lines)
            .arg(parse.table.count() + 1);
    }
    // Line numbers start at 1, so a value of 0 or less is treated as an error without a place, and
    // only its text is given.
    if (parse.error->line > 0)
        return QStringLiteral("line %1: %2").arg(parse.error->line).arg(parse.error->text());
    return parse.error->text();
}

// The line of each entry's marker, in file order.
std::vector<int> markerLines(const Bytes& plain)
{
    // Element i - 1 serves as the line of entry i in check. Both this and parseProblem number
    // lines through textLines, so their line numbers agree.
    std::vector<int> out;
    const QList<QByteArray> lines = textLines(plain);
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith('@'))
            out.push_back(i + 1);
    }
    return out;
}

// Expects unscrambled text that has passed fileProblem. Entries parsed before an error are still
// listed, and the error follows the summary. Warnings leave the exit code at 0; only an error or
// an empty table makes it 1.
int check(const Bytes& plain)
{
    const ParameterFileParse parse = parseParameterFile(plain);
    const std::vector<int> markers = markerLines(plain);
    int warned = 0;
    for (int i = 1; i <= parse.table.count(); ++i) {
        const ParameterEntry& e = parse.table.entry(i);
        QString line =
            QStringLiteral("%1\trecord %2 (0x%3)\tpos %4\t%5")
                .arg(i)
                .arg(e.ParamSet)
                .arg(QString::number(e.ParamSet == 1 ? kStreamRecord1Id : kStreamRecord2Id, 16).toUpper())
                .arg(e.ParamPosition)
                .arg(kindText(e));
        if (e.ParamKind > kBitFlagLast)
            line += QStringLiteral("\t%1..%2 /%3, %4 dec")
                        .arg(e.ParamMin)
                        .arg(e.ParamMax)
                        .arg(e.ParamDivisor)
                        .arg(e.ParamDecimals);
        // Name and title go through a single arg call because they are free text: with chained
        // calls, a "%2" inside the name would be replaced by the title.
        line += QStringLiteral("\t%1\t%2\n").arg(e.ParamName, e.ParamTitle);
        print(stdout, line);
        QStringList found = warnings(i, e);
        if (e.ParamKind > kBitFlagLast && e.ParamMin > e.ParamMax)
            found << QStringLiteral("minimum %1 above maximum %2").arg(e.ParamMin).arg(e.ParamMax);
        // Should there be fewer markers than entries, the warning is printed without a line
        // instead of reading past the end of the vector.
        const QString where = static_cast<std::size_t>(i) <= markers.size()
                                  ? QStringLiteral("line %1: ").arg(markers[static_cast<std::size_t>(i) - 1])
                                  : QString();
        for (const QString& w : found) {
            print(stdout, QStringLiteral("\twarning: %1%2\n").arg(where, w));
            ++warned;
        }
    }
    print(stdout, QStringLiteral("%1 entries, %2 warnings\n").arg(parse.table.count()).arg(warned));
    if (const auto problem = parseProblem(plain, parse)) {
        print(stderr, QStringLiteral("error at %1\n").arg(*problem));
        return 1;
    }
    if (parse.table.count() == 0) {
        print(stderr, QStringLiteral("error: no entry in the file\n"));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Looked for anywhere among the arguments and before any command, so "scramble a b --help"
    // prints the help and touches no file.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        print(stdout, QString::fromLatin1(kUsage));
        return 0;
    }
    if (args.contains(QLatin1String("--version"))) {
        print(stdout, QStringLiteral("ketrel-dli " KETREL_VERSION "\n"));
        return 0;
    }
    // Has to come before takeFirst, which requires a list that is not empty.
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString command = args.takeFirst();

    if (command == QLatin1String("scramble") || command == QLatin1String("unscramble")) {
        for (const QString& arg : args) {
            // A lone "-" passes here as a file name. Options are checked before the count, so a
            // mistyped one is named in the message.
            if (arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-"))
                return usageError(QStringLiteral("unknown option %1").arg(arg));
        }
        if (args.size() != 2)
            return usageError(
                QStringLiteral("%1 takes two files, the one read and the one written").arg(command));
        const auto in = readAll(args[0]);
        if (!in)
            return 1;
        const bool scramble = command == QLatin1String("scramble");
        // Nothing is written that the program would refuse to load.
        const Bytes plain = scramble ? *in : unscrambleParameterFile(*in);
        // Scrambling takes plain text as its input, so the scramble flag doubles as fileProblem's
        // plain argument.
        std::optional<QString> problem = fileProblem(*in, scramble);
        const ParameterFileParse parse = parseParameterFile(plain);
        if (!problem)
            problem = parseProblem(plain, parse);
        if (!problem && parse.table.count() == 0)
            problem = QStringLiteral("no entry in the file");
        if (problem) {
            print(stderr, QStringLiteral("%1: %2; nothing written\n").arg(args[0], *problem));
            return 1;
        }
        // The input bytes themselves are converted, not text rebuilt from the parsed table;
        // parsing serves only as the check.
        return writeAll(args[1], scramble ? scrambleParameterFile(*in) : plain) ? 0 : 1;
    }
    if (command == QLatin1String("check")) {
        // Recognized only directly after the command. Placed after the file name, it reaches the
        // loop below and is refused as an unknown option.
        const bool plain = !args.isEmpty() && args.front() == QLatin1String("--plain");
        if (plain)
            args.removeFirst();
        for (const QString& arg : args) {
            if (arg.startsWith(QLatin1Char('-')))
                return usageError(QStringLiteral("unknown option %1").arg(arg));
        }
        if (args.size() != 1)
            return usageError(QStringLiteral("check takes one file"));
        const auto in = readAll(args[0]);
        if (!in)
            return 1;
        // Runs on the bytes as read, before any unscrambling, because it needs them to try both
        // readings.
        if (const auto problem = fileProblem(*in, plain)) {
            print(stderr, QStringLiteral("%1: %2\n").arg(args[0], *problem));
            return 1;
        }
        return check(plain ? *in : unscrambleParameterFile(*in));
    }
    return usageError(QStringLiteral("unknown command %1").arg(command));
}
