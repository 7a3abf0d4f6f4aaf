// A scripted engine that keeps the arguments of the parameter, string-pool
// and message operations, for the tests of the pages that make them. Every
// operation answers `result`; GetParamEx and GetStringEx hand out what the
// test put in `paramExValue` and `poolString`. User-interface thread only.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../FakeJixBackend.h"
#include "engine/Jix.h"

class RecordingEngine final : public FakeJixBackend {
public:
    struct ParamExCall {
        uint32_t address;
        uint32_t id;
        uint64_t value;  // 0 for GetParamEx
    };
    struct StringCall {
        uint32_t pool;
        uint32_t index;
        std::string text;  // the bytes set; empty for GetStringEx
    };

    std::vector<ParamExCall> setParamEx;
    std::vector<ParamExCall> getParamEx;
    std::vector<uint32_t> reloads;
    std::vector<std::pair<uint32_t, uint32_t>> setParams;
    std::vector<StringCall> setStrings;
    std::vector<StringCall> getStrings;
    std::vector<std::vector<uint32_t>> messages;  // the words of each JixSendMessage, count = size

    uint64_t paramExValue = 0;
    std::string poolString;            // the bytes GetStringEx copies, up to the buffer's size
    bool fillWholeBuffer = false;      // GetStringEx leaves no room for a NUL

    size_t EngineCalls() const
    {
        return setParamEx.size() + getParamEx.size() + reloads.size() + setParams.size() + setStrings.size() +
               getStrings.size() + messages.size();
    }

    JixResult SetParamEx(uint32_t address, uint32_t id, uint64_t value) override
    {
        setParamEx.push_back({address, id, value});
        return Answer("JixSetParamEx");
    }
    JixResult GetParamEx(uint32_t address, uint32_t id, uint64_t* value) override
    {
        getParamEx.push_back({address, id, 0});
        if (result.load() == RVAL_OK)
            *value = paramExValue;
        return Answer("JixGetParamEx");
    }
    JixResult ReloadParamEx(uint32_t id, uint32_t) override
    {
        reloads.push_back(id);
        return Answer("JixReloadParamEx");
    }
    JixResult SetParam(uint32_t id, uint32_t value) override
    {
        setParams.emplace_back(id, value);
        return Answer("JixSetParam");
    }
    JixResult SetStringEx(uint32_t pool, uint32_t index, const char* text, uint32_t) override
    {
        setStrings.push_back({pool, index, text});
        return Answer("JixSetStringEx");
    }
    JixResult GetStringEx(uint32_t pool, uint32_t index, char* buffer, uint32_t size, uint32_t) override
    {
        getStrings.push_back({pool, index, {}});
        if (result.load() == RVAL_OK) {
            if (fillWholeBuffer) {
                std::memset(buffer, 'x', size);
            } else {
                const size_t n = std::min<size_t>(poolString.size(), size - 1);
                std::memcpy(buffer, poolString.data(), n);
                buffer[n] = '\0';
            }
        }
        return Answer("JixGetStringEx");
    }
    JixResult SendMessage(const uint32_t* words, uint32_t count) override
    {
        messages.emplace_back(words, words + count);
        return Answer("JixSendMessage");
    }
};

// Installs a RecordingEngine for the object's life.
class ScopedRecordingEngine {
public:
    ScopedRecordingEngine() : engine_(std::make_shared<RecordingEngine>()), previous_(JixInstallBackend(engine_)) {}
    ~ScopedRecordingEngine() { JixInstallBackend(previous_); }
    RecordingEngine& operator*() { return *engine_; }
    RecordingEngine* operator->() { return engine_.get(); }

private:
    std::shared_ptr<RecordingEngine> engine_;
    std::shared_ptr<JixBackend> previous_;
};
