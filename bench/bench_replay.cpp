// The memory a replay takes: a recording of a few megabytes whose blocks
// unpack to gigabytes (buffers of 1 GiB, zeros after their first word),
// replayed by the program against the simulated engine, as a whole
// process: its peak resident memory and wall time. The buffers go out as
// messages, which the engine refuses at once for their length, so what is
// measured is the replay's own memory, not the engine's copies. The file
// is made on first use in a temporary folder.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QTemporaryDir>

#include "ChildProcess.h"
#include "engine/EngineCodes.h"

namespace fs = std::filesystem;

namespace {

// A zlib stream of `bytes` bytes: `first` as the first word, then zeros.
bool PackedZeros(uint64_t bytes, uint32_t first, std::string& packed, uint32_t& crc)
{
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK)
        return false;
    std::vector<uint8_t> chunk(1 << 20, 0);
    std::vector<uint8_t> out(1 << 20);
    uLong sum = crc32_z(0L, nullptr, 0);
    std::memcpy(chunk.data(), &first, sizeof first);
    for (uint64_t done = 0; done < bytes;) {
        const uint64_t size = std::min<uint64_t>(chunk.size(), bytes - done);
        sum = crc32_z(sum, chunk.data(), static_cast<size_t>(size));
        stream.next_in = chunk.data();
        stream.avail_in = static_cast<uInt>(size);
        done += size;
        const int flush = done == bytes ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            packed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        std::memset(chunk.data(), 0, sizeof first);  // taken in whole: the rest is zeros
    }
    deflateEnd(&stream);
    crc = static_cast<uint32_t>(sum);
    return true;
}

// A version 1.0 recording (no digests to make): a connect, then one message
// of `blockMiB` MiB per block, each refused as too long.
std::string MakeRecording(const std::string& path, int blocks, uint64_t blockMiB)
{
    std::ofstream file(path, std::ios::binary);
    file << "{\"format\":\"probix-recording\",\"version\":\"1.0\",\"engine\":\"sim\"}\n";
    file << "{\"kind\":\"call\",\"n\":1,\"t\":0,\"th\":1,\"op\":\"JixConnect\",\"args\":[],\"ret\":0}\n";
    const uint64_t bytes = blockMiB << 20;
    for (int i = 1; i <= blocks; ++i) {
        std::string packed;
        uint32_t crc = 0;
        if (!PackedZeros(bytes, static_cast<uint32_t>(i), packed, crc))
            return "cannot pack a block";
        const QByteArray base64 =
            QByteArray::fromRawData(packed.data(), static_cast<qsizetype>(packed.size())).toBase64();
        file << "{\"kind\":\"blob\",\"id\":" << i << ",\"bytes\":" << bytes << ",\"crc32\":" << crc
             << ",\"encoding\":\"zlib\",\"data\":\"" << base64.constData() << "\"}\n";
        file << "{\"kind\":\"call\",\"n\":" << i + 1 << ",\"t\":0,\"th\":1,\"op\":\"JixSendMessage\",\"cmd\":{\"name\":"
             << "\"message\",\"total\":" << bytes / 4 << ",\"data\":{\"blob\":" << i << "}},\"ret\":" << RVAL_BADPARAM
             << "}\n";
    }
    file << "{\"kind\":\"end\",\"calls\":" << blocks + 1 << ",\"blobs\":" << blocks << ",\"seconds\":0}\n";
    file.close();
    return file ? std::string() : "cannot write " + path;
}

std::string ProgramPath() { return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "probix").string(); }

void BM_ReplayLargeBlocks(benchmark::State& state)
{
    const int blocks = static_cast<int>(state.range(0));
    const auto blockMiB = static_cast<uint64_t>(state.range(1));
    QTemporaryDir folder;
    const std::string path = folder.filePath("large-blocks.jsonl").toStdString();
    if (const std::string error = MakeRecording(path, blocks, blockMiB); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    ChildRun run;
    for (auto _ : state) {
        run = RunChild({ProgramPath(), "--replay", path, "--replay-speed", "max"});
        if (!run.ok) {
            state.SkipWithError("the replay did not match (exit not 0)");
            return;
        }
    }
    const double fileMB = static_cast<double>(fs::file_size(path)) / (1 << 20);
    state.counters["file_MB"] = fileMB;
    state.counters["unpacked_MB"] = static_cast<double>(blocks * blockMiB);
    state.counters["peak_rss_MB"] = run.peakMegabytes;
    // The file, one block unpacked, and what the program needs besides.
    state.counters["rss_limit_MB"] = fileMB + static_cast<double>(blockMiB) + 150;
    state.counters["replay_s"] = run.seconds;
}
BENCHMARK(BM_ReplayLargeBlocks)->Args({4, 64})->Args({4, 1024})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
