// What a lane's print thread works with: the request and its data, the
// fixed command buffers, the counters the pages poll, and the steps that
// turn a request into commands on the lane.
//
// The TPrintThread that owns the lane and its worker thread share it (the
// worker holds it by shared ownership), so a worker that did not stop in
// time and was left running still finds everything it uses.
//
// Hand-over: the request data belongs to whoever holds the request. While
// the request is PREQ_IDLE the queueing side may fill it (only inside
// HandOver, which writes the request number last, with release ordering);
// once the worker has read a non-zero request (acquire) it owns the data
// until it writes PREQ_IDLE again (release).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/CommandBuffer.h"
#include "job/scripts/IScriptCtrl.h"
#include "job/lanes/PrintRequest.h"
#include "job/images/TestDocument.h"

class TPrintLane final : public IScriptCtrl {
public:
    // The PDF path field: 260 UTF-16 units including the terminating NUL.
    static constexpr size_t kPdfPathSize = 260;
    static constexpr uint32_t kFirstDocumentId = 1001;  // until the first start job

    // Everything a request carries besides its number.
    struct RequestData {
        std::unique_ptr<TTestDocument> document;  // planes of a document request
        bool byPath = false;                      // the content is the file image buffer
        std::u16string filePath;                  // the file image buffer holds its address
        std::array<char16_t, kPdfPathSize> pdfPath{};
        std::string scriptPath;
        uint32_t scriptBpp = 0;

        // Fixed command buffers: built once, their parameters changed in
        // place and the same buffer sent again.
        CommandBuffer startJob;
        CommandBuffer dmmStatic;
        CommandBuffer sort;
        CommandBuffer startFdoc;
        CommandBuffer startPdoc;
        CommandBuffer scanForward;
        CommandBuffer scanReverse;
        CommandBuffer fileImage;
        CommandBuffer endDoc;
        CommandBuffer endJob;
        CommandBuffer cardPrint;
        CommandBuffer fileDoc;
        CommandBuffer rotate;

        // Card printing, card write and SD soak test data join here with
        // their steps (PrintLaneCard.cpp).
    };

    explicit TPrintLane(uint32_t lane);
    ~TPrintLane() override = default;

    TPrintLane(const TPrintLane&) = delete;
    TPrintLane& operator=(const TPrintLane&) = delete;

    // --- IScriptCtrl -------------------------------------------------------
    // Adds word 1 to the command words, then offers the buffer to the lane
    // until it is not refused with RVAL_FULL. Returns RVAL_CLOSING without
    // sending once a stop is asked, RVAL_BADPARAM for a missing buffer.
    JixResult SendCommand(const uint32_t* buffer) override;
    // The same, but offering the buffer no longer than `limit`: RVAL_FULL
    // when the lane stayed full that long.
    JixResult SendCommandWithin(const uint32_t* buffer, std::chrono::milliseconds limit);
    bool IsBusy() override;
    bool IsAbortRequested() override;
    bool IsStopRequested() override;
    bool Pause(uint32_t ms) override;

    // --- Queueing side -----------------------------------------------------
    // Only while the request is PREQ_IDLE: runs fill(data) and then sets the
    // request. Returns false, and does nothing, when a request is pending.
    template <typename Fill>
    bool HandOver(ePrintRequest request, Fill&& fill)
    {
        {
            std::lock_guard guard(lock_);
            if (request_.load(std::memory_order_acquire) != PREQ_IDLE)
                return false;
            fill(data_);
            request_.store(request, std::memory_order_release);
        }
        changed_.notify_all();
        return true;
    }

    // The script request: also clears the abort flag before the request is
    // set, so that an abort meant for an earlier script does not end it.
    bool HandOverScript(std::string path, uint32_t bitsPerPixel);

    // Waits until the lane is not busy; false on time-out.
    bool WaitIdle(std::chrono::milliseconds timeout);

    void RequestStop();
    void SetAbortRequested(bool requested);

    // --- The worker thread's body ------------------------------------------
    unsigned RunWorker();

    // --- What the pages read (and, inside HandOver, write) -----------------
    uint32_t Lane() const { return lane_; }
    uint32_t Request() const { return request_.load(std::memory_order_acquire); }

    std::atomic<uint32_t> remaining{0};      // documents still to send for the request
    std::atomic<uint32_t> total{0};          // remaining when the request was queued
    std::atomic<uint32_t> nextDocumentId{kFirstDocumentId};
    std::atomic<uint32_t> commandWords{0};   // word 1 of every buffer given to SendCommand
    std::atomic<uint32_t> jobType{0};        // JT_ value of the last start-job request
    std::atomic<uint64_t> scriptRuns{0};     // script runs finished on this lane
    std::atomic<bool> lastScriptResult{false};  // what the last script run returned

private:
    // "***" line naming the operation, the command and the result, for any
    // result but RVAL_OK.
    void LogRefusal(const char* operation, const uint32_t* buffer, JixResult result) const;
    void Step(uint32_t request);
    void Finish();  // the request is done: back to PREQ_IDLE

    void SendDocument(CommandBuffer& start);  // start, content, end document
    void SendContent();
    void SendPlanes();
    void CountDown();  // remaining -= 1; at 0 the document goes and the request ends

    void MixedDocumentStep();
    void PdfDocumentStep();
    void ScriptStep();

    // Card printing, card write and SD soak test (PrintLaneCard.cpp).
    void CardPrintStep();
    void CardWriteStep();
    void SdSoakStep();

    // Runs a command script to its end on this thread (PrintLaneScript.cpp).
    static bool RunScript(const std::string& path, uint32_t bitsPerPixel, IScriptCtrl& ctrl);

    const uint32_t lane_;
    const LaneOptions laneOptions_;

    std::mutex lock_;                    // hand-over, and the waits on changed_
    std::condition_variable changed_;    // request, stop or abort changed
    std::atomic<uint32_t> request_{PREQ_IDLE};
    std::atomic<bool> stop_{false};
    std::atomic<bool> abort_{false};

    RequestData data_;
};
