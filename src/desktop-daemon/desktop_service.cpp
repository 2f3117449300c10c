#include "desktop_service.hpp"

#include "ai_detector.hpp"
#include "intervention_settings.hpp"
#include "service_control.hpp"

#include <QDBusError>

namespace {

const QString ai_detector_name = QStringLiteral("vardex.net.ai");

} // namespace

vardexDesktopDaemonService::vardexDesktopDaemonService(QObject* parent) : QObject(parent) {}

vardexDesktopDaemonService::~vardexDesktopDaemonService() = default;

int vardexDesktopDaemonService::refuse_argument(const char* message)
{
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QString::fromLatin1(message));
    return -1;
}

int vardexDesktopDaemonService::getServiceStatus(const QString& serviceName, int type)
{
    if (serviceName == ai_detector_name)
        return vardex::desktop::ai_app_status();
    if (type < 0 || type > 2)
        return refuse_argument("Invalid type value.");
    return vardex::desktop::unit_state(serviceName, type);
}

int vardexDesktopDaemonService::setServiceStatus(const QString& serviceName, int status, int type)
{
    if (status < 0 || status > 1)
        return refuse_argument("Invalid status value.");
    if (type < 0 || type > 1)
        return refuse_argument("Invalid type value.");
    if (serviceName == ai_detector_name)
        return vardex::desktop::ai_app_control(status);
    return vardex::desktop::switch_units(serviceName, status, type);
}

int vardexDesktopDaemonService::restartService(const QString& serviceName)
{
    return vardex::desktop::restart_unit(serviceName);
}

int vardexDesktopDaemonService::getInterventionConfig(const QString& actionName, const QString& fieldName,
                                                      QString& fieldValue)
{
    std::string value;
    int result = vardex::desktop::get_intervention_field(actionName.toStdString(), fieldName.toStdString(), value);
    fieldValue = QString::fromStdString(value);
    return result;
}

int vardexDesktopDaemonService::setInterventionConfig(const QString& actionName, const QString& fieldName,
                                                      const QString& fieldValue)
{
    return vardex::desktop::set_intervention_field(actionName.toStdString(), fieldName.toStdString(),
                                                   fieldValue.toStdString());
}

// Notification settings, AI detector settings, counters, installation and the
// log bundle are answered with failure until they are built.
int vardexDesktopDaemonService::getNotifyConfig(QString&, QString&, QString&)
{
    return -1;
}

int vardexDesktopDaemonService::setNotifyConfig(const QString&, const QString&, const QString&)
{
    return -1;
}

int vardexDesktopDaemonService::getAiConfig(const QString&, QString&)
{
    return -1;
}

int vardexDesktopDaemonService::setAiConfig(const QString&, const QString&)
{
    return -1;
}

int vardexDesktopDaemonService::installPackages(const QStringList&)
{
    return -1;
}

int vardexDesktopDaemonService::generateLogFile()
{
    return -1;
}

int vardexDesktopDaemonService::getEventTotalCount(QString&)
{
    return -1;
}

int vardexDesktopDaemonService::getAiInferencesCount(QString&)
{
    return -1;
}
