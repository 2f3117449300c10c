/*
 * Exposes the desktop service on D-Bus through a Qt adaptor attached to it as a child object. Each
 * forwarding method hands its arguments to the service method of the same name and returns that
 * method's int unchanged; no state is kept here. Non-const reference parameters are outputs, which
 * QtDBus sends in the reply after the return value.
 */
#include "desktop_adapter.hpp"

vardexDesktopDaemonAdapter::vardexDesktopDaemonAdapter(vardexDesktopDaemonService* service)
    : QDBusAbstractAdaptor(service)
{
    // Signals of the service that match one declared on the adaptor are passed on to the bus
    // without explicit connections.
    setAutoRelaySignals(true);
}

vardexDesktopDaemonService* vardexDesktopDaemonAdapter::service() const
{
    // The cast holds because the constructor accepts only this service type as parent; moving the
    // adaptor to a parent of another type would break it.
    return static_cast<vardexDesktopDaemonService*>(parent());
}

int vardexDesktopDaemonAdapter::getServiceStatus(const QString& serviceName, int type)
{
    return service()->getServiceStatus(serviceName, type);
}

// Status and type are both ints, so swapping them would compile unnoticed; status comes first.
int vardexDesktopDaemonAdapter::setServiceStatus(const QString& serviceName, int status, int type)
{
    return service()->setServiceStatus(serviceName, status, type);
}

int vardexDesktopDaemonAdapter::restartService(const QString& serviceName)
{
    return service()->restartService(serviceName);
}

int vardexDesktopDaemonAdapter::getInterventionConfig(const QString& actionName, const QString& fieldName,
                                                      QString& fieldValue)
{
    return service()->getInterventionConfig(actionName, fieldName, fieldValue);
}

// The reply carries the int, then the three texts in the order of the parameters.
int vardexDesktopDaemonAdapter::getNotifyConfig(QString& notifyDisabled, QString& notifyTimeout,
                                                QString& notifyFold)
{
    return service()->getNotifyConfig(notifyDisabled, notifyTimeout, notifyFold);
}

int vardexDesktopDaemonAdapter::setInterventionConfig(const QString& actionName, const QString& fieldName,
                                                      const QString& fieldValue)
{
    return service()->setInterventionConfig(actionName, fieldName, fieldValue);
}

int vardexDesktopDaemonAdapter::setNotifyConfig(const QString& notifyDisabled, const QString& notifyTimeout,
                                                const QString& notifyFold)
{
    return service()->setNotifyConfig(notifyDisabled, notifyTimeout, notifyFold);
}

int vardexDesktopDaemonAdapter::getAiConfig(const QString& key, QString& value)
{
    return service()->getAiConfig(key, value);
}

int vardexDesktopDaemonAdapter::setAiConfig(const QString& key, const QString& value)
{
    return service()->setAiConfig(key, value);
}

int vardexDesktopDaemonAdapter::installPackages(const QStringList& packagePaths)
{
    return service()->installPackages(packagePaths);
}

int vardexDesktopDaemonAdapter::generateLogFile()
{
    return service()->generateLogFile();
}

int vardexDesktopDaemonAdapter::getEventTotalCount(QString& count)
{
    return service()->getEventTotalCount(count);
}

int vardexDesktopDaemonAdapter::getAiInferencesCount(QString& count)
{
    return service()->getAiInferencesCount(count);
}
