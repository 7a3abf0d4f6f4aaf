/*
 * Writes a crash dump front to back into an already open, seekable descriptor: a fixed header,
 * then thread name, registers, stack, frames and modules. DumpWriter remembers the first error and
 * turns later writes into no-ops, so WriteCrashDump runs straight through and asks for the error
 * once at the end. Sections of known size go out with a finished header; the others start with
 * size 0 and are patched once their bytes are written. Working memory is on the stack, so the code
 * can run in a signal handler.
 */
#include "base/CrashDump.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Upper bound on the stack section's copied bytes, counted from the start of the red zone and not
// from the stack pointer.
constexpr size_t kMaxStackBytes = 64 * 1024;
// Below the stack pointer on x86-64 a leaf function may keep data (red zone).
constexpr uint64_t kRedZone = 128;
constexpr uint64_t kPageSize = 4096;

#if defined(__x86_64__)
constexpr uint32_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kMachine = EM_AARCH64;
#else
constexpr uint32_t kMachine = EM_NONE;
#endif

// Sequential writing that keeps the first error and stops there.
class DumpWriter {
public:
    explicit DumpWriter(int fd) : fd_(fd) {}

    int Error() const { return error_; }

    void Bytes(const void* data, size_t size)
    {
        const char* next = static_cast<const char*>(data);
        while (error_ == 0 && size > 0) {
            // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
            // A signal that interrupts it is no error.
            const ssize_t written = write(fd_, next, size);
            if (written < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno; it becomes EIO, as retrying could loop forever.
            if (written <= 0) {
                error_ = written < 0 ? errno : EIO;
                return;
            }
            next += written;
            size -= static_cast<size_t>(written);
        }
    }

    void Section(DumpSectionType type, const void* data, size_t size)
    {
        const DumpSectionHeader header{type, 0, size};
        Bytes(&header, sizeof header);
        Bytes(data, size);
    }

    // A section whose size is known only at its end: the size is patched.
    off_t BeginSection(DumpSectionType type)
    {
        // The position is kept so that EndSection can find this header again, which is why the
        // descriptor must be seekable.
        const off_t at = lseek(fd_, 0, SEEK_CUR);
        if (at < 0 && error_ == 0)
            error_ = errno;
        const DumpSectionHeader header{type, 0, 0};
        Bytes(&header, sizeof header);
        return at;
    }

    void EndSection(off_t headerAt)
    {
        if (error_ != 0)
            return;
        const off_t end = lseek(fd_, 0, SEEK_CUR);
        if (end < 0 || lseek(fd_, headerAt + static_cast<off_t>(offsetof(DumpSectionHeader, size)), SEEK_SET) < 0) {
            error_ = errno;
            return;
        }
        // The stored size leaves out the 16-byte header: a header at 100 with the end at 124 gives
        // 8.
        const uint64_t size = static_cast<uint64_t>(end - headerAt) - sizeof(DumpSectionHeader);
        Bytes(&size, sizeof size);
        // Go back to the end, or the next section would overwrite the bytes just written.
        if (error_ == 0 && lseek(fd_, end, SEEK_SET) < 0)
            error_ = errno;
    }

    // Copies memory that may not be readable: the kernel reads it for us and
    // answers EFAULT instead of faulting. The raw system call keeps sanitizer
    // interceptors from checking the (deliberately foreign) source bytes.
    // Returns how many bytes went out.
    size_t Memory(uint64_t address, size_t size)
    {
        size_t copied = 0;
        while (error_ == 0 && copied < size) {
            const uint64_t at = address + copied;
            // Each piece stops at a page boundary, so an unreadable page fails by itself and the
            // readable bytes before it are kept. At address 0x1F80 the first piece is 128 bytes,
            // then whole pages follow.
            size_t chunk = static_cast<size_t>(kPageSize - at % kPageSize);
            if (chunk > size - copied)
                chunk = size - copied;
            const long written = syscall(SYS_write, fd_, reinterpret_cast<const void*>(at), chunk);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && errno == EFAULT)
                break;  // the end of the readable stack
            if (written <= 0) {
                error_ = written < 0 ? errno : EIO;
                break;
            }
            copied += static_cast<size_t>(written);
        }
        return copied;
    }

    // Copies a file in pieces until it ends. A read error also ends the copy and leaves error_
    // alone, since what was read is still useful; only failed output counts.
    void File(const char* path)
    {
        const int source = open(path, O_RDONLY | O_CLOEXEC);
        if (source < 0)
            return;  // an empty section: nothing to tell
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(source, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            Bytes(buffer, static_cast<size_t>(got));
            if (error_ != 0)
                break;
        }
        close(source);
    }

private:
    int fd_;
    int error_ = 0;
};

// The general registers in the context's own order (x86-64: gregs[NGREG] as
// <sys/ucontext.h> numbers them; AArch64: x0-x30, sp, pc, pstate).
void WriteRegisters(DumpWriter& out, const ucontext_t* context)
{
    // The section is written even without a context or on another processor, then with size 0, so
    // the section count in the header stays right.
    const off_t at = out.BeginSection(DUMP_REGISTERS);
    if (context != nullptr) {
#if defined(__x86_64__)
        out.Bytes(context->uc_mcontext.gregs, sizeof context->uc_mcontext.gregs);
#elif defined(__aarch64__)
        out.Bytes(context->uc_mcontext.regs, sizeof context->uc_mcontext.regs);
        out.Bytes(&context->uc_mcontext.sp, 8);
        out.Bytes(&context->uc_mcontext.pc, 8);
        out.Bytes(&context->uc_mcontext.pstate, 8);
#endif
    }
    out.EndSection(at);
}

}  // namespace

uint64_t ContextInstructionPointer(const ucontext_t* context)
{
    if (context == nullptr)
        return 0;
#if defined(__x86_64__)
    return static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return context->uc_mcontext.pc;
#else
    return 0;
#endif
}

uint64_t ContextStackPointer(const ucontext_t* context)
{
    if (context == nullptr)
        return 0;
#if defined(__x86_64__)
    return static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return context->uc_mcontext.sp;
#else
    return 0;
#endif
}

int WriteCrashDump(int fd, const CrashDumpContent& content)
{
    DumpWriter out(fd);

    // Value initialisation also zeroes the reserved field.
    DumpHeader header{};
    std::memcpy(header.magic, kDumpMagic, sizeof header.magic);
    header.version = kDumpVersion;
    header.headerSize = sizeof(DumpHeader);
    header.machine = kMachine;
    header.signal = static_cast<uint32_t>(content.signal);
    header.signalCode = content.signalCode;
    header.threadId = content.threadId;
    header.faultAddress = content.faultAddress;
    header.instructionPointer = content.instructionPointer;
    header.bootTimeMs = content.bootTimeMs;
    // Must match the number of sections written below; a reader relies on it to know where to
    // stop.
    header.sectionCount = 5;
    out.Bytes(&header, sizeof header);

    const char* name = content.threadName != nullptr ? content.threadName : "";
    out.Section(DUMP_THREAD_NAME, name, strlen(name) + 1);

    WriteRegisters(out, content.context);

    {
        const uint64_t sp = content.stackPointer;
        // The test keeps the subtraction from wrapping below zero. A stack pointer of 0x7000
        // starts the copy at 0x6F80.
        const DumpStackStart start{sp > kRedZone ? sp - kRedZone : 0};
        const off_t at = out.BeginSection(DUMP_STACK);
        out.Bytes(&start, sizeof start);
        // With an unknown stack pointer the section holds just the start address 0.
        if (sp != 0)
            out.Memory(start.address, kMaxStackBytes);
        out.EndSection(at);
    }

    out.Section(DUMP_FRAMES, content.frames, content.frameCount * sizeof(DumpFrame));

    {
        const off_t at = out.BeginSection(DUMP_MODULES);
        // The kernel generates this text on reading, so its length is not known beforehand and the
        // size has to be patched.
        out.File("/proc/self/maps");
        out.EndSection(at);
    }
    return out.Error();
}
