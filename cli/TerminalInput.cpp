/*
 * Reads one line from standard input, switching terminal echo off while a secret is typed. The
 * original terminal settings and the echo flag are shared at file level, because a signal handler
 * can reach nothing else. For the same reason only one secret read may be in progress at a time.
 * When the input is not a terminal, or its settings cannot be read, the line is read with no
 * change to the terminal.
 */
#include "TerminalInput.h"

#include "CommandLine.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace corvane::cli {

namespace {

struct termios savedTerminal;
volatile std::sig_atomic_t echoIsOff = 0;

// Ctrl-C while echo is off must not leave the user's terminal silent.
void restoreAndReraise(int signal) {
    if (echoIsOff)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    // The default action goes back first, so the raised signal ends the process instead of
    // entering this handler again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::optional<QString> readLine() {
    char* buffer = nullptr;
    size_t capacity = 0;
    const ssize_t length = ::getline(&buffer, &capacity, stdin);
    if (length < 0) {
        std::free(buffer);
        return std::nullopt;
    }
    QByteArray line(buffer, length);
    std::free(buffer);
    // "abc\r\n" becomes "abc"; a bare line end gives an empty string, which differs from the
    // nullopt of end of input.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace

bool inputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<QString> readSecretLine(const QString& prompt) {
    if (!inputIsTerminal())
        return readLine();

    if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        print(stderr, prompt);
        return readLine();
    }
    struct termios silent = savedTerminal;
    silent.c_lflag &= ~tcflag_t(ECHO);
    // ECHONL still shows the Enter key's line break, so later output starts on a new line.
    silent.c_lflag |= ICANON | ECHONL;
    const auto previousInterrupt = std::signal(SIGINT, restoreAndReraise);
    const auto previousTerminate = std::signal(SIGTERM, restoreAndReraise);
    const auto previousHangup = std::signal(SIGHUP, restoreAndReraise);
    echoIsOff = 1;
    // Echo goes off before the prompt appears, so nothing typed in answer to it is shown.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    print(stderr, prompt);

    const std::optional<QString> line = readLine();

    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoIsOff = 0;
    std::signal(SIGINT, previousInterrupt);
    std::signal(SIGTERM, previousTerminate);
    std::signal(SIGHUP, previousHangup);
    // At end of input no Enter was echoed, so the line break is written here.
    if (!line)
        print(stderr, QStringLiteral("\n"));
    return line;
}

} // namespace corvane::cli
