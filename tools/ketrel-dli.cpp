// Writes and checks parameter files with the program's own key and parser.

#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"
#include "livedata/RecordDefinitions.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>
#include <optional>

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
    const HANDLE handle = GetStdHandle(to == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        std::fflush(to);
        DWORD written = 0;
        WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<DWORD>(text.size()),
                      &written, nullptr);
        return;
    }
#endif
    std::fputs(text.toUtf8().constData(), to);
}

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
    print(stderr, QStringLiteral("ketrel-dli: %1\n").arg(message) + QString::fromLatin1(kUsage));
    return 2;
}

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
    if (number > kDecodedEntries)
        w << QStringLiteral("entry above %1 is never decoded").arg(kDecodedEntries);
    if (e.ParamKind < kBitFlagFirst || e.ParamKind > kWordValue)
        w << QStringLiteral("no decoding for this kind");
    const int length = recordDataLength(e.ParamSet == 1 ? streamRecord1Items() : streamRecord2Items());
    const int last = e.ParamPosition + (e.ParamKind == kWordValue ? 1 : 0);
    if (e.ParamPosition < 1 || last > length)
        w << QStringLiteral("outside the %1 bytes of the stream record").arg(length);
    if (e.ParamKind > kBitFlagLast && e.ParamDivisor == 0)
        w << QStringLiteral("divisor 0");
    return w;
}

int check(const Bytes& plain)
{
    const ParameterFileParse parse = parseParameterFile(plain);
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
        line += QStringLiteral("\t%1\t%2\n").arg(e.ParamName, e.ParamTitle);
        print(stdout, line);
        for (const QString& w : warnings(i, e)) {
            print(stdout, QStringLiteral("\twarning: %1\n").arg(w));
            ++warned;
        }
    }
    print(stdout, QStringLiteral("%1 entries, %2 warnings\n").arg(parse.table.count()).arg(warned));
    if (parse.error) {
        print(stderr,
              QStringLiteral("error at line %1: %2\n").arg(parse.error->line).arg(parse.error->text()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        print(stdout, QString::fromLatin1(kUsage));
        return 0;
    }
    if (args.contains(QLatin1String("--version"))) {
        print(stdout, QStringLiteral("ketrel-dli " KETREL_VERSION "\n"));
        return 0;
    }
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString command = args.takeFirst();

    if (command == QLatin1String("scramble") || command == QLatin1String("unscramble")) {
        for (const QString& arg : args) {
            if (arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-"))
                return usageError(QStringLiteral("unknown option %1").arg(arg));
        }
        if (args.size() != 2)
            return usageError(
                QStringLiteral("%1 takes two files, the one read and the one written").arg(command));
        const auto in = readAll(args[0]);
        if (!in)
            return 1;
        const Bytes out =
            command == QLatin1String("scramble") ? scrambleParameterFile(*in) : unscrambleParameterFile(*in);
        return writeAll(args[1], out) ? 0 : 1;
    }
    if (command == QLatin1String("check")) {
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
        return check(plain ? *in : unscrambleParameterFile(*in));
    }
    return usageError(QStringLiteral("unknown command %1").arg(command));
}
