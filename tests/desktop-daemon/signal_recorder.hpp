#pragma once

#include <QDBusMessage>
#include <QObject>

#include <vector>

// Keeps every bus signal delivered to record().
class signal_recorder : public QObject {
    Q_OBJECT

public slots:
    void record(const QDBusMessage& message) { messages.push_back(message); }

public:
    std::vector<QDBusMessage> messages;
};
