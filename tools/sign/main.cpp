// corvane-sign keygen PRIVATE.pem | sign --key PRIVATE.pem BUNDLE | verify BUNDLE

#include "update/BundleSigner.h"
#include "update/CodeSignature.h"
#include "update/Ed25519.h"
#include "update/UpdateError.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;

namespace {

const char* const usage = "usage: corvane-sign keygen PRIVATE.pem\n"
                          "       corvane-sign sign --key PRIVATE.pem BUNDLE\n"
                          "       corvane-sign verify BUNDLE\n";

void print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// The returned 1 becomes the exit status through main, and the message goes to stderr, so stdout
// carries results only.
int fail(const QString& message) {
    print(stderr, QStringLiteral("corvane-sign: ") + message);
    return 1;
}

// A new key in a new file, readable by its owner only; an existing file is never replaced.
int keygen(const QString& path) {
    const QByteArray key = Ed25519::generatePrivateKey();
    if (key.isEmpty())
        return fail(QStringLiteral("the crypto library could not make a key"));
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the open fail if the name exists, even as a symbolic link.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // The umask can only take bits away from the mode given to open: 0600 under umask 0200 becomes
    // 0400. fchmod sets exactly 0600 before any key byte is written. The chain stops at its first
    // failure, and a short write counts as one.
    const bool written =
        ::fchmod(fd, 0600) == 0 && ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fsync(fd) == 0;
    // Saved at once, because close and unlink may overwrite errno before the message is built.
    const int error = errno;
    ::close(fd);
    // A partial file left behind would make the next run with this path fail on O_EXCL.
    if (!written) {
        ::unlink(name.constData());
        return fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    print(stdout, CodeSignature::teamIdentifierOf(*Ed25519::publicKeyOf(key)));
    return 0;
}

int sign(const QString& keyPath, const QString& bundle) {
    QFile file(keyPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(keyPath, file.errorString()));
    try {
        print(stdout, BundleSigner::sign(bundle, file.readAll()));
    } catch (const UpdateError& error) {
        return fail(error.message());
    }
    return 0;
}

int verify(const QString& bundle) {
    try {
        print(stdout, CodeSignature::verifiedTeamIdentifier(bundle));
    } catch (const UpdateError& error) {
        return fail(error.message());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    // value(0) gives an empty string when there are no arguments, which matches no command and
    // falls through to the usage text.
    const QString command = arguments.value(0);
    if (command == QLatin1String("keygen") && arguments.size() == 2)
        return keygen(arguments.at(1));
    // The size counts the command itself, and positions are fixed: in "sign --key k.pem App",
    // k.pem is at 2 and App at 3. Putting --key after the bundle ends in the usage text.
    if (command == QLatin1String("sign") && arguments.size() == 4 && arguments.at(1) == QLatin1String("--key"))
        return sign(arguments.at(2), arguments.at(3));
    if (command == QLatin1String("verify") && arguments.size() == 2)
        return verify(arguments.at(1));
    // Status 2 marks a malformed command line, apart from the 1 of a failed operation.
    std::fputs(usage, stderr);
    return 2;
}
