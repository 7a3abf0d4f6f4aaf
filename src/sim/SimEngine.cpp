#include "sim/SimEngine.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "engine/CommandBuffer.h"
#include "engine/EngineCodes.h"
#include "sim/SimPdf.h"
#include "sim/SimSignalNotes.h"

namespace {

constexpr size_t kMessageLines = 1024;      // per message queue
constexpr size_t kCompletedIds = 4096;      // ids waiting to be reported
constexpr size_t kMaxPathChars = 32767;     // longest path read from a caller's memory
// 255 bytes round up to 64 words. PostMpcMessage shows whole words, so the largest message prints
// 256 bytes, the padding byte included.
constexpr uint32_t kMaxMessageWords = 2 + 64;  // id, address and 255 payload bytes
// The longest a disconnect waits for a lane to write its last output pages.
constexpr std::chrono::seconds kOutputCatchUp{10};

// String pool of the planes' disabled-nozzles texts (index plane - 1).
constexpr uint32_t kDisabledNozzlesPool = 19;

// Indexed by the command number less one, so the order is part of the interface: 1 is "Show" and 6
// is "Enable".
const char* const kMonitorCommands[] = {"Show", "Hide", "Reset", "Close", "Disable", "Enable"};

// A NUL-terminated UTF-16 path in the caller's memory; nullopt when it has
// no end within the longest path the engine reads.
std::optional<QString> ReadPath(const char16_t* path)
{
    if (path == nullptr)
        return std::nullopt;
    size_t length = 0;
    // The limit is tested before the character is read, so at most kMaxPathChars characters of the
    // caller's memory are touched.
    while (length < kMaxPathChars && path[length] != u'\0')
        ++length;
    // Reaching the limit means that no terminator was found, so the longest path accepted has
    // 32766 characters. An empty path counts as no path.
    if (length == kMaxPathChars || length == 0)
        return std::nullopt;
    return QString::fromUtf16(path, static_cast<qsizetype>(length));
}

bool Readable(const QString& path)
{
    // A directory fails isFile, and so does a path that does not exist; both are reported to the
    // sender the same way as a file without read permission.
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// Commands JixSendCommand carries out at once. (A static image belongs to
// the mixed job of lane 1 and goes there.)
bool IsSetting(uint32_t id)
{
    return id == PCMD_SORT || id == PCMD_SETRES || id == PCMD_ROTATE || id == PCMD_NOZZLECOMP;
}

// Commands that go to SubmitCard instead of a lane when they come through SendCommand. Sent to a
// lane, they reach SubmitCard through the callback in laneContext_.
bool IsCard(uint32_t id)
{
    return id == PCMD_CARD_WRITE || id == PCMD_CF_TRANSLATEIMAGE || id == PCMD_CF_STOREIMAGE;
}

}  // namespace

// The engine's own mutable state. Every access needs lock_; ProductDetectQueueCount does not take
// it and relies on its caller to hold it.
struct SimEngine::Settings {
    SimClock::Micros connectedAt = 0;
    // The engine refuses lane commands and reads busy while the clock is before this time. The
    // initial 0 means that no abort is in progress.
    SimClock::Micros abortUntil = 0;
    // Counts aborts so that MoveStepper can tell that one happened during its wait, even if
    // abortUntil has passed again by the time it looks.
    uint64_t abortCount = 0;
    bool engineStarted = false;
    // Signed steps from home: forward moves add, reverse moves subtract, and GoHome sets it back
    // to 0.
    int64_t stepperPosition = 0;
    // Horizontal scale as a fraction, 1/1 until UpdateEncoderResolution replaces it. Neither part
    // can become 0, which FillPccSetup relies on when it divides.
    uint32_t xScaleNumerator = 1;
    uint32_t xScaleDenominator = 1;
    uint32_t resolution = 0;     // PCMD_SETRES index, 0 = none
    uint32_t reverse = 0;
    std::array<uint32_t, 9> sortOutput{};
    // The product detect queue (message 1000).
    bool pdRunning = false;
    // When the current run began. ProductDetectQueueCount derives the detects from the time passed
    // since then, so no timer has to count them.
    SimClock::Micros pdStart = 0;
    uint32_t pdTotal = 0;
    uint32_t pdIntervalMs = 0;
    // Detects of the runs that have ended. During a run it stays at the value from before that
    // run, and the run's own detects are added on reading.
    int32_t pdDone = 0;
};

SimEngine::SimEngine(SimConfig config, std::shared_ptr<SimClock> clock)
    : config_(std::move(config)),
      clock_(clock ? std::move(clock) : SimClock::Real(config_.timeScale)),
      faults_(config_),
      logMessages_("Jix", kMessageLines),
      engineMessages_("Engine", kMessageLines),
      nozzles_(config_, engineMessages_),
      output_(config_, nozzles_),
      heads_(config_, *clock_, faults_),
      cards_(config_, *clock_, faults_, engineMessages_),
      signals_(config_, [this](uint32_t pcc, uint32_t head) { return heads_.Ready(pcc, head, clock_->Now()); }),
      eeprom_(config_, *clock_, faults_),
      completed_(kCompletedIds),
      currentBpp_(config_.currentBpp),
      settings_(std::make_unique<Settings>()),
      laneContext_{config_,
                   *clock_,
                   faults_,
                   engineMessages_,
                   output_,
                   heads_,
                   cards_,
                   signals_,
                   completed_,
                   printerFault_,
                   staticImages_,
                   [this](const SimCommand& c, const uint32_t* w) { ApplySetting(c, w); },
                   [this](const SimCommand& c, const uint32_t* w) { return SubmitCard(c, w); }}
{
    for (uint32_t plane = 1; plane <= SimConfig::kMaxPlanes; ++plane)
        printerConfig_.bppByPlane[plane - 1] = static_cast<int32_t>(config_.PlaneBpp(plane));
    printerConfig_.jobLaneCount = static_cast<int32_t>(config_.jobLanes);
    stepperWaker_ = clock_->AddWaker([this] {
        std::lock_guard guard(lock_);
        stepperCv_.notify_all();
    });
    for (uint32_t lane = 1; lane <= config_.jobLanes; ++lane)
        lanes_.push_back(std::make_unique<SimLane>(lane, laneContext_));
    if (!config_.powerSupply.link.empty())
        powerSupply_ = std::make_unique<SimPowerSupply>(config_.powerSupply, *clock_, engineMessages_, logMessages_,
                                                        [this] { heads_.SetPower(false, clock_->Now()); });
}

SimEngine::~SimEngine()
{
    // The lanes go first because they use the other members and call back into the engine through
    // laneContext_. The waker goes next, as it uses lock_ and stepperCv_.
    lanes_.clear();
    clock_->RemoveWaker(stepperWaker_);
}

// ---------------------------------------------------------------------------
// Helpers

std::optional<JixResult> SimEngine::Injected(SimOp op, uint32_t command, uint32_t lane)
{
    const auto hit = faults_.Check(op, command, lane);
    if (!hit)
        return std::nullopt;
    if (hit->printerFault)
        printerFault_.Inject(clock_->Now());
    if (hit->outOfMemory) {
        logMessages_.Postf("*** %s: injected fault, out of memory", SimOpName(op));
        throw std::bad_alloc();
    }
    logMessages_.Postf("*** %s: injected fault, result %u (%s)", SimOpName(op), hit->result, ResultName(hit->result));
    return hit->result;
}

bool SimEngine::Aborting(SimClock::Micros now) const
{
    // Takes lock_ itself, so it is called without the lock held. The end time is exclusive: at
    // exactly abortUntil the engine accepts commands again.
    std::lock_guard guard(lock_);
    return now < settings_->abortUntil;
}

SimDecodeContext SimEngine::DecodeContext() const
{
    // The current depth is a single value that stands alone, so a relaxed read is enough. A
    // command decoded after SetParam changed the depth is read with the new one.
    return SimDecodeContext{&config_, currentBpp_.load(std::memory_order_relaxed),
                            (config_.modeBits & MODE_MIXED_BPP) != 0};
}

std::optional<std::pair<uint32_t, uint32_t>> SimEngine::HeadAt(uint32_t address) const
{
    // An address holds the PCC in bits 24-31, the HDC in bits 16-23 and the head in bits 8-15; the
    // low byte is ignored here. The result is the PCC and the head's number counted over the whole
    // PCC, or nothing if there is no such head.
    const uint32_t pcc = address >> 24;
    const uint32_t hdc = (address >> 16) & 0xFF;
    const uint32_t head = (address >> 8) & 0xFF;
    if (!ValidPcc(pcc))
        return std::nullopt;
    // With HDC 0 the head byte already counts over the whole PCC, and a head byte of 0 is refused
    // below.
    uint32_t number = head;
    if (hdc != 0) {
        if (hdc > config_.hdcsPerPcc || head > config_.HeadsPerHdc())
            return std::nullopt;
        // With an HDC the head counts within it. At 4 heads per HDC, HDC 2 and head 3 give (2 - 1)
        // * 4 + 3 = 7. Head 0 is taken as the first head of that HDC, here number 5.
        number = (hdc - 1) * config_.HeadsPerHdc() + std::max<uint32_t>(head, 1);
    }
    if (number < 1 || number > config_.headsPerPcc)
        return std::nullopt;
    return std::make_pair(pcc, number);
}

int64_t SimEngine::StepperPosition() const
{
    std::lock_guard guard(lock_);
    return settings_->stepperPosition;
}

SimLaneStatus SimEngine::LaneStatus(uint32_t lane) const
{
    // A lane number out of range yields an empty status instead of an error.
    if (lane < 1 || lane > lanes_.size())
        return {};
    return lanes_[lane - 1]->Status();
}

bool SimEngine::WaitIdle(std::chrono::milliseconds timeout)
{
    // One deadline covers all lanes, in real time and not in the engine's. With a timeout of 1000
    // ms, a first lane that takes 700 ms leaves about 300 ms for the second.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (const auto& lane : lanes_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // The time left can be negative once the deadline has passed. Clamped to 0, it still lets
        // a lane that is already idle pass.
        if (!lane->WaitIdle(std::max(left, std::chrono::milliseconds(0))))
            return false;
    }
    return true;
}

bool SimEngine::WaitUntilSettled(std::chrono::milliseconds timeout)
{
    // Shares one real-time deadline among the lanes in the same way as WaitIdle, but waits for the
    // lanes' settled state.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (const auto& lane : lanes_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (!lane->WaitUntilSettled(std::max(left, std::chrono::milliseconds(0))))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Connection

JixResult SimEngine::Connect()
{
    if (auto r = Injected(SimOp::Connect))
        return *r;
    // Connecting twice succeeds and changes nothing: the exchange lets just the first call stamp
    // connectedAt, so a repeated call does not restart the connecting phase that PrinterState
    // reports.
    if (connected_.exchange(true))
        return RVAL_OK;
    {
        std::lock_guard guard(lock_);
        settings_->connectedAt = clock_->Now();
    }
    logMessages_.Postf("connected to the simulated engine: %u of %u PCCs, %u heads each, %u lane%s",
                       config_.pccsAttached, config_.pccsRequired, config_.headsPerPcc, config_.jobLanes,
                       config_.jobLanes == 1 ? "" : "s");
    engineMessages_.Postf("engine %u.%u r%u starting up", config_.engineVersion / 100, config_.engineVersion % 100,
                          config_.engineBuild);
    return RVAL_OK;
}

JixResult SimEngine::Disconnect()
{
    if (auto r = Injected(SimOp::Disconnect))
        return *r;
    if (!Connected())
        return RVAL_OK;
    // A lane whose job is over by the engine's time, and which reads idle,
    // may still be writing its last output pages on a loaded machine: the
    // disconnect waits for them (a while) rather than refusing.
    for (const auto& lane : lanes_)
        if (lane->Busy() && lane->JobOver())
            lane->WaitIdle(kOutputCatchUp);
    // Looked at again after the waits, since a wait may have run out and a lane with an unfinished
    // job was not waited for at all. A busy lane or card leaves the connection as it was.
    const bool lanesBusy = std::any_of(lanes_.begin(), lanes_.end(), [](const auto& lane) { return lane->Busy(); });
    if (lanesBusy || !cards_.Idle(clock_->Now())) {
        logMessages_.Post("*** cannot disconnect while a job or a card operation is in progress");
        return RVAL_BUSY;
    }
    // From here on calls that need the connection fail with RVAL_NOTOPEN. Head power is dropped
    // before the lanes are told, so that they find the new state when they look.
    connected_.store(false);
    heads_.SetPower(false, clock_->Now());
    for (const auto& lane : lanes_)
        lane->PowerChanged();
    logMessages_.Post("disconnected from the simulated engine");
    return RVAL_OK;
}

void SimEngine::Abort()
{
    // There is no result to return, so an injected fault of whatever value simply makes the abort
    // do nothing.
    if (Injected(SimOp::Abort) || !Connected())
        return;
    // The engine is marked aborting before the lanes are emptied: a command
    // sent meanwhile is refused rather than accepted into an emptied lane,
    // where it would outlive the abort. Each lane also refuses commands
    // from the moment its queue is dropped, under the same lock.
    const SimClock::Micros until = clock_->After(config_.abortBusyMs);
    {
        std::lock_guard guard(lock_);
        settings_->abortUntil = until;
        ++settings_->abortCount;
    }
    // Each lane gets the same end time as the engine, so the lanes and SendToLane stop refusing
    // commands together.
    for (const auto& lane : lanes_)
        lane->Halt(until);
    cards_.Cancel();
    printerFault_.ClearInjected();
    // Ends a stepper move that is waiting. abortCount was raised under lock_ above, so the move
    // either sees the new count before it sleeps or is woken here.
    stepperCv_.notify_all();
    engineMessages_.Post("*** print job aborted");
}

uint32_t SimEngine::IsBusy()
{
    // The injected result is returned as the busy value itself, so a nonzero fault result reads as
    // busy.
    if (auto r = Injected(SimOp::IsBusy))
        return *r;
    if (!Connected())
        return 0;
    // Busy means aborting or starting up a job. A lane that is past start-up and printing does not
    // make the engine busy here; PrinterState tells that.
    const SimClock::Micros now = clock_->Now();
    if (Aborting(now))
        return 1;
    // A job starting up keeps the engine busy.
    return std::any_of(lanes_.begin(), lanes_.end(), [](const auto& lane) { return lane->Status().startingUp; }) ? 1
                                                                                                             : 0;
}

// ---------------------------------------------------------------------------
// Commands

JixResult SimEngine::SendCommand(const uint32_t* buffer)
{
    // A null buffer is matched against the faults as command 0 and otherwise left to DecodeCommand
    // to judge.
    if (auto r = Injected(SimOp::SendCommand, buffer != nullptr ? buffer[0] : 0))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    SimCommand command;
    std::string why;
    // Decoded here to choose the route. A job command is decoded a second time in SendToLane,
    // which serves the lane calls as well and does not depend on this result.
    const JixResult decoded = DecodeCommand(buffer, DecodeContext(), command, why);
    if (decoded != RVAL_OK) {
        logMessages_.Postf("*** JixSendCommand refused: %s", why.c_str());
        return decoded;
    }
    if (IsCard(command.id))
        return SubmitCard(command, buffer);
    if (IsSetting(command.id)) {
        ApplySetting(command, buffer);
        return RVAL_OK;
    }
    if (command.id == PCMD_FILEDOC) {
        logMessages_.Post("*** JixSendCommand refused: PCMD_FILEDOC is sent with JixSendLaneFile");
        return RVAL_BADPARAM;
    }
    return SendToLane(1, buffer, nullptr);  // job commands go to the first lane
}

JixResult SimEngine::SendLaneCommand(const uint32_t* buffer, const LaneOptions* options)
{
    if (auto r = Injected(SimOp::SendLaneCommand, buffer != nullptr ? buffer[0] : 0,
                          options != nullptr ? options->lane : 0))
        return *r;
    // The size field must equal the structure's size exactly. Lane and size are judged before
    // SendToLane looks at the connection, so a bad lane gives RVAL_BADPARAM even when not
    // connected.
    if (options == nullptr || options->size != sizeof(LaneOptions) || options->lane < 1 ||
        options->lane > lanes_.size())
        return RVAL_BADPARAM;
    // No path goes along, so a PCMD_FILEDOC sent this way is refused in SendToLane.
    return SendToLane(options->lane, buffer, nullptr);
}

JixResult SimEngine::SendLaneFile(const uint32_t* buffer, const char16_t* path, uint32_t, const LaneOptions* options)
{
    if (auto r = Injected(SimOp::SendLaneFile, buffer != nullptr ? buffer[0] : 0,
                          options != nullptr ? options->lane : 0))
        return *r;
    if (options == nullptr || options->size != sizeof(LaneOptions) || options->lane < 1 ||
        options->lane > lanes_.size())
        return RVAL_BADPARAM;
    // The other commands are refused here, because the path would have no meaning for them.
    if (buffer == nullptr || buffer[0] != PCMD_FILEDOC) {
        logMessages_.Post("*** JixSendLaneFile refused: the buffer is not a PCMD_FILEDOC");
        return RVAL_BADPARAM;
    }
    if (path == nullptr) {
        logMessages_.Post("*** JixSendLaneFile refused: no file path");
        return RVAL_BADPARAM;
    }
    return SendToLane(options->lane, buffer, path);
}

JixResult SimEngine::SendToLane(uint32_t lane, const uint32_t* buffer, const char16_t* filePath)
{
    if (!Connected())
        return RVAL_NOTOPEN;
    if (Aborting(clock_->Now()))
        return RVAL_BUSY;
    SimCommand command;
    std::string why;
    const JixResult decoded = DecodeCommand(buffer, DecodeContext(), command, why);
    if (decoded != RVAL_OK) {
        logMessages_.Postf("*** lane %u refused a command: %s", lane, why.c_str());
        return decoded;
    }
    SimLaneExtra extra;
    if (command.id == PCMD_FILEIMAGE) {
        const uintptr_t address = buffer[5] | uint64_t{buffer[6]} << 32;
        const auto path = ReadPath(reinterpret_cast<const char16_t*>(address));
        if (!path) {
            logMessages_.Postf("*** lane %u refused PCMD_FILEIMAGE: no file path", lane);
            return RVAL_BADPARAM;
        }
        if (!Readable(*path)) {
            logMessages_.Postf("*** lane %u refused PCMD_FILEIMAGE: cannot read %s", lane,
                               path->toLocal8Bit().constData());
            return RVAL_NOFILE;
        }
        extra.path = *path;
    } else if (command.id == PCMD_FILEDOC) {
        if (filePath == nullptr) {
            logMessages_.Postf("*** lane %u refused PCMD_FILEDOC: it is sent with JixSendLaneFile", lane);
            return RVAL_BADPARAM;
        }
        const auto path = ReadPath(filePath);
        if (!path) {
            logMessages_.Postf("*** lane %u refused PCMD_FILEDOC: no file path", lane);
            return RVAL_BADPARAM;
        }
        // Opening a PDF costs more than a queue check: a sender that meets a
        // full lane offers the file again at once.
        const uint64_t fileBytes = static_cast<uint64_t>(std::max<qint64>(QFileInfo(*path).size(), 0));
        if (!lanes_[lane - 1]->WaitForRoom(command.Bytes() + fileBytes))
            return RVAL_FULL;
        extra.bytes = fileBytes;
        extra.pdf = Readable(*path) ? SimPdf::Open(*path) : nullptr;
        if (!extra.pdf) {
            const std::string why = SimPdf::PluginError();
            logMessages_.Postf("*** lane %u refused PCMD_FILEDOC: cannot read %s as a PDF document%s%s", lane,
                               path->toLocal8Bit().constData(), why.empty() ? "" : " (", why.empty() ? "" : (why + ")").c_str());
            return RVAL_NOFILE;
        }
    }
    SimLane::Refusal refusal;
    const JixResult result = lanes_[lane - 1]->Accept(command, buffer, std::move(extra), refusal);
    if (result == RVAL_BADSEQ)
        (refusal.engine ? engineMessages_ : logMessages_)
            .Postf("*** lane %u refused %s: %s", lane, command.Name(), refusal.why.c_str());
    return result;
}

JixResult SimEngine::SubmitCard(const SimCommand& c, const uint32_t* w)
{
    // Called directly from SendCommand and from the lanes through laneContext_, so both ways of
    // sending a card command get the same checks and messages. `w` must be the buffer from which
    // `c` was decoded.
    const SimClock::Micros now = clock_->Now();
    const uint32_t* payload = w + c.PayloadOffset();
    JixResult r = RVAL_OK;
    switch (c.id) {
    case PCMD_CARD_WRITE:
        // The card gets the payload's length in bytes and its checksum, not the data itself: 256
        // payload words are passed on as 1024 bytes. The start block is masked out of a word that
        // holds other bits too.
        r = cards_.Write(w[2], w[3] & CARD_BLOCK_MASK, uint64_t{c.PayloadWords()} * 4,
                         SimChecksum(payload, c.PayloadWords()), now);
        break;
    case PCMD_CF_TRANSLATEIMAGE:
        r = cards_.Translate(uint64_t{c.PayloadWords()} * 4, SimChecksum(payload, c.PayloadWords()), now);
        break;
    case PCMD_CF_STOREIMAGE: {
        uint32_t blocks[8];
        // Words 2 to 9 are the eight target blocks. They are copied to a local array for the call.
        std::copy_n(w + 2, 8, blocks);
        r = cards_.Store(blocks, now);
        break;
    }
    default:
        r = RVAL_BADPARAM;
        break;
    }
    // A busy card is an ordinary answer and leaves no log line, so a sender that keeps trying does
    // not push other lines out of the log.
    if (r != RVAL_OK && r != RVAL_BUSY)
        logMessages_.Postf("*** %s refused (%u): %s", c.Name(), r,
                           r == RVAL_BADSEQ ? "no image has been translated"
                           : r == RVAL_NOT_AVAILABLE ? "no SD card in the system"
                                                     : "no card there, or the data does not fit it");
    return r;
}

void SimEngine::ApplySetting(const SimCommand& c, const uint32_t* w)
{
    switch (c.id) {
    case PCMD_SORT: {
        {
            std::lock_guard guard(lock_);
            settings_->sortOutput[w[2]] = w[3];
        }
        engineMessages_.Postf("sort output of PCC %u set to %u", w[2], w[3]);
        break;
    }
    case PCMD_SETRES: {
        const uint32_t reverse = c.count == 2 ? w[3] : 0;
        {
            std::lock_guard guard(lock_);
            settings_->resolution = w[2];
            settings_->reverse = reverse;
        }
        engineMessages_.Postf("resolution %u%s", w[2], reverse != 0 ? ", reverse" : "");
        break;
    }
    case PCMD_ROTATE:
        engineMessages_.Postf("image rotation %.4f degrees, adjust %d/%d, tiles %ux%u",
                              static_cast<int32_t>(w[2]) / 1e7, static_cast<int32_t>(w[3]),
                              static_cast<int32_t>(w[4]), w[5], w[6]);
        break;
    case PCMD_NOZZLECOMP:
        nozzles_.SetCompensation(w[2], w[3] != 0);
        // Every word as the engine got it: the fractions arrive x 100.
        engineMessages_.Postf("nozzle compensation of plane %u %s: sample extent %u vertical, %u horizontal; "
                              "density offset %d, gain %d; alt density offset %d, gain %d; interplane threshold %d; "
                              "max grey level %u, delta %u; words 13-15: %u %u %u",
                              w[2], w[3] != 0 ? "enabled" : "disabled", w[4], w[5], static_cast<int32_t>(w[6]),
                              static_cast<int32_t>(w[7]), static_cast<int32_t>(w[8]), static_cast<int32_t>(w[9]),
                              static_cast<int32_t>(w[10]), w[11], w[12], w[13], w[14], w[15]);
        break;
    case PCMD_DMM_STATICIMAGE: {
        SimStaticImages::Image image{c.width, c.height, {}};
        if (output_.Enabled())
            image.picture = SimOutput::DecodePixels(w + c.PayloadOffset(), c.width, c.height, c.bpp);
        staticImages_.Store(w[2], std::move(image));
        engineMessages_.Postf("static image %u stored (%ux%u)", w[2], c.width, c.height);
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Heads, parameters, signals

JixResult SimEngine::SetHeadPower(uint32_t on)
{
    if (auto r = Injected(SimOp::SetHeadPower))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    if (on > 1)
        return RVAL_BADPARAM;
    // Tested for switching on alone, so the heads can be switched off whatever the power supply
    // does.
    if (on != 0 && powerSupply_ != nullptr && !powerSupply_->PccsUp(clock_->Now()))
        return RVAL_NO_PRINTER;  // no PCCs to power the heads
    // Read before the change, so that the messages below appear when the state really changes. A
    // repeated call still reaches the heads and the lanes.
    const bool wasOn = heads_.PowerOn();
    heads_.SetPower(on != 0, clock_->Now());
    // The lanes are told after the heads have changed, so that a lane that looks again finds the
    // new power state.
    for (const auto& lane : lanes_)
        lane->PowerChanged();
    if (on != 0 && !wasOn)
        engineMessages_.Postf("head power on, heads ready in %.0f ms", config_.headPowerUpMs);
    else if (on == 0 && wasOn)
        engineMessages_.Post("head power off; documents wait until it is on again");
    return RVAL_OK;
}

JixResult SimEngine::GoHome()
{
    if (auto r = Injected(SimOp::GoHome))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    {
        std::lock_guard guard(lock_);
        settings_->stepperPosition = 0;
    }
    engineMessages_.Post("carriage at home");
    return RVAL_OK;
}

JixResult SimEngine::SetParam(uint32_t id, uint32_t value)
{
    if (auto r = Injected(SimOp::SetParam))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    // The low byte names the parameter: 0 to 97 and 240 to 255 exist. The whole id is what gets
    // stored.
    const uint32_t param = id & 0xFF;
    if (param > 97 && param < 240)
        return RVAL_BADPARAM;  // no such parameter
    if (param == CCP_BITS_PER_PIXEL) {
        // A configured mask decides by its bits: 0x6 allows the values 1 and 2. The test for less
        // than 32 comes first because a wider shift is undefined. Without a mask, a depth is
        // allowed if SimFieldWidth knows it.
        const bool supported = config_.bppMask != 0 ? value < 32 && (config_.bppMask >> value & 1) != 0
                                                    : SimFieldWidth(value) != 0;
        if (!supported) {
            logMessages_.Postf("*** %u bits per pixel are not supported", value);
            return RVAL_BADBITSPERPIXEL;
        }
        // Takes effect for commands decoded from now on, and in the printer status. A refused
        // value reaches neither this nor the parameter store.
        currentBpp_.store(value);
    }
    params_.Set(id, value);
    return RVAL_OK;
}

JixResult SimEngine::SetSignal(uint32_t id, uint32_t value)
{
    if (auto r = Injected(SimOp::SetSignal))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    // Judged before the signal is recorded, so a refused spit leaves no trace in signals_.
    if (SimSignals::Number(id) == SimSignals::kSpit && SpitRefused(id))
        return RVAL_BADSEQ;
    const JixResult r = signals_.Set(id, value);
    if (r != RVAL_OK)
        return r;
    // The signal is already stored at this point; what follows is its effect on the output or its
    // message. A signal that signals_ acts on itself gets no "set to" line.
    switch (SimSignals::Number(id)) {
    case SimSignals::kFeedback:
        if (value != 0)
            output_.FeedbackStart();
        else
            output_.FeedbackFinish();
        break;
    case SimSignals::kSpit:
        engineMessages_.Postf("spit %u drops (signal 0x%08X)", value, id);
        break;
    default:
        // Recorded only: the message shows that it arrived.
        if (!SimSignals::ActsOn(id))
            engineMessages_.Postf("signal 0x%08X set to %u", id, value);
        break;
    }
    PostSignalNote(engineMessages_, id, value);
    return RVAL_OK;
}

// A spit needs heads with power: without a ready head at the address
// nothing spits, and the engine says why.
bool SimEngine::SpitRefused(uint32_t id)
{
    // A signal id has its PCC in bits 16-23, unlike a head address, where it is in bits 24-31. A
    // PCC beyond the attached ones is not refused here, so signals_.Set gives the verdict on it.
    const uint32_t pcc = (id >> 16) & 0xFF;
    if (pcc > config_.pccsAttached || signals_.SpitReachesAHead(id))
        return false;
    const auto ready = heads_.ReadyAt();
    // ReadyAt tells three cases apart: no value when the power is off, a time still to come while
    // the heads power up, and a time already reached, in which case the address itself names no
    // ready head.
    const char* why = !ready                      ? "head power is off"
                      : *ready > clock_->Now()    ? "the heads are still powering up"
                                                  : "no active head is ready at that address";
    if (!ready)
        engineMessages_.Postf("*** spit refused (signal 0x%08X): %s; %s", id, why, SimHeadPowerHint());
    else
        engineMessages_.Postf("*** spit refused (signal 0x%08X): %s", id, why);
    return true;
}

JixResult SimEngine::LoadWaveformFile(uint32_t, uint32_t, uint32_t, const char* path, uint32_t)
{
    if (auto r = Injected(SimOp::LoadWaveformFile))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    if (path == nullptr || path[0] == '\0')
        return RVAL_BADPARAM;
    // The path comes as 8-bit text in the system's local encoding, not in UTF-16 as the paths of
    // job files do.
    if (!Readable(QString::fromLocal8Bit(path))) {
        logMessages_.Postf("*** cannot read the waveform file %s", path);
        return RVAL_NOFILE;
    }
    heads_.LoadWaveform();
    engineMessages_.Postf("waveform file %s loaded; written into the heads at the next head power-on", path);
    return RVAL_OK;
}

JixResult SimEngine::UpdateWaveform(uint32_t, uint32_t, const char* access)
{
    if (auto r = Injected(SimOp::UpdateWaveform))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    // The access string must match exactly, and a null pointer counts as wrong. Nothing is touched
    // before this check.
    if (access == nullptr || std::strcmp(access, kWaveformAccess) != 0) {
        logMessages_.Post("*** waveform update refused: wrong access string");
        return RVAL_BADPARAM;
    }
    heads_.UpdateWaveform(clock_->Now());
    engineMessages_.Post("updating the heads' stored waveform");
    return RVAL_OK;
}

JixResult SimEngine::UpdateEncoderResolution()
{
    if (auto r = Injected(SimOp::UpdateEncoderResolution))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    // The fraction is packed into one parameter, numerator in the high half: 0x00030002 is 3/2. If
    // it was never set, 0x00010001 gives 1/1. Setting the parameter alone changes nothing until
    // this call takes it over.
    const uint32_t scale = params_.Get(CCP_XRES_SCALE).value_or(0x00010001);
    const uint32_t numerator = scale >> 16;
    const uint32_t denominator = scale & 0xFFFF;
    // A zero on either side is refused and the earlier scale kept, which keeps FillPccSetup from
    // dividing by 0.
    if (numerator == 0 || denominator == 0) {
        logMessages_.Postf("*** X resolution scale %u/%u refused", numerator, denominator);
        return RVAL_BADPARAM;
    }
    {
        std::lock_guard guard(lock_);
        settings_->xScaleNumerator = numerator;
        settings_->xScaleDenominator = denominator;
    }
    engineMessages_.Postf("encoder resolution scaled by %u/%u", numerator, denominator);
    return RVAL_OK;
}

JixResult SimEngine::UpdateXOffsets()
{
    if (auto r = Injected(SimOp::UpdateXOffsets))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    engineMessages_.Post("X offsets updated");
    return RVAL_OK;
}

JixResult SimEngine::SendMonitorCommand(uint32_t command)
{
    if (auto r = Injected(SimOp::SendMonitorCommand))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    // Commands count from 1, so 0 is refused along with numbers past the end of the table.
    if (command < 1 || command > std::size(kMonitorCommands))
        return RVAL_BADPARAM;
    engineMessages_.Postf("monitor application: %s", kMonitorCommands[command - 1]);
    return RVAL_OK;
}

JixResult SimEngine::StartPrintEngine(uint32_t)
{
    // Starting and stopping need no connection. The flag is tested and set under one lock, so of
    // two simultaneous starts one gets RVAL_ENGINE_RUNNING.
    if (auto r = Injected(SimOp::StartPrintEngine))
        return *r;
    {
        std::lock_guard guard(lock_);
        if (settings_->engineStarted)
            return RVAL_ENGINE_RUNNING;
        settings_->engineStarted = true;
    }
    engineMessages_.Post("print engine started");
    return RVAL_OK;
}

JixResult SimEngine::StopPrintEngine(uint32_t)
{
    if (auto r = Injected(SimOp::StopPrintEngine))
        return *r;
    {
        std::lock_guard guard(lock_);
        // Stopping an engine that is not started is a sequence error, the counterpart of
        // RVAL_ENGINE_RUNNING above.
        if (!settings_->engineStarted)
            return RVAL_BADSEQ;
        settings_->engineStarted = false;
    }
    engineMessages_.Post("print engine stopped");
    return RVAL_OK;
}

JixResult SimEngine::MoveStepper(uint32_t, uint32_t, uint32_t control)
{
    if (auto r = Injected(SimOp::MoveStepper))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    // The control word holds the rate in Hz in bits 0-9, the direction in bit 10, the stepper
    // enables in bits 11 and 12 and the step count in the high half. The rate is therefore at most
    // 1023, and the steps at most 65535.
    const uint32_t rate = control & 0x3FF;
    const bool reverse = (control & 0x400) != 0;
    const bool enabled = (control & 0x1800) != 0;
    const uint32_t steps = control >> 16;
    // Refusing rate 0 also protects the division below. One enabled stepper of the two is enough.
    if (rate == 0 || rate > config_.stepperSpeedHz || !enabled) {
        logMessages_.Postf("*** stepper move refused: rate %u Hz%s", rate, enabled ? "" : ", no stepper enabled");
        return RVAL_BADPARAM;
    }
    // The call returns when the move has ended (or an abort stopped it). On
    // a manual clock nobody else could move time on for the caller, who is
    // waiting here: the move takes its time on the clock itself.
    const SimClock::Micros done = clock_->After(steps * 1000.0 / rate);
    // 500 steps at 250 Hz take 2000 ms. This runs before lock_ is taken, because the waker added
    // in the constructor takes the same lock and moving the clock on with it held could block.
    clock_->AdvanceTo(done);
    std::unique_lock lock(lock_);
    const uint64_t aborts = settings_->abortCount;
    // The wait releases lock_ while it sleeps, so other calls go on. If an abort ended it, the
    // position stays as it was; steps made up to then are not counted.
    if (!clock_->WaitUntil(lock, stepperCv_, done, [&] { return settings_->abortCount != aborts; }))
        return RVAL_ABORTED;
    // Widened to a signed 64-bit number before it is negated; negating the unsigned count would
    // give a large positive number.
    settings_->stepperPosition += reverse ? -int64_t{steps} : int64_t{steps};
    lock.unlock();
    engineMessages_.Postf("stepper moved %u steps %s", steps, reverse ? "back" : "forward");
    return RVAL_OK;
}

JixResult SimEngine::SetParamEx(uint32_t address, uint32_t id, uint64_t value)
{
    if (auto r = Injected(SimOp::SetParamEx))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    // Just the PCC byte is checked here; the rest of the address goes to the parameter store as it
    // is.
    if (!ValidPcc(address >> 24))
        return RVAL_BADPARAM;
    return params_.SetEx(address, id, value);
}

JixResult SimEngine::GetParamEx(uint32_t address, uint32_t id, uint64_t* value)
{
    if (auto r = Injected(SimOp::GetParamEx))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    if (value == nullptr || !ValidPcc(address >> 24))
        return RVAL_BADPARAM;
    *value = params_.GetEx(address, id);
    return RVAL_OK;
}

JixResult SimEngine::ReloadParamEx(uint32_t id, uint32_t)
{
    if (auto r = Injected(SimOp::ReloadParamEx))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    params_.ReloadEx(id);
    return RVAL_OK;
}

JixResult SimEngine::SetStringEx(uint32_t pool, uint32_t index, const char* text, uint32_t)
{
    if (auto r = Injected(SimOp::SetStringEx))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    // A text the engine does not understand is kept as any string is, and
    // disables nothing: the engine says why.
    if (pool == kDisabledNozzlesPool && text != nullptr) {
        std::string why;
        if (!nozzles_.SetDisabledText(index, text, why))
            engineMessages_.Postf("*** disabled nozzles of plane %u not understood, none disabled: %s", index + 1,
                                  why.c_str());
    }
    return params_.SetString(pool, index, text);
}

JixResult SimEngine::GetStringEx(uint32_t pool, uint32_t index, char* buffer, uint32_t size, uint32_t)
{
    if (auto r = Injected(SimOp::GetStringEx))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    return params_.GetString(pool, index, buffer, size);
}

JixResult SimEngine::EepromControl(uint32_t address, EepromControlBlock* block)
{
    if (auto r = Injected(SimOp::EepromControl))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    // The head address is resolved to a PCC and a number within it, which is what SimEeprom
    // requires: its Control does not check them again.
    const auto head = HeadAt(address);
    if (block == nullptr || !head)
        return RVAL_BADPARAM;
    return eeprom_.Control(head->first, head->second, *block, clock_->Now());
}

uint32_t SimEngine::MakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja)
{
    return EngineAddress(pcc, hdc, head, ja);
}

JixResult SimEngine::HaltPrintLane(uint32_t lane)
{
    // Faults for this call are matched by lane; the command is given as 0 because there is none.
    if (auto r = Injected(SimOp::HaltPrintLane, 0, lane))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    if (lane < 1 || lane > lanes_.size())
        return RVAL_BADPARAM;
    // Without an end time, unlike in Abort: this empties one lane and does not mark the engine as
    // aborting.
    lanes_[lane - 1]->Halt();
    engineMessages_.Postf("lane %u halted", lane);
    return RVAL_OK;
}

JixResult SimEngine::SendMessage(const uint32_t* words, uint32_t count)
{
    if (auto r = Injected(SimOp::SendMessage))
        return *r;
    if (!Connected())
        return RVAL_NOTOPEN;
    // Id and address are always required, so that words[1] can be read; whether more is needed
    // depends on the id.
    if (words == nullptr || count < 2)
        return RVAL_BADPARAM;
    if (count > kMaxMessageWords) {
        logMessages_.Postf("*** message %u of %u words refused: at most %u words", words[0], count, kMaxMessageWords);
        return RVAL_BADPARAM;
    }
    switch (words[0]) {
    case 1000:  // product detect queue: flags 1 start (+2 internal, +8 external trigger), 4 stop
        return ProductDetectQueue(words, count);
    case 1001:
    case 1002:
        PostMpcMessage(words, count);
        break;
    default:
        logMessages_.Postf("*** unknown message id %u", words[0]);
        return RVAL_BADPARAM;
    }
    return RVAL_OK;
}

JixResult SimEngine::ProductDetectQueue(const uint32_t* words, uint32_t count)
{
    if (count < 3)
        return RVAL_BADPARAM;
    const uint32_t flags = words[2];
    // Stop wins if both flags are set. A start needs five words, as words 3 and 4 hold the number
    // of detects and the interval; a stop needs three. Flags with neither bit are refused.
    const bool start = (flags & 4) == 0 && (flags & 1) != 0 && count >= 5;
    if ((flags & 4) == 0 && !start)
        return RVAL_BADPARAM;
    int32_t done = 0;
    uint32_t total = 0;
    {
        std::lock_guard guard(lock_);
        auto& s = *settings_;
        const SimClock::Micros now = clock_->Now();
        // The order matters: the count is read while the old run's values still stand. With 10
        // earlier detects and 3 in this run, the count is 13, done is 3, and pdDone becomes 13.
        // Only then may the flag, start time and total be replaced. Starting over a running queue
        // ends the old run the same way, so its detects are kept.
        done = ProductDetectQueueCount(now) - s.pdDone;
        total = s.pdTotal;
        const bool wasRunning = s.pdRunning;
        s.pdDone = ProductDetectQueueCount(now);
        s.pdRunning = start;
        if (start) {
            s.pdStart = now;
            s.pdTotal = words[3];
            s.pdIntervalMs = words[4];
        } else if (!wasRunning) {
            // Tells the message below that there was no run to stop, as opposed to a run that
            // ended with 0 detects.
            done = -1;  // nothing was running
        }
    }
    if (start) {
        // The trigger flags affect this text alone; the simulated detects follow the interval
        // either way. External is named if both are set.
        const char* trigger = (flags & 8) != 0 ? "external trigger" : (flags & 2) != 0 ? "internal trigger" : "no trigger";
        engineMessages_.Postf("product detect queue started: %u detects, one every %u ms, %s", words[3], words[4],
                              trigger);
    } else if (done < 0) {
        engineMessages_.Post("product detect queue stopped (it was not running)");
    } else {
        engineMessages_.Postf("product detect queue stopped after %d of %u detects", done, total);
    }
    return RVAL_OK;
}

// An MPC message shows in full: its id, address and every payload byte, on
// as many lines as it takes.
void SimEngine::PostMpcMessage(const uint32_t* words, uint32_t count)
{
    constexpr uint32_t kBytesPerLine = 48;
    // Counted from whole words, so the number shown is always a multiple of 4.
    const uint32_t bytes = (count - 2) * 4;
    char text[JIX_MESSAGE_SIZE];
    int used = std::snprintf(text, sizeof text, "MPC message %u to 0x%08X, %u payload byte%s%s", words[0], words[1],
                             bytes, bytes == 1 ? "" : "s", bytes == 0 ? "" : ":");
    for (uint32_t i = 0; i < bytes; ++i) {
        // A full line is posted before the next byte is added, and a new heading starts the text
        // again. Byte 48, counted from 0, opens the second line, which is headed "bytes 49-96" if
        // there are that many.
        if (i != 0 && i % kBytesPerLine == 0) {
            engineMessages_.Post(text);
            used = std::snprintf(text, sizeof text, "MPC message %u, bytes %u-%u:", words[0], i + 1,
                                 std::min(i + kBytesPerLine, bytes));
        }
        // Bytes are taken from the low end of each word: 0x44332211 prints as 11 22 33 44.
        const uint32_t byte = (words[2 + i / 4] >> (8 * (i % 4))) & 0xFF;
        used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), " %02X", byte);
    }
    engineMessages_.Post(text);
}

JixResult SimEngine::GetLogMessage(char* buffer, uint32_t size)
{
    if (auto r = Injected(SimOp::GetLogMessage))
        return *r;
    // Needs no connection, so the reason for a failed or ended connection can still be read.
    return logMessages_.Take(buffer, size);
}

JixResult SimEngine::GetEngineMessage(char* buffer, uint32_t size)
{
    if (auto r = Injected(SimOp::GetEngineMessage))
        return *r;
    return engineMessages_.Take(buffer, size);
}

// ---------------------------------------------------------------------------
// Status records

int32_t SimEngine::ProductDetectQueueCount(SimClock::Micros now) const
{
    // The caller must hold lock_. Returns the detects of all runs so far. With pdDone 10, 5
    // detects requested, one every 200 ms, and 700 ms passed, 3 have fired and the result is 13;
    // from 1000 ms on it stays at 15.
    const auto& s = *settings_;
    if (!s.pdRunning)
        return s.pdDone;
    const SimClock::Micros interval = clock_->Duration(s.pdIntervalMs);
    const uint64_t elapsed = static_cast<uint64_t>(std::max<SimClock::Micros>(0, now - s.pdStart));
    // An interval of 0 would divide by zero, and means that all detects have fired at once.
    const uint64_t fired = interval == 0 ? s.pdTotal : std::min<uint64_t>(s.pdTotal, elapsed / interval);
    return static_cast<int32_t>(std::min<uint64_t>(uint64_t(s.pdDone) + fired, INT32_MAX));
}

uint32_t SimEngine::PrinterState(SimClock::Micros now)
{
    // The checks go from the strongest state to the weakest, and the first that holds is reported.
    // This takes lock_ itself, so the callers that also need the lock call it beforehand.
    if (!Connected())
        return PS_DISCONNECTED;
    {
        std::lock_guard guard(lock_);
        // For the configured time after Connect the printer reads connected, whatever the lanes
        // do.
        if (now < settings_->connectedAt + clock_->Duration(config_.connectMs))
            return PS_CONNECTED;
    }
    if (printerFault_.InFault(now))
        return PS_FAULT;
    // The busiest lane decides: start-up, then printing, then ready.
    uint32_t state = PS_IDLE;
    const auto rank = [](uint32_t s) { return s == PS_STARTUP ? 3 : s == PS_PRINTING ? 2 : s == PS_READY ? 1 : 0; };
    for (const auto& lane : lanes_) {
        const uint32_t s = lane->Status().printerState;
        // Strictly greater, so the lanes' order does not matter: one lane ready and another
        // printing gives printing both ways round.
        if (rank(s) > rank(state))
            state = s;
    }
    if (state != PS_IDLE)
        return state;
    // Card work shows just when no lane has anything to report.
    return cards_.Idle(now) ? PS_IDLE : PS_LOADING;
}

// Builds the record for GetPrinterStatus and QueryStatus. Completed ids are taken for the first
// alone; QueryStatus leaves those fields zeroed, so reading the status that way does not use them
// up.
void SimEngine::FillPrinter(PrinterStatus& out, bool takeCompletedIds)
{
    const SimClock::Micros now = clock_->Now();
    out = PrinterStatus{};
    out.structVersion = config_.structVersion;
    out.engineVersion = static_cast<int32_t>(config_.engineVersion);
    out.headType = config_.headType;
    out.controlBits = config_.controlBits;
    out.numPlanes = static_cast<int32_t>(config_.numPlanes);
    out.yInterlace = static_cast<int32_t>(config_.yInterlace);
    out.pccsRequired = static_cast<int32_t>(config_.pccsRequired);
    out.pccsAttached = static_cast<int32_t>(config_.pccsAttached);
    out.printSpeed = static_cast<int32_t>(config_.printSpeed);
    out.modeBits = config_.modeBits;
    out.engineBuild = config_.engineBuild;
    out.bppMask = config_.bppMask;
    out.currentBpp = currentBpp_.load();
    out.wordsPerColumn = static_cast<int32_t>(config_.wordsPerColumn);
    out.dataPathMask = config_.dataPathMask;
    out.headPower = heads_.PowerState(now);
    out.printerState = PrinterState(now);
    // One bit for each attached PCC, 32 to a word: PCC 33 is bit 0 of the second word. Without a
    // connection the bits all stay 0.
    if (Connected())
        for (uint32_t pcc = 0; pcc < config_.pccsAttached; ++pcc)
            out.pccConnected[pcc / 32] |= 1u << (pcc % 32);

    // Document counts are summed over the lanes. Copies cannot be summed sensibly, so the last
    // lane with a copy total supplies both copy fields.
    for (const auto& lane : lanes_) {
        const SimLaneStatus s = lane->Status();
        out.fifoDocsSent += s.fifoDocsSent;
        out.preloadDocsSent += s.preloadDocsSent;
        out.documentsToGo += s.documentsToGo;
        if (s.totalCopies != 0) {
            out.totalCopies = s.totalCopies;
            out.copiesToGo = s.copiesToGo;
        }
        // The first lane with a document names the current one, unless a later lane is printing:
        // with lane 1 waiting on document 7 and lane 2 printing 9, the record says 9.
        if (s.currentDocument != 0 && (out.currentDocument == 0 || s.printing))
            out.currentDocument = s.currentDocument;
        if (lane->Number() == 1) {
            out.pdCount1 = s.pdCount;
            out.printCount1 = s.printCount;
        } else {
            out.pdCount2 = s.pdCount;
            out.printCount2 = s.printCount;
        }
    }
    {
        std::lock_guard guard(lock_);
        // Added after the loop, because the loop assigns pdCount1 and would overwrite the
        // simulated detects.
        out.pdCount1 += ProductDetectQueueCount(now);
    }
    if (takeCompletedIds)
        out.completedDocCount = completed_.Take(out.completedDocIds, std::size(out.completedDocIds));
    // Applied last, so that what the power supply changes in the record is not overwritten by the
    // values above.
    if (powerSupply_ != nullptr)
        powerSupply_->Apply(out, now);
}

void SimEngine::FillPcc(uint32_t pcc, PccStatus& out)
{
    const SimClock::Micros now = clock_->Now();
    out = PccStatus{};
    out.structVersion = config_.structVersion;
    out.ioSignals = signals_.IoSignals(pcc);
    const uint32_t state = PrinterState(now);
    // The state code goes into the top four bits: 0 disconnected, 1 connected, 3 fault, and 2 for
    // the other states, printing as well as idle.
    const uint32_t code = state == PS_DISCONNECTED ? 0 : state == PS_CONNECTED ? 1 : state == PS_FAULT ? 3 : 2;
    out.statusBits = code << 28 | (signals_.TickleEnabled(pcc) ? 1u : 0u);
    out.statusBits2 = signals_.TickleFrequency(pcc);
    out.fpgaVersion = config_.pccFpgaVersion;
    out.firmwareVersion = config_.pccFirmwareVersion;
    for (const auto& lane : lanes_) {
        const SimLaneStatus s = lane->Status();
        // Each lane has a byte of jobStatus, with bit 0 for in a job and bit 1 for printing. Lane
        // 2 in a job and printing gives 3 << 8 = 0x300.
        const uint32_t shift = (lane->Number() - 1) * 8;
        out.jobStatus |= (s.inJob ? 1u : 0u) << shift | (s.printingNow ? 2u : 0u) << shift;
        if (lane->Number() == 1) {
            out.pdCount1 = s.pdCount;
            out.printCount1 = s.printCount;
        } else {
            out.pdCount2 = s.pdCount;
            out.printCount2 = s.printCount;
        }
    }
    // The detects of message 1000 are counted on the first PCC alone.
    if (pcc == 1) {
        std::lock_guard guard(lock_);
        out.pdCount1 += ProductDetectQueueCount(now);
    }
    if (powerSupply_ != nullptr)
        powerSupply_->Apply(out, now);
}

void SimEngine::FillPccSetup(uint32_t pcc, PccSetup& out)
{
    out = PccSetup{};
    out.pccNumber = static_cast<int32_t>(pcc);
    out.isConnected = Connected() ? 1 : 0;
    out.isMaster = pcc == 1 ? 1 : 0;
    // Read before lock_ is taken, so the engine's lock is not held while a lane is asked.
    const uint32_t jobResolution = lanes_.front()->Status().resolution;
    std::lock_guard guard(lock_);
    const auto& s = *settings_;
    // High, medium and low resolution print every, every second and every fourth column.
    const uint32_t resolution = s.resolution != 0 ? s.resolution : jobResolution;
    const int32_t divider = resolution == RES_MED ? 2 : resolution == RES_LOW ? 4 : 1;
    out.encoderMultiplier = static_cast<int32_t>(s.xScaleNumerator);
    out.encoderDivider = static_cast<int32_t>(s.xScaleDenominator);
    out.resolutionDivider = divider;
    out.baseXResolution = static_cast<int32_t>(config_.baseXResolution);
    // Multiplied in 64 bits so that a large scale cannot overflow, and divided last to lose less.
    // At a base of 600, scale 3/2 and medium resolution: 600 * 3 / 2 / 2 = 450.
    out.jobXResolution = static_cast<int32_t>(uint64_t{config_.baseXResolution} * s.xScaleNumerator /
                                              s.xScaleDenominator / static_cast<uint32_t>(divider));
}

void SimEngine::FillHead(uint32_t pcc, uint32_t head, HeadStatus& out)
{
    bool printing = false;
    int32_t fifoUsed = 0;
    for (const auto& lane : lanes_) {
        const SimLaneStatus s = lane->Status();
        printing = printing || s.printingNow;
        // The fullest lane counts, as a percentage of the configured queue size. 3 MB queued of 4
        // MB gives 75; more than a full queue is shown as 100.
        fifoUsed = std::max<int32_t>(fifoUsed, static_cast<int32_t>(std::min<uint64_t>(
                                                   100, s.queuedBytes * 100 / config_.queueBytes)));
    }
    heads_.FillRecord(pcc, head, clock_->Now(), printing, fifoUsed, 0, out);
}

const PrinterStatus* SimEngine::GetPrinterStatus()
{
    if (Injected(SimOp::GetPrinterStatus) || faults_.RecordAbsent(SimRecord::PrinterStatus))
        return nullptr;
    // The pointer leads to a record kept for the calling thread. It stays readable after the call,
    // but the thread's next GetPrinterStatus writes over it.
    auto& record = snapshots_.ForThisThread().printer;
    FillPrinter(record, true);
    return &record;
}

const PccStatus* SimEngine::GetPccStatus(uint32_t pcc)
{
    if (Injected(SimOp::GetPccStatus) || !ValidPcc(pcc) || faults_.RecordAbsent(SimRecord::PccStatus, pcc))
        return nullptr;
    // One record for each PCC, so a caller can hold the pointers of several PCCs at the same time.
    auto& record = snapshots_.ForThisThread().pcc[pcc];
    FillPcc(pcc, record);
    return &record;
}

const HeadStatus* SimEngine::GetHeadStatus(uint32_t pcc, uint32_t head)
{
    if (Injected(SimOp::GetHeadStatus) || !heads_.Exists(pcc, head) ||
        faults_.RecordAbsent(SimRecord::HeadStatus, pcc, head))
        return nullptr;
    // The key joins both numbers, so heads of different PCCs do not share a record: PCC 2, head 5
    // is 0x205.
    auto& record = snapshots_.ForThisThread().head[pcc << 8 | head];
    FillHead(pcc, head, record);
    return &record;
}

const CardStatus* SimEngine::GetCardStatus()
{
    if (Injected(SimOp::GetCardStatus) || faults_.RecordAbsent(SimRecord::CardStatus))
        return nullptr;
    auto& record = snapshots_.ForThisThread().card;
    cards_.Fill(record, clock_->Now());
    // Done after Fill, which writes the card words this adds to.
    MarkWaitingCardCommands(record);
    return &record;
}

// Card commands still waiting in a lane keep their card busy: a sender
// waiting for the cards to finish must not see them idle in between.
void SimEngine::MarkWaitingCardCommands(CardStatus& record) const
{
    const int32_t count = std::clamp<int32_t>(record.count, 0, 255);
    for (int32_t i = 0; i < count; ++i) {
        // An absent card is left unmarked, even if a command for it waits in a lane. Card n is at
        // index n - 1.
        if ((record.cardWords[i] & CARD_PRESENT) == 0)
            continue;
        for (const auto& lane : lanes_)
            if (lane->CardCommandWaiting(static_cast<uint32_t>(i + 1)))
                record.cardWords[i] |= CARD_IN_PROGRESS;
    }
}

const PrinterConfig* SimEngine::GetPrinterConfig()
{
    if (Injected(SimOp::GetPrinterConfig) || faults_.RecordAbsent(SimRecord::PrinterConfig))
        return nullptr;
    // The engine's own record, shared by all callers and not a copy for the thread. It does not
    // change after construction.
    return &printerConfig_;
}

JixResult SimEngine::QueryStatus(uint32_t address, uint32_t type, void* buffer, uint32_t size)
{
    if (auto r = Injected(SimOp::QueryStatus))
        return *r;
    if (buffer == nullptr)
        return RVAL_BADPARAM;
    const uint32_t pcc = address >> 24;
    // Fixed records are copied just when the caller's size matches exactly, so a caller built with
    // another layout gets an error and an untouched buffer.
    const auto copyOut = [&](const auto& record) {
        if (size != sizeof(record))
            return static_cast<JixResult>(RVAL_STRUCT_SIZE_MISMATCH);
        std::memcpy(buffer, &record, sizeof(record));
        return static_cast<JixResult>(RVAL_OK);
    };
    switch (type) {
    case STATUS_PRINTER: {
        if (faults_.RecordAbsent(SimRecord::PrinterStatus))
            return RVAL_NOT_AVAILABLE;
        PrinterStatus record;
        // The false keeps completed ids for GetPrinterStatus.
        FillPrinter(record, false);
        return copyOut(record);
    }
    case STATUS_PCC: {
        if (!ValidPcc(pcc))
            return RVAL_BADPARAM;
        if (faults_.RecordAbsent(SimRecord::PccStatus, pcc))
            return RVAL_NOT_AVAILABLE;
        PccStatus record;
        FillPcc(pcc, record);
        return copyOut(record);
    }
    case STATUS_PCC_SETUP: {
        if (!ValidPcc(pcc))
            return RVAL_BADPARAM;
        if (faults_.RecordAbsent(SimRecord::PccSetup, pcc))
            return RVAL_NOT_AVAILABLE;
        PccSetup record;
        FillPccSetup(pcc, record);
        return copyOut(record);
    }
    case STATUS_HEAD: {
        const auto head = HeadAt(address);
        if (!head)
            return RVAL_BADPARAM;
        if (faults_.RecordAbsent(SimRecord::HeadStatus, head->first, head->second))
            return RVAL_NOT_AVAILABLE;
        HeadStatus record;
        FillHead(head->first, head->second, record);
        return copyOut(record);
    }
    case STATUS_CARD: {
        // The PCC must exist although the card record covers the whole system and is the same for
        // each of them.
        if (!ValidPcc(pcc))
            return RVAL_BADPARAM;
        if (faults_.RecordAbsent(SimRecord::CardStatus))
            return RVAL_NOT_AVAILABLE;
        CardStatus record;
        cards_.Fill(record, clock_->Now());
        MarkWaitingCardCommands(record);
        return copyOut(record);
    }
    case STATUS_HEAD_EEPROM: {
        const auto head = HeadAt(address);
        // Size 0 is refused because the terminator needs a byte and size - 1 below would wrap
        // round.
        if (!head || size == 0)
            return RVAL_BADPARAM;
        if (faults_.RecordAbsent(SimRecord::HeadEeprom, head->first, head->second))
            return RVAL_NOT_AVAILABLE;
        const std::string text = eeprom_.Json(head->first, head->second, clock_->Now());
        // Text of variable length is cut to fit, unlike the fixed records: a buffer of 16 bytes
        // gets at most 15 characters and the terminator, and the result is still RVAL_OK.
        const size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        static_cast<char*>(buffer)[n] = '\0';
        return RVAL_OK;
    }
    default:
        return RVAL_UNKNOWN_TYPE;
    }
}
