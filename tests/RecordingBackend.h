// A scripted engine that writes down each call that changes something, with
// its arguments, as one line ("JixSetSignal 0x00010104 1",
// "JixSendCommand PCMD_HEADIMAGE 1 2": PCC and head; a start job's four
// parameters, a start scan's direction), answers JixSendCommand from a script
// of results and reports as active only the heads it is told; a lane room,
// when set, makes it answer RVAL_FULL once that many commands were taken. The
// Scratch
// page's tests and the soak test's tests read the lines back in call order.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FakeJixBackend.h"
#include "engine/Commands.h"
#include "engine/Printer.h"

class RecordingBackend : public FakeJixBackend {
public:
    // Answers of JixSendCommand, one per call; RVAL_OK once they are used up.
    void ScriptSends(std::initializer_list<JixResult> results)
    {
        std::lock_guard guard(lock_);
        sendResults_.insert(sendResults_.end(), results);
    }
    // Commands the lane takes from now on before it answers RVAL_FULL (each
    // RVAL_OK answer uses one; scripted answers still come first); negative:
    // no limit, the default.
    void SetLaneRoom(int commands)
    {
        std::lock_guard guard(lock_);
        laneRoom_ = commands;
    }
    // Answer of JixStartPrintEngine / JixStopPrintEngine (RVAL_OK by default).
    std::atomic<JixResult> engineResult{RVAL_OK};
    // Heads whose record carries HEAD_ACTIVE; other heads have no record.
    void SetActiveHeads(std::set<std::pair<uint32_t, uint32_t>> heads)
    {
        std::lock_guard guard(lock_);
        activeHeads_ = std::move(heads);
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // Drops the lines written so far.
    void ClearLines()
    {
        std::lock_guard guard(lock_);
        lines_.clear();
    }

    void Abort() override { Line("JixAbort"); }
    JixResult SendCommand(const uint32_t* words) override
    {
        std::string line = "JixSendCommand ";
        const char* name = CommandName(words[0]);
        line += name != nullptr ? name : "?";
        if (words[0] == PCMD_HEADIMAGE)
            line += " " + std::to_string(words[2]) + " " + std::to_string(words[3]);
        if (words[0] == PCMD_STARTSCAN)
            line += words[2] == 0 ? " fwd" : " rev";
        if (words[0] == PCMD_STARTJOB)
            for (int i = 2; i < 6; ++i)
                line += " " + std::to_string(words[i]);
        std::lock_guard guard(lock_);
        lines_.push_back(line);
        JixResult r = laneRoom_ == 0 ? RVAL_FULL : RVAL_OK;
        if (!sendResults_.empty()) {
            r = sendResults_.front();
            sendResults_.pop_front();
        }
        if (r == RVAL_OK && laneRoom_ > 0)
            --laneRoom_;
        return r;
    }
    const HeadStatus* GetHeadStatus(uint32_t pcc, uint32_t head) override
    {
        std::lock_guard guard(lock_);
        if (activeHeads_.count({pcc, head}) == 0)
            return nullptr;
        headRecord_ = HeadStatus{};
        headRecord_.statusBits = HEAD_ACTIVE;
        return &headRecord_;
    }
    JixResult SetSignal(uint32_t id, uint32_t value) override
    {
        return Line("JixSetSignal " + Hex(id) + " " + std::to_string(value));
    }
    JixResult SetParam(uint32_t id, uint32_t value) override
    {
        return Line("JixSetParam " + std::to_string(id) + " " + Hex(value));
    }
    JixResult UpdateEncoderResolution() override { return Line("JixUpdateEncoderResolution"); }
    JixResult MoveStepper(uint32_t a, uint32_t b, uint32_t control) override
    {
        return Line("JixMoveStepper " + std::to_string(a) + " " + std::to_string(b) + " " + Hex(control));
    }
    JixResult StartPrintEngine(uint32_t mode) override
    {
        Line("JixStartPrintEngine " + std::to_string(mode));
        return engineResult.load();
    }
    JixResult StopPrintEngine(uint32_t mode) override
    {
        Line("JixStopPrintEngine " + std::to_string(mode));
        return engineResult.load();
    }

    static std::string Hex(uint32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", value);
        return text;
    }

private:
    JixResult Line(std::string line)
    {
        std::lock_guard guard(lock_);
        lines_.push_back(std::move(line));
        return result.load();
    }

    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    std::deque<JixResult> sendResults_;
    std::set<std::pair<uint32_t, uint32_t>> activeHeads_;
    int laneRoom_ = -1;
    HeadStatus headRecord_{};
};

// Installs a RecordingBackend for the object's life and marks the program
// connected or not.
class ScopedRecordingBackend {
public:
    explicit ScopedRecordingBackend(bool connected = true)
        : engine_(std::make_shared<RecordingBackend>()), previous_(JixInstallBackend(engine_))
    {
        Printer::Instance().connected = connected;
    }
    ~ScopedRecordingBackend()
    {
        Printer::Instance().connected = false;
        JixInstallBackend(previous_);
    }
    RecordingBackend& operator*() { return *engine_; }
    RecordingBackend* operator->() { return engine_.get(); }

private:
    std::shared_ptr<RecordingBackend> engine_;
    std::shared_ptr<JixBackend> previous_;
};
