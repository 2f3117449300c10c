// Stand-in of the system upgrade service for the tests, on the bus named by
// DBUS_SYSTEM_BUS_ADDRESS. The file names of the packages steer it: "fail"
// gives an error reply, "short-reply" a reply of one value; otherwise it
// answers (7, "accepted") and then sends a progress signal (40, "installing",
// first package) and a completion (success unless a file is named "bad", the
// first file name starting with "#" as error code, "done" as message).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QFileInfo>
#include <QObject>
#include <QStringList>

class upgrade_service : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.talvo.UpgradeStrategies.interface")

signals:
    void InstalldebStatusChanged(int percent, const QString& status, const QString& details);
    void UpdateInstallFinished(bool success, const QStringList& packages, const QString& errorCode,
                               const QString& errorMessage);

public slots:
    void InstallPackages(const QStringList& packages)
    {
        QStringList names;
        for (const QString& package : packages)
            names << QFileInfo(package).fileName();
        if (names.contains(QStringLiteral("fail"))) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot install"));
            return;
        }
        setDelayedReply(true);
        QDBusMessage reply = message().createReply();
        if (names.contains(QStringLiteral("short-reply")))
            reply << 5;
        else
            reply << 7 << QStringLiteral("accepted");
        connection().send(reply);

        QString code;
        for (const QString& name : names) {
            if (name.startsWith(QLatin1Char('#'))) {
                code = name;
                break;
            }
        }
        emit InstalldebStatusChanged(40, QStringLiteral("installing"), packages.value(0));
        emit UpdateInstallFinished(!names.contains(QStringLiteral("bad")), packages, code, QStringLiteral("done"));
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    upgrade_service service;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerObject(QStringLiteral("/com/talvo/UpgradeStrategies"), &service,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(QStringLiteral("com.talvo.UpgradeStrategies")))
        return 1;
    return app.exec();
}

#include "upgrade_service_stand_in.moc"
