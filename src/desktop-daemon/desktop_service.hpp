#pragma once

#include "caller_role.hpp"

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QDBusInterface;

// The logic behind the bus interface: every method reads or rewrites files or
// runs commands when it is called and answers with a result code first.
class vardexDesktopDaemonService : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    explicit vardexDesktopDaemonService(QObject* parent = nullptr);
    ~vardexDesktopDaemonService() override;

signals:
    void installProgress(int percent, const QString& status, const QString& details);
    void installFinished(int success, const QStringList& packages, const QString& errorCode,
                         const QString& errorMsg);

public slots:
    int getServiceStatus(const QString& serviceName, int type);
    int setServiceStatus(const QString& serviceName, int status, int type);
    int restartService(const QString& serviceName);
    int getInterventionConfig(const QString& actionName, const QString& fieldName, QString& fieldValue);
    int getNotifyConfig(QString& notifyDisabled, QString& notifyTimeout, QString& notifyFold);
    int setInterventionConfig(const QString& actionName, const QString& fieldName, const QString& fieldValue);
    int setNotifyConfig(const QString& notifyDisabled, const QString& notifyTimeout, const QString& notifyFold);
    int getAiConfig(const QString& key, QString& value);
    int setAiConfig(const QString& key, const QString& value);
    int installPackages(const QStringList& packagePaths);
    int generateLogFile();
    int getEventTotalCount(QString& count);
    int getAiInferencesCount(QString& count);

private slots:
    void handleInstallProgress(int percent, const QString& status, const QString& details);
    void handleInstallFinished(bool success, const QStringList& packages, const QString& errorCode,
                               const QString& errorMsg);

private:
    int refuse_argument(const char* message);
    // True (and the caller answered with an access-denied error) when a bus
    // caller lacks the role. The bus policy already keeps such callers out;
    // this holds when a policy is wrong, missing or locally widened.
    bool refused(vardex::desktop::caller_role needed);

    // The system upgrade service; null when there was no system bus at start.
    std::unique_ptr<QDBusInterface> upgradeInterface;
};
