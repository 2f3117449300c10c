/*
 * Tells whether the machine has a working network interface and whether a web address answers. The
 * first check reads only what Qt reports about the interfaces and sends nothing. The second starts
 * a GET on one shared access manager and waits in a local event loop that the finished reply or
 * the timer ends, whichever comes first.
 */
#include "network_checks.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QTimer>

namespace vardex::desktop {

namespace {

constexpr int reachability_limit_ms = 2000;

QUrl reachability_address()
{
    const QByteArray setting = qgetenv("VARDEX_REACHABILITY_URL");
    return QUrl(setting.isEmpty() ? QStringLiteral("https://www.debian.org/") : QString::fromUtf8(setting));
}

// Lives as long as the application: a request that outlasts its wait finishes on its own.
QNetworkAccessManager& network()
{
    static auto* manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

} // namespace

bool has_network_interface()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (interface.isValid() && !interface.hardwareAddress().isEmpty() && !flags.testFlag(QNetworkInterface::IsLoopBack) &&
            flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning))
            return true;
    }
    return false;
}

bool internet_reachable()
{
    QNetworkReply* reply = network().get(QNetworkRequest(reachability_address()));
    // Tied to the reply itself, so one that finishes after the wait is still freed.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(reachability_limit_ms);
    // Other events of this thread are handled meanwhile, so a second call may begin before this
    // one returns.
    loop.exec();
    // After a timeout the reply is unfinished and counts as unreachable, whatever it brings later.
    return reply->isFinished() && reply->error() == QNetworkReply::NoError;
}

} // namespace vardex::desktop
