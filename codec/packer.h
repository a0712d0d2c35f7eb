// The parse behind a PackStream: one packer per way of parsing, each in a
// file of its own (pack_greedy.cpp, pack_parallel.cpp, pack_optimal.cpp),
// all of them writing through one StreamEmitter.
#pragma once

#include <cstdint>
#include <memory>

#include "stream_writer.h"
#include "zenk_stream.h"

class PackStream::Packer {
public:
    virtual ~Packer() = default;
    virtual void Write(const uint8_t* data, size_t size) = 0;
    virtual void Finish() = 0;
    virtual uint64_t PlainSize() const = 0;
    uint64_t PackedSize() const { return emitter_.Size(); }

protected:
    Packer(StreamSink& sink, size_t holdLimit) : emitter_(sink, holdLimit) {}
    StreamEmitter emitter_;
};

// The greedy parse in the calling thread, with either match search.
std::unique_ptr<PackStream::Packer> MakeGreedyPacker(StreamSink& sink, const PackSettings& settings);
// The same tokens, parsed by settings.threads threads in chunks.
std::unique_ptr<PackStream::Packer> MakeParallelGreedyPacker(StreamSink& sink, const PackSettings& settings);
// The optimal parse, in blocks parsed by up to settings.threads threads.
std::unique_ptr<PackStream::Packer> MakeOptimalPacker(StreamSink& sink, const PackSettings& settings);
