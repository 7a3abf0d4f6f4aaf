// The simulated engine for the Job page tests, fast, with every call
// recorded in a trace file that the tests read back.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "engine/Printer.h"
#include "engine/TracingBackend.h"
#include "job/lanes/PrintThreadArray.h"
#include "sim/SimEngine.h"

class TracedSimEngine {
public:
    struct Call {
        QString op;
        QString cmd;            // command name of a lane command or file
        QList<qint64> words;    // its words (up to 64)
        QJsonArray args;
    };

    explicit TracedSimEngine(SimConfig config = {})
    {
        config.timeScale = 0.001;
        std::string error;
        tracer_ = TracingBackend::Open(std::make_shared<SimEngine>(config), TracePath().toStdString(), false, error);
        previous_ = JixInstallBackend(tracer_);
    }
    ~TracedSimEngine()
    {
        TPrintThreadArray::Destroy();
        // The next test starts from a fresh, unconnected engine even when
        // this one is still busy with an abort.
        Printer::Instance().Disconnect();
        Printer::Instance().connected = false;
        JixInstallBackend(previous_);
    }

    QString TracePath() const { return dir_.filePath("trace.jsonl"); }
    // The simulated engine behind the trace.
    SimEngine& Sim() const { return static_cast<SimEngine&>(*tracer_->inner()); }

    QList<Call> Calls() const
    {
        QList<Call> calls;
        QFile file(TracePath());
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        while (!file.atEnd()) {
            const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
            Call call{line["op"].toString(), line["cmd"].toObject()["name"].toString(), {}, line["args"].toArray()};
            for (const QJsonValue& w : line["cmd"].toObject()["words"].toArray())
                call.words << w.toInteger();
            calls << call;
        }
        return calls;
    }
    // Lane commands and files by command name, in order.
    QList<Call> Commands(const QString& name) const
    {
        QList<Call> found;
        for (const Call& call : Calls())
            if (call.cmd == name)
                found << call;
        return found;
    }
    int OpCount(const QString& op) const
    {
        int n = 0;
        for (const Call& call : Calls())
            n += call.op == op ? 1 : 0;
        return n;
    }

private:
    QTemporaryDir dir_;
    std::shared_ptr<TracingBackend> tracer_;
    std::shared_ptr<JixBackend> previous_;
};
