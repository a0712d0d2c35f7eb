// The greedy parse of GreedyPacker, several chunks at once, with the same
// tokens.
//
// The match at a position depends only on the bytes: the kWindowSize before
// it and the look-ahead. So a chunk can be parsed by a finder of its own,
// warmed on the kWindowSize bytes before the chunk, as if a token began at
// its first position. That parse agrees with the true one from the first
// position both visit: from there on both take the same match at the same
// position. The merge, in order, follows the true parse from where the
// previous chunk left it (at most kMaxMatchLength - 1 bytes into this chunk)
// with a finder of its own, warmed there, until it lands on a position the
// chunk's parse visited, and takes the chunk's tokens from there. Text and
// code meet the chunk's parse within a few dozen bytes; a long run of one
// value or a long period may never meet it (both step by 255 from different
// starts), and then the merge parses the whole chunk again, in order.
//
// Each chunk lives in a buffer of its own: the kWindowSize bytes before it,
// the chunk and the kMaxMatchLength - 1 after it, all that its matches
// depend on. The merge needs no more either, since the true parse leaves a
// chunk at most kMaxMatchLength - 1 bytes past its end. The calling thread
// cuts the input into chunks as it arrives and hands them to the other
// threads through a queue of kChunksPerThread per thread; it merges them in
// order as they are parsed, and where the queue is full and the oldest chunk
// is not done yet, it works on queued chunks itself. So nothing waits while
// input is read or copied, and there is no buffer that the threads share.
// The other threads start only once the input passes
// PackSettings::helpersAfter: a short input is parsed by the calling thread
// alone, chunk by chunk, through the same merge, so the tokens do not
// depend on when they start, or whether.
//
// With kPieceThreads or more, the threads also write the stream, a piece
// per chunk. What a chunk's bytes depend on of the stream before it is its
// phase: the tokens of the open group and the code bits short of a word,
// sums over the tokens before, which the merge keeps. So once merged, a
// chunk can be written from its phase at once with the others, and the
// pieces are joined in order: the first words of a piece go into the slots
// that wait before it, its first flags into the open group's flag byte.
//
// Memory: kChunksPerThread * threads chunk buffers, their steps and pieces,
// each made when the ring first reaches it, and a finder per thread (the
// calling thread's also serves the merge).
#include "packer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "match_search.h"
#include "pack_threads.h"

namespace {

class ParallelGreedyPacker final : public PackStream::Packer, PackThreads::Work {
public:
    ParallelGreedyPacker(StreamSink& sink, const PackSettings& settings)
        : Packer(sink, settings.holdLimit),
          chunkSize_(uint32_t(std::clamp<size_t>(settings.chunkSize, 1, kMaxChunkSize))),
          chunks_(std::min(settings.threads, kMaxPackThreads) * kChunksPerThread + 1),
          finders_(std::min(settings.threads, kMaxPackThreads)),
          inPieces_(finders_.size() >= kPieceThreads),
          helpersAfter_(settings.helpersAfter) {
        if (helpersAfter_ == 0) StartHelpers();
    }

    ~ParallelGreedyPacker() override { threads_.Join(); }

    void Write(const uint8_t* data, size_t size) override {
        plainSize_ += size;
        while (size > 0) {
            Chunk& chunk = Filling();
            const size_t count = std::min<size_t>(size, chunk.start + chunkSize_ + kLookAhead - chunk.filled);
            chunk.ReservePlain(chunk.filled + uint32_t(count), kWindowSize + chunkSize_ + kLookAhead);
            std::memcpy(chunk.plain.get() + chunk.filled, data, count);
            chunk.filled += uint32_t(count);
            data += count;
            size -= count;
            if (chunk.filled == chunk.start + chunkSize_ + kLookAhead) {
                Submit(chunk.start + chunkSize_);
                if (!helpersStarted_ && plainSize_ >= helpersAfter_) StartHelpers();
            }
        }
        while (Advance(false)) {
        }
    }

    void Finish() override {
        Chunk& chunk = Filling();
        if (chunk.filled > chunk.start) Submit(chunk.filled);  // the rest, look-ahead and all
        while (joined_ < submitted_) Advance(true);
        // Nothing is left for the other threads: they end while the
        // stream's end is written and handed on.
        threads_.Stop();
        emitter_.Finish();
    }

    uint64_t PlainSize() const override { return plainSize_; }

private:
    static constexpr uint32_t kLookAhead = kMaxMatchLength - 1;
    static constexpr size_t kMaxChunkSize = size_t(4) << 20;  // bounds a chunk's buffer and steps
    // Chunks on their way per thread, taken in turn by whichever thread is
    // free, so that a slow chunk does not hold the others up. Four were no
    // faster than two, and take more memory.
    static constexpr uint32_t kChunksPerThread = 2;
    // The first room of a chunk's plain bytes, doubled as they come.
    static constexpr uint32_t kFirstRoom = uint32_t(16) << 10;

    // Chunks and finders are written by different threads at once, so each
    // has cache lines of its own.
    static constexpr size_t kCacheLine = 64;

    // From this many threads on, the threads also write the stream, a piece
    // per chunk. The writing is about a sixth to a quarter of the work: with
    // fewer threads the calling thread writes it beside the parse and never
    // holds the others up, and pieces would only add the work of joining
    // them.
    static constexpr size_t kPieceThreads = 4;

    // Code bits and tokens of a step, for the phase of the stream after it.
    static uint32_t StepBits(const ParseStep& step) {
        return step.distance == 0 ? 0 : kLengthCodeWidth[step.length] + DistanceCodeWidth(step.distance);
    }
    static uint32_t StepTokens(const ParseStep& step) { return step.distance == 0 ? step.length : 1; }

    // Steps are stored by the parse without being constructed first: their
    // defaults would touch every page.
    struct StepsDelete {
        void operator()(ParseStep* steps) const { ::operator delete(steps); }
    };

    struct alignas(kCacheLine) Chunk {
        // The kWindowSize bytes before the chunk (fewer at the input's
        // start), the chunk from `start` to `end`, and the look-ahead up to
        // `filled`. Left uninitialised: a short input touches only the pages
        // it fills.
        std::unique_ptr<uint8_t[]> plain;
        uint32_t plainRoom = 0;
        uint64_t origin = 0;  // the input offset of plain[0]
        uint32_t start = 0;
        uint32_t end = 0;
        uint32_t filled = 0;
        // The parse from start, up to parsedEnd (end or a little past it),
        // with each run of literals in one step, and its tokens and code
        // bits. Room for a step per position from start to filled, made as
        // the chunk is queued, since each starts at a position of its own
        // below end; left uninitialised, so that only the pages of the steps
        // made are touched.
        std::unique_ptr<ParseStep[], StepsDelete> steps;
        size_t stepRoom = 0;
        size_t stepCount = 0;
        uint32_t parsedEnd = 0;
        uint64_t tokens = 0;
        uint64_t bits = 0;
        // The true parse through the chunk, from the merge: the steps of
        // `entry` from entryPos, then those of `steps` from `from` on; and
        // the stream's phase before it.
        uint32_t entryPos = 0;
        std::vector<ParseStep> entry;
        size_t from = 0;
        EmitPhase phase;
        std::optional<StreamEmitter> piece;  // its part of the stream, written from phase
        std::exception_ptr failure;  // of the parse or the writing
        bool parsed = false;  // under the threads' mutex
        bool written = false;  // under the threads' mutex

        // With `sums`, also the tokens and code bits of the steps, counted
        // as the parse makes them.
        void Parse(MatchFinder& finder, bool sums) {
            finder.Reset(plain.get(), filled);
            ParseSums made;
            parsedEnd = sums ? finder.Parse(start, end, steps.get(), end - start, stepCount, made)
                             : finder.Parse(start, end, steps.get(), end - start, stepCount);
            tokens = made.tokens;
            bits = made.bits;
        }

        // Writes the true parse through the chunk, as the merge found it.
        void WriteTo(StreamEmitter& emitter) const {
            const uint8_t* next = emitter.Emit(entry.data(), entry.size(), plain.get() + entryPos);
            emitter.Emit(steps.get() + from, stepCount - from, next);
        }

        void Write() {
            if (piece)
                piece->Restart(phase);
            else
                piece.emplace(phase);
            WriteTo(*piece);
        }

        // The buffers grow as they are first needed, to at most `most`
        // bytes and steps: a short input takes no more than it fills, not
        // the whole ring.
        void ReservePlain(uint32_t bytes, uint32_t most) {
            if (bytes <= plainRoom) return;
            const uint32_t room = std::min(std::max({bytes, 2 * plainRoom, kFirstRoom}), most);
            auto grown = std::make_unique_for_overwrite<uint8_t[]>(room);
            if (filled > 0) std::memcpy(grown.get(), plain.get(), filled);
            plain = std::move(grown);
            plainRoom = room;
        }
        void ReserveSteps(size_t count) {
            if (count <= stepRoom) return;
            steps.reset(static_cast<ParseStep*>(::operator new(count * sizeof(ParseStep))));
            stepRoom = count;
        }

        // Starts as the chunk after `before`, with what `before` holds of it.
        void Follow(const Chunk& before) {
            const uint32_t kept = std::min(before.end, kWindowSize);
            filled = 0;
            ReservePlain(before.filled - (before.end - kept), before.plainRoom);
            filled = before.filled - (before.end - kept);
            std::memcpy(plain.get(), before.plain.get() + before.end - kept, filled);
            origin = before.origin + (before.end - kept);
            start = kept;
            end = 0;
            failure = nullptr;
            parsed = false;
            written = false;
        }
    };

    struct alignas(kCacheLine) Finder {
        MatchFinder finder;
    };

    Chunk& Filling() { return chunks_[submitted_ % chunks_.size()]; }

    // Queues the filling chunk up to `end`, and starts the next one in the
    // slot of the oldest, once that is joined to the stream.
    void Submit(uint32_t end) {
        Chunk& chunk = Filling();
        chunk.end = end;
        // A step per position from start (the last chunk's look-ahead too).
        chunk.ReserveSteps(chunk.filled - chunk.start);
        {
            const std::lock_guard<std::mutex> lock(threads_.Mutex());
            ++submitted_;
            threads_.Changed();
        }
        threads_.NotifyQueued();
        while (submitted_ - joined_ == chunks_.size()) Advance(true);
        Filling().Follow(chunk);
    }

    // The calling thread is one of the threads. Until the helpers start it
    // parses (and with pieces writes) every chunk itself, in Advance, as it
    // does where no helper could be started: the merge is the same.
    void StartHelpers() {
        helpersStarted_ = true;
        threads_.Start(*this, unsigned(finders_.size() - 1));
    }

    // Takes the oldest chunks a step on, in order: merges the parsed ones
    // into the true parse (which queues their writing), then joins the
    // oldest written one to the stream. With `wait`, works on queued chunks
    // or waits until it can join one. Returns whether it joined one.
    bool Advance(bool wait) {
        std::unique_lock<std::mutex> lock(threads_.Mutex());
        for (;;) {
            if (merged_ < submitted_ && chunks_[merged_ % chunks_.size()].parsed) {
                Chunk& chunk = chunks_[merged_ % chunks_.size()];
                lock.unlock();
                if (chunk.failure) std::rethrow_exception(chunk.failure);
                Merge(chunk);
                if (!inPieces_) {
                    chunk.WriteTo(emitter_);
                    lock.lock();
                    writeClaimed_ = ++merged_;
                    ++joined_;
                    return true;
                }
                lock.lock();
                ++merged_;
                threads_.Changed();
                threads_.NotifyQueued();
                continue;
            }
            if (joined_ < merged_ && chunks_[joined_ % chunks_.size()].written) {
                Chunk& chunk = chunks_[joined_ % chunks_.size()];
                lock.unlock();
                if (chunk.failure) std::rethrow_exception(chunk.failure);
                emitter_.Append(*chunk.piece);
                ++joined_;
                return true;
            }
            if (!wait) return false;
            if (!RunNext(lock, 0)) {
                const uint64_t seen = threads_.Changes();
                threads_.WaitDone(lock, [&] { return threads_.Changes() != seen; });
            }
        }
    }

    bool HasWork() const override { return writeClaimed_ < merged_ || claimed_ < submitted_; }

    // Takes the next queued work, writing before parsing (the stream waits
    // for the writing), and does it without the lock, with the finder of
    // `thread`. Returns whether there was any.
    bool RunNext(std::unique_lock<std::mutex>& lock, unsigned thread) override {
        const bool write = writeClaimed_ < merged_;
        if (!write && claimed_ == submitted_) return false;
        Chunk& chunk = write ? chunks_[writeClaimed_++ % chunks_.size()] : chunks_[claimed_++ % chunks_.size()];
        if (write)
            threads_.Do(lock, chunk.failure, chunk.written, [&] { chunk.Write(); });
        else
            threads_.Do(lock, chunk.failure, chunk.parsed, [&] { chunk.Parse(finders_[thread].finder, inPieces_); });
        return true;
    }

    // Finds the true parse through the chunk: from pos_ to the chunk's end
    // or a little past it. The chunk's parse visited the first position of
    // each step and every position of a run of literals; from the first of
    // them that the true parse reaches, the two agree. Sets the chunk's
    // phase and moves the stream's on.
    void Merge(Chunk& chunk) {
        const uint8_t* plain = chunk.plain.get();
        const ParseStep* const steps = chunk.steps.get();
        const size_t stepCount = chunk.stepCount;
        uint32_t pos = uint32_t(pos_ - chunk.origin);
        chunk.entryPos = pos;
        chunk.entry.clear();
        chunk.from = stepCount;
        chunk.phase = phase_;
        uint64_t tokens = 0;  // of the true parse through the chunk
        uint64_t bits = 0;
        uint64_t skippedTokens = 0;  // of the chunk's steps before the meeting
        uint64_t skippedBits = 0;
        auto enter = [&](const ParseStep& step) {
            chunk.entry.push_back(step);
            tokens += StepTokens(step);
            bits += StepBits(step);
            pos += step.length;
        };
        auto skip = [&](const ParseStep& step) {
            skippedTokens += StepTokens(step);
            skippedBits += StepBits(step);
        };
        size_t index = 0;
        uint32_t visited = chunk.start;  // the position of steps[index]
        // The calling thread's finder follows the merge where it does not
        // meet the chunk's parse; nothing else uses it until the merge ends.
        MatchFinder& inOrder = finders_[0].finder;
        bool warm = false;  // whether inOrder works on this chunk
        while (pos < chunk.end) {
            for (; visited < pos && index < stepCount; ++index) {
                skip(steps[index]);
                if (steps[index].distance == 0 && visited + steps[index].length > pos) {
                    // pos lies inside this run: the rest of it comes first
                    visited += steps[index].length;
                    ++index;
                    enter(ParseStep{uint16_t(visited - pos), 0});
                    break;
                }
                visited += steps[index].length;
            }
            if (visited == pos && index < stepCount) {  // from here on the chunk's parse is the true one
                chunk.from = index;
                tokens += chunk.tokens - skippedTokens;
                bits += chunk.bits - skippedBits;
                pos = chunk.parsedEnd;
                break;
            }
            if (pos >= chunk.end) break;
            // The match at pos by a finder that follows the merge, warmed
            // on the window before it.
            if (!warm) inOrder.Reset(plain, chunk.filled, pos > kWindowSize ? pos - kWindowSize : 0);
            warm = true;
            const Match match = inOrder.Find(pos);
            enter(match.length >= kMinMatchLength ? ParseStep{uint16_t(match.length), uint16_t(match.distance)}
                                                  : ParseStep{});
        }
        pos_ = chunk.origin + pos;
        if (!inPieces_) return;
        phase_.groupTokens = uint32_t((phase_.groupTokens + tokens) % 8);
        phase_.fill = uint32_t((phase_.fill + bits) % 16);
    }

    const uint32_t chunkSize_;
    std::vector<Chunk> chunks_;  // a ring: the chunks on their way, then the one filling
    std::vector<Finder> finders_;  // one per thread, the calling thread's first
    const bool inPieces_;  // whether the threads write the stream too
    const size_t helpersAfter_;
    bool helpersStarted_ = false;
    uint64_t plainSize_ = 0;
    uint64_t pos_ = 0;  // the input offset of the true parse, merged up to here
    EmitPhase phase_;  // of the stream after the merged chunks
    uint64_t joined_ = 0;  // chunks joined to the stream, by the calling thread only

    // Chunks queued, taken to parse, merged (which queues their writing) and
    // taken to write; written under the threads' mutex.
    uint64_t submitted_ = 0;
    uint64_t claimed_ = 0;
    uint64_t merged_ = 0;
    uint64_t writeClaimed_ = 0;
    PackThreads threads_;  // last: its helpers end before the chunks go
};

}  // namespace

std::unique_ptr<PackStream::Packer> MakeParallelGreedyPacker(StreamSink& sink, const PackSettings& settings) {
    return std::make_unique<ParallelGreedyPacker>(sink, settings);
}
