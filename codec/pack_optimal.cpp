// The optimal parse, one block of kOptimalBlockSize at a time, each once it
// and the kMaxMatchLength bytes after it are there.
//
// Every block is parsed by ParseBlockAlone from a buffer of its own: the
// kMaxDistance bytes before it, the block and the look-ahead, the same steps
// as a parser that ran through all blocks before. So with several threads
// up to one block per thread is parsed at once, each by a helper of
// PackThreads, while the calling thread takes in the next block and writes
// the parsed ones in order. (Were the calling thread to parse a block
// itself, it could take in no more meanwhile, and the helpers would run out
// of blocks.) On one thread, before the helpers start (once a full block
// passes PackSettings::helpersAfter), or where no helper could be started,
// the calling thread parses each block when it needs it. Block k is parsed by
// parser k % threads, which block k - threads left free once it was
// written. Memory: per thread a parser (8 bytes per position of a block) and
// a block, and the block being filled.
#include "packer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "optimal_parse.h"
#include "pack_threads.h"

namespace {

class OptimalPacker final : public PackStream::Packer, PackThreads::Work {
public:
    OptimalPacker(StreamSink& sink, const PackSettings& settings)
        : Packer(sink, settings.holdLimit),
          parsers_(std::clamp(settings.threads, 1u, kMaxOptimalThreads)),
          blocks_(parsers_.size() + 1),
          helpersAfter_(settings.helpersAfter) {
        blocks_[0].Allocate();
        if (helpersAfter_ == 0) StartHelpers();
    }

    ~OptimalPacker() override { threads_.Join(); }

    void Write(const uint8_t* data, size_t size) override {
        plainSize_ += size;
        while (size > 0) {
            const size_t count = Filling().Append(data, size);
            data += count;
            size -= count;
            if (Filling().filled == Block::kCapacity) {
                Submit(kOptimalBlockSize);
                if (!helpersStarted_ && plainSize_ >= helpersAfter_) StartHelpers();
            }
        }
        while (written_ < submitted_ && OldestParsed()) WriteOldest();
    }

    void Finish() override {
        while (Filling().filled > Filling().start)
            Submit(std::min(kOptimalBlockSize, Filling().filled - Filling().start));
        while (written_ < submitted_) WriteOldest();
        threads_.Stop();
        emitter_.Finish();
    }

    uint64_t PlainSize() const override { return plainSize_; }

private:
    struct Block {
        static constexpr uint32_t kCapacity = kMaxDistance + kOptimalBlockSize + kMaxMatchLength;
        // kMaxDistance bytes before the block (fewer at the input's start),
        // the block from `start` and the look-ahead after it. Left
        // uninitialised: a short input touches only the pages it fills.
        // Made when the ring first reaches the block.
        std::unique_ptr<uint8_t[]> plain;
        uint32_t start = 0;
        uint32_t filled = 0;
        uint32_t size = 0;  // of the block, once submitted
        uint64_t number = 0;  // of the block in the stream, once submitted
        std::exception_ptr failure;  // of the parse
        bool parsed = false;  // under the threads' mutex

        size_t Append(const uint8_t* data, size_t count) {
            count = std::min<size_t>(count, kCapacity - filled);
            std::memcpy(plain.get() + filled, data, count);
            filled += uint32_t(count);
            return count;
        }

        void Allocate() { plain = std::make_unique_for_overwrite<uint8_t[]>(kCapacity); }

        // Starts as the block after `before`, with what `before` holds of it.
        void Follow(const Block& before) {
            const uint32_t end = before.start + before.size;
            const uint32_t kept = std::min(end, kMaxDistance);
            filled = before.filled - (end - kept);
            std::memcpy(plain.get(), before.plain.get() + end - kept, filled);
            start = kept;
        }
    };

    Block& Filling() { return blocks_[submitted_ % blocks_.size()]; }
    Block& Oldest() { return blocks_[written_ % blocks_.size()]; }

    bool OldestParsed() {
        const std::lock_guard<std::mutex> lock(threads_.Mutex());
        return Oldest().parsed;
    }

    // Queues the filling block's first `size` bytes for a parser; what lies
    // after them starts the next block.
    void Submit(uint32_t size) {
        // The parser of this block is the one of the block `threads` before.
        while (submitted_ - written_ == parsers_.size()) WriteOldest();
        Block& block = Filling();
        block.size = size;
        block.number = submitted_;
        block.failure = nullptr;
        {
            const std::lock_guard<std::mutex> lock(threads_.Mutex());
            block.parsed = false;
            ++submitted_;
            threads_.Changed();
        }
        threads_.NotifyQueued();
        Block& next = Filling();
        if (!next.plain) next.Allocate();
        next.Follow(block);
    }

    // Until the helpers start, the calling thread parses each block when it
    // needs it, as on one thread.
    void StartHelpers() {
        helpersStarted_ = true;
        if (parsers_.size() > 1) threads_.Start(*this, unsigned(parsers_.size()));
    }

    // The parser of block `number`, made on its first block: a short input
    // needs one.
    OptimalParser& ParserOf(uint64_t number) {
        std::unique_ptr<OptimalParser>& parser = parsers_[number % parsers_.size()];
        if (!parser) parser = std::make_unique<OptimalParser>();
        return *parser;
    }

    bool HasWork() const override { return claimed_ < submitted_; }

    // Parses the next queued block without the lock.
    bool RunNext(std::unique_lock<std::mutex>& lock, unsigned) override {
        if (claimed_ == submitted_) return false;
        Block& block = blocks_[claimed_++ % blocks_.size()];
        threads_.Do(lock, block.failure, block.parsed, [&] {
            ParserOf(block.number).ParseBlockAlone(block.plain.get(), block.start, block.size, block.filled);
        });
        return true;
    }

    // Waits for the oldest block's parse, parsing queued blocks meanwhile,
    // and writes its steps.
    void WriteOldest() {
        Block& block = Oldest();
        {
            std::unique_lock<std::mutex> lock(threads_.Mutex());
            while (!block.parsed)
                if (threads_.Helpers() > 0 || !RunNext(lock, 0))
                    threads_.WaitDone(lock, [&] { return block.parsed; });
        }
        if (block.failure) std::rethrow_exception(block.failure);
        const OptimalParser& parser = *parsers_[block.number % parsers_.size()];
        const uint8_t* plain = block.plain.get() + block.start;
        std::array<ParseStep, 1024> steps;
        for (uint32_t index = 0; index < parser.StepCount();) {
            const uint32_t count = std::min(uint32_t(steps.size()), parser.StepCount() - index);
            for (uint32_t k = 0; k < count; ++k) steps[k] = parser.Step(index + k);
            plain = emitter_.Emit(steps.data(), count, plain);
            index += count;
        }
        ++written_;
    }

    // One per thread; block k's is k % threads, made by the thread that
    // parses it, before the block is marked parsed.
    std::vector<std::unique_ptr<OptimalParser>> parsers_;
    // A ring: the blocks on their way (written_ to submitted_), then the one
    // filling.
    std::vector<Block> blocks_;
    const size_t helpersAfter_;
    bool helpersStarted_ = false;
    uint64_t plainSize_ = 0;
    uint64_t written_ = 0;  // by the calling thread only
    // Blocks queued and taken to parse; under the threads' mutex.
    uint64_t submitted_ = 0;
    uint64_t claimed_ = 0;
    PackThreads threads_;  // last: its helpers end before the blocks go
};

}  // namespace

std::unique_ptr<PackStream::Packer> MakeOptimalPacker(StreamSink& sink, const PackSettings& settings) {
    return std::make_unique<OptimalPacker>(sink, settings);
}
