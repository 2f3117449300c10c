/*
 * Starts the desktop daemon: it sets the locale, creates the service object with its adapter,
 * claims the service name on the system bus and exports the object there, then runs the event loop
 * until the application quits. Failing to get the name ends the process with status 1.
 */
#include "bus_names.hpp"
#include "desktop_adapter.hpp"
#include "desktop_service.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDebug>

#include <clocale>
#include <cstdlib>
#include <memory>

int main(int argc, char* argv[])
{
    // Inherited by every command the service starts, so their output is parsed in one language.
    setenv("LC_ALL", "en_US.UTF-8", 1);
    std::setlocale(LC_ALL, "");

    QCoreApplication app(argc, argv);
    // Declared after app, so it is destroyed first, while the application object still exists.
    auto service = std::make_unique<vardexDesktopDaemonService>();
    new vardexDesktopDaemonAdapter(service.get());

    const QString name = QString::fromLatin1(vardex::desktop::bus_service_name);
    QDBusConnection bus = QDBusConnection::systemBus();
    // Only logged here: without a connection registerService below fails too, and the process ends
    // there.
    if (!bus.isConnected())
        qDebug().noquote() << "Can not conneced to system bus, exiting ...";

    if (!bus.registerService(name)) {
        qDebug().noquote() << QDBusConnection::connectToBus(QDBusConnection::SystemBus, name).lastError().message();
        return 1;
    }
    if (!bus.registerObject(QString::fromLatin1(vardex::desktop::bus_object_path), service.get(),
                            QDBusConnection::ExportAdaptors))
        qDebug().noquote() << "failed to register vardex desktop service: " + bus.lastError().message();

    qDebug().noquote() << "dbus service start";
    return app.exec();
}
