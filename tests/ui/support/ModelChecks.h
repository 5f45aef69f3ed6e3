#pragma once

// Qt's model checker reports what it finds wrong as warnings of its own
// category and goes on; while one of these lives, each of those warnings
// fails the running test, and every other message goes where it went before.
// Make it before the checker, so the checks the checker runs at once count.

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstring>

namespace dornave::testing {

class ModelCheckFailures {
public:
    ModelCheckFailures() { previous() = qInstallMessageHandler(&ModelCheckFailures::handle); }
    ~ModelCheckFailures() { qInstallMessageHandler(previous()); }
    ModelCheckFailures(const ModelCheckFailures&) = delete;
    ModelCheckFailures& operator=(const ModelCheckFailures&) = delete;

private:
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (context.category != nullptr && std::strcmp(context.category, "qt.modeltest") == 0 &&
            type != QtDebugMsg && type != QtInfoMsg) {
            ADD_FAILURE() << "the model checker: " << message.toStdString();
            return;
        }
        if (previous() != nullptr) {
            previous()(type, context, message);
        }
    }
};

} // namespace dornave::testing
